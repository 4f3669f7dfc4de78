#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/ByteBudget.h"

namespace kr {

// The bodies of requests that have not come whole, across all connections of a hub, and
// what each holds of the hub's budget of incomplete bytes: who holds what, and how much of
// it came lately.
//
// A body holds what has arrived of it, never what it only declares, so a peer that declares
// 16 MiB and sends a few bytes holds a few bytes; the memory the bodies take is bounded by
// the total all the same, since that is what they hold. When a body's new bytes would take
// the budget past its total, room is made by cutting other bodies that moved less lately
// than the body that asks (the fewest bytes within the last kRateWindow, its new bytes
// counted), until the bytes fit; when even all of those would not make room, nobody is cut
// and the asking body is refused. Of those, the bodies that have stalled (nothing for
// kStallAfter) go first, the one that holds most first, so that the fewest are cut; then
// the ones still moving, the one that moved least lately first (of bodies alike, the one
// that holds most). What a body did before the window counts for nothing, and a body that
// has stopped goes before one that keeps coming whatever it did just before, so a body
// that came at full speed and then stopped makes room for one that is moving, even when a
// crowd refills every place it loses at full speed; a body's first bytes count as the bytes
// they are, however they came (with the head, in one read): never as an infinite rate. So
// a crowd that stalls or trickles big bodies gives way to uploads that keep coming and to a
// form post, which comes at once; and a body that moves less than another never cuts it, it
// goes instead. A body that may not be cut (the answer to a request of this process's own)
// is never chosen.
//
// Those cut are named by their connections for the caller to close
// (KrTransceiver::holdIncompleteBody). A cut body holds nothing from that moment (the bytes
// of its request are freed with its connection, a notice later): its request learns it
// from finish() (or from hold()) and must not be served, so that a request is never both
// cut and answered.
class IncompleteBodies : public std::enable_shared_from_this<IncompleteBodies> {
public:
    using BodyId = std::uint64_t;  // 0 is none

    // How far back "lately" looks. Short, because a crowd that refills every place that is
    // cut, at the speed of loopback, goes round sixteen bodies of 16 MiB in well under a
    // second (about 300 ms on an 8-CPU machine): the less of its bursts a body's pace
    // still counts, the sooner it has moved less than an upload that keeps coming (which
    // kStallAfter settles when the crowd goes round faster than the bursts fade). Long
    // enough to span the gaps of an upload that keeps coming: a segment every few tens of
    // milliseconds at tens of KiB a second, and Linux's shortest retransmission timeout
    // (200 ms), since what a body moved leaves its pace only over the window after (see
    // Pace).
    static constexpr std::chrono::milliseconds kRateWindow{250};
    // How long a body must have moved nothing to count as stalled. Longer than the gaps of
    // an upload that keeps coming (tens of milliseconds); shorter than the time a crowd
    // that refills every place it loses takes to go round the budget's places at the speed
    // of loopback (sixteen bodies of 16 MiB, about 300 ms on an 8-CPU machine), so that the
    // body that has waited longest after its burst is seen to have stopped before the crowd
    // has moved it again.
    static constexpr std::chrono::milliseconds kStallAfter{150};

    enum class Cut {
        kAllowed,  // may make room for another body
        kNever,    // an answer this process waits for
    };

    // A body's place in the table, kept by the request it belongs to. Its bytes go back
    // when it goes, however it goes (finished, destroyed, replaced), so that no path that
    // drops a request can leak budget; it may outlive whoever made the table.
    class Body {
    public:
        Body() = default;
        Body(Body&& other) noexcept;
        Body& operator=(Body&& other) noexcept;
        Body(const Body&) = delete;
        Body& operator=(const Body&) = delete;
        ~Body();

        explicit operator bool() const { return table_ != nullptr; }
        BodyId id() const { return id_; }
        // The body has come whole: its place and its bytes go back. False when it had been
        // cut to make room (or was never begun): its request must not be served.
        bool finish();

    private:
        friend class IncompleteBodies;
        Body(std::shared_ptr<IncompleteBodies> table, BodyId id);

        std::shared_ptr<IncompleteBodies> table_;
        BodyId id_ = 0;
    };

    // What hold did: whether the body holds its bytes now, and the connections whose bodies
    // were cut to make room for them.
    struct Holding {
        bool held = false;
        std::vector<std::string> cut;
    };

    static std::shared_ptr<IncompleteBodies> make(std::uint64_t total);

    IncompleteBodies(const IncompleteBodies&) = delete;
    IncompleteBodies& operator=(const IncompleteBodies&) = delete;

    // A body begins on the connection at start (platform::steadyNanoseconds), holding
    // nothing yet and having moved nothing.
    Body begin(std::string connectionId, std::int64_t start, Cut cut = Cut::kAllowed);

    // The body has received bytes in all by now (the caller passes at most its declared
    // length); what it holds grows to that, never shrinks, and what it grows by is what it
    // moved at now. Where the budget has no room, room is made as the class says. Not held
    // when the body asks for more than there can be room for, or when it is no longer in the
    // table (finished, gone or cut).
    Holding hold(BodyId body, std::uint64_t bytes, std::int64_t now);

    std::uint64_t total() const { return budget_->total(); }
    std::uint64_t held() const { return budget_->held(); }
    // Bodies in the table.
    std::size_t size() const;

private:
    // What a body has moved lately, kept in two windows of kRateWindow, which is all it
    // keeps however long the body lasts: the bytes of the window that began at since, and of
    // the one before it. The older one counts for the part of it that is still within a
    // window of now, as though its bytes had come evenly, so that what a body moved leaves
    // its pace gradually over the window after the one it came in, and then entirely.
    struct Pace {
        std::int64_t since = 0;
        std::uint64_t current = 0;
        std::uint64_t previous = 0;
        std::int64_t last = 0;  // when its last bytes came

        // The windows moved on to now, and bytes counted in the current one.
        void add(std::uint64_t bytes, std::int64_t now);
        // Nothing has come for kStallAfter.
        bool stalled(std::int64_t now) const;
        // The bytes moved within a window of now, times the window's nanoseconds (whole
        // numbers, so that paces compare exactly).
        unsigned __int128 lately(std::int64_t now) const;
    };

    struct Entry {
        std::string connection;
        Cut cut = Cut::kAllowed;
        ByteBudget::Reservation bytes;
        Pace pace;
    };

    explicit IncompleteBodies(std::uint64_t total) : budget_(ByteBudget::make(total)) {}

    // Takes the body out, giving its bytes back; false when it was not there.
    bool leave(BodyId body);
    // Under the lock: cuts the bodies that moved less lately than the asking one (whose pace
    // counts the bytes it would hold), in the order the class says, until needed bytes are
    // free; cuts nobody and returns false when they would not free enough.
    bool makeRoom(BodyId asking, const Pace& asker, std::uint64_t needed, std::int64_t now,
                  std::vector<std::string>& cut);

    const std::shared_ptr<ByteBudget> budget_;

    // Guards bodies_ (their paces with them) and lastId_, so that choosing whom to cut,
    // cutting them and growing the body that asked (and its pace) are one step, and a body
    // that finishes is either out of the table before the choice or learns that it was cut.
    // Taken by the protocol layers' threads (a server's buffer job, the receive job serving a
    // notice where it was received), and by whichever thread drops a request (the delivery
    // thread when a removed connection's partial request is freed, a server's shutdown);
    // taken under a layer's partial lock (a request's body goes with it). Nothing is taken
    // under it: the budget takes no lock, and the connections that are cut are closed by the
    // caller after it is released.
    mutable std::mutex mutex_;
    std::unordered_map<BodyId, Entry> bodies_;
    BodyId lastId_ = 0;
};

}  // namespace kr

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/HeadEndScan.h"
#include "net/RoomOrder.h"

class KrStringBuf;

namespace kr {

// What comes in on a connection: the bytes read ahead of its protocol layer, when they began
// to arrive and whether a whole head is among them, the end of the peer's stream, and the
// one data notice at a time that tells the layer of them. Only bookkeeping: each change
// says what its caller is to do (post a notice, ask for a deadline to be filed), and the
// connection does it, outside this room's lock (KrTransceiverConnection).
//
// The hub's receive job appends and ends; the layer (its server's buffer job, or the
// receive job serving a notice where it was received) takes.
class ConnectionInput {
public:
    // While this much input waits for the layer, the hub reads no more from the socket.
    static constexpr std::size_t kLimit = std::size_t{1} << 20;

    // scan: how a head ends in the bytes (null: the layer has no heads, and bytes that wait
    // unread are whole messages). A whole head waiting unread is a reason of the connection's
    // to be serving a request.
    ConnectionInput(HeadEndScan scan, ServingReasons& reasons) : scan_(scan), reasons_(reasons) {}
    ConnectionInput(const ConnectionInput&) = delete;
    ConnectionInput& operator=(const ConnectionInput&) = delete;

    // What append did.
    struct Appended {
        bool notify = false;      // a data notice is to be posted
        bool headBegins = false;  // the bytes begin a head while no request is being read
    };
    // Buffers the bytes (at least one). requestIdle: no request is being read, so bytes that
    // come into an empty input begin a head. Nothing once the layer has stopped reading.
    Appended append(std::string_view bytes, bool requestIdle);

    // The peer has ended its stream; true when a data notice is to be posted for it (none
    // was outstanding). Nothing after the first call, or after stop.
    bool end();

    // The layer reads no further (see KrTransceiverConnection::stopReading): the input ends
    // as at the end of the peer's stream, and what it holds is dropped, with the drain notice
    // asked for and the unread head's time.
    void stop();

    // Appends every buffered byte to stream and empties the input; the first bytes taken for
    // a request mark when it began (requestStart).
    void take(KrStringBuf& stream);

    // The layer holds a notice of its own for a request (see KrTransceiverConnection::
    // holdNotice): counted as outstanding.
    void holdNotice();
    // A notice could not be posted: none is outstanding, so the next bytes post one.
    void noticeRefused();

    // The layer waits for the output to drain (see KrTransceiverConnection::noticeWhenDrained).
    void askDrainNotice();
    bool drainNoticeAsked() const { return drainNotice_.load(); }
    // The output has drained: true when the asked-for notice is to be posted now (it then
    // counts as outstanding).
    bool giveDrainNotice();
    // The drain notice could not be posted: asked for again.
    void drainNoticeRefused();

    // The peer has ended its stream, and the layer has taken every byte and waits for no
    // notice: no request can come any more.
    bool finished();

    // The request being read has ended: the next bytes taken begin another.
    void endRequest();

    // The peer has ended its stream, or the layer has stopped reading.
    bool ended() const { return ended_.load(); }
    bool dataAvailable() const { return dataAvailable_.load(); }
    std::size_t size() const { return size_.load(); }
    // When the bytes that wait unread began to arrive; 0 when none wait.
    std::int64_t unreadSince() const { return unreadSince_.load(); }
    // A whole head is among the bytes that wait unread.
    bool wholeHeadUnread() const { return wholeHead_.load(); }
    // When the bytes of the request being read began to arrive: the first the layer took for
    // it since the last request ended; 0 when it took none.
    std::int64_t requestStart() const { return requestStart_.load(); }

private:
    const HeadEndScan scan_;
    ServingReasons& reasons_;

    // Guards bytes_ and scanCarry_, and the writes of the atomics below, which change
    // together under it so that finished() sees them at one point in time. Nothing is taken
    // under it.
    mutable std::mutex mutex_;
    std::string bytes_;
    std::uint32_t scanCarry_ = 0;  // the scanner's, across reads (and takes)
    // Atomics so that the other threads read them without this lock: the receive job and
    // whoever queues or writes output (the limits, see KrTransceiverConnection::wantsInput),
    // housekeeping and the connection table (a connection's due time and whether it serves a
    // request), the layer (whether a notice is outstanding).
    std::atomic<bool> dataAvailable_{false};  // a notice is outstanding, or input not taken
    std::atomic<std::size_t> size_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> drainNotice_{false};
    std::atomic<std::int64_t> unreadSince_{0};
    std::atomic<bool> wholeHead_{false};  // among the bytes waiting unread (so some wait)
    std::atomic<std::int64_t> requestStart_{0};
};

}  // namespace kr

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KrTransceiverConnection;

namespace kr {

class RoomOrder;

// Why a connection is in the middle of a request: a request in progress, an answer waiting
// for the peer, a whole head waiting unread for its layer. Each reason is counted by the room
// that holds it as it begins and ends, so that whether the connection serves a request is one
// load, and the order of who makes room at the limit (kr::RoomOrder) hears of the connection
// only when the count reaches or leaves zero, not at every change of a flag.
class ServingReasons {
public:
    explicit ServingReasons(KrTransceiverConnection& connection) : connection_(connection) {}
    ServingReasons(const ServingReasons&) = delete;
    ServingReasons& operator=(const ServingReasons&) = delete;

    void begin() { change(1); }
    void end() { change(-1); }
    bool any() const { return count_.load() != 0; }

    // The connection's place may have changed otherwise (a head began to arrive): the order
    // looks at it again.
    void replace();

    // The connection is served by a table whose order this is, from now on. Once, before the
    // connection is handed to the threads that serve it.
    void admitTo(std::shared_ptr<RoomOrder> order);

private:
    void change(int delta);

    KrTransceiverConnection& connection_;
    std::atomic<int> count_{0};
    // Written once, before the connection is served; kept alive here so that a reason that
    // ends after the table has gone still finds it.
    std::shared_ptr<RoomOrder> order_;
};

// The connections of a table that may make room at its limit, in the order in which they make
// it: those without a request in progress (ServingReasons), outgoing ones never, each filed
// under the time it is due (KrTransceiverConnection::dueTime) when it last stopped serving or
// began a head. A head still coming (due at its time limit, 30 s from its first byte) and a
// connection waiting for nothing between requests (due at its idle time) are kept apart, each
// in the order it is due, so that filing one costs a link at the end of its list and choosing
// costs a look at the two fronts, however many connections there are: nobody is walked.
class RoomOrder {
public:
    // A connection's place: kept in the connection, guarded by the order's lock.
    struct Place {
        Place* previous = nullptr;
        Place* next = nullptr;
        KrTransceiverConnection* connection = nullptr;
        std::int64_t filedDue = 0;
        int list = -1;          // kHeads, kWaiting, or -1: in none
        bool admitted = false;  // served by the table, and not taken out since
    };

    RoomOrder() = default;
    RoomOrder(const RoomOrder&) = delete;
    RoomOrder& operator=(const RoomOrder&) = delete;

    // The table serves the connection now, or no longer.
    void admit(KrTransceiverConnection& connection);
    void withdraw(KrTransceiverConnection& connection);

    // Files the connection where it belongs now: out of the order while it serves a request
    // (or when it is outgoing), else under its due time among the heads still coming or among
    // those waiting for nothing.
    void place(KrTransceiverConnection& connection);

    // The connection that makes room now: of the two fronts the one due first. A front that
    // serves a request meanwhile leaves the order (its reason's end files it again), and one
    // active since it was filed (due later now) is filed anew. Null when none may go.
    KrTransceiverConnection* choose();

private:
    static constexpr int kHeads = 0;
    static constexpr int kWaiting = 1;

    struct List {
        Place* first = nullptr;
        Place* last = nullptr;
        std::size_t size = 0;
    };

    void placeLocked(Place& place);
    void unlinkLocked(Place& place);
    // Links the place into the list by its filed due time, looking from the end, where a new
    // filing nearly always belongs.
    void linkLocked(List& list, Place& place);

    // Guards the lists and every connection's Place. Taken under the connection table's lock
    // (the choice at the limit, admission and removal), and under a connection's input or
    // output lock (a serving reason that ends or begins there); nothing is taken under it.
    std::mutex mutex_;
    List lists_[2];
};

}  // namespace kr

#include "net/RoomOrder.h"

#include "net/KrTransceiverConnection.h"

namespace kr {

void ServingReasons::change(int delta) {
    const int before = count_.fetch_add(delta);
    // Only where the connection as a whole begins or stops serving: the order reads the
    // count again under its lock, so that of two threads that cross zero at once the later
    // reading files the connection as it is.
    if ((before == 0 || before + delta == 0) && order_ != nullptr) {
        order_->place(connection_);
    }
}

void ServingReasons::replace() {
    if (order_ != nullptr) {
        order_->place(connection_);
    }
}

void ServingReasons::admitTo(std::shared_ptr<RoomOrder> order) {
    if (order_ == nullptr) {
        order_ = std::move(order);
    }
}

void RoomOrder::admit(KrTransceiverConnection& connection) {
    std::lock_guard lock(mutex_);
    Place& place = connection.roomPlace_;
    place.connection = &connection;
    place.admitted = true;
    placeLocked(place);
}

void RoomOrder::withdraw(KrTransceiverConnection& connection) {
    std::lock_guard lock(mutex_);
    Place& place = connection.roomPlace_;
    place.admitted = false;
    unlinkLocked(place);
}

void RoomOrder::place(KrTransceiverConnection& connection) {
    std::lock_guard lock(mutex_);
    placeLocked(connection.roomPlace_);
}

void RoomOrder::placeLocked(Place& place) {
    unlinkLocked(place);
    if (!place.admitted) {
        return;
    }
    const KrTransceiverConnection& connection = *place.connection;
    if (connection.outgoing() || connection.servingRequest()) {
        return;
    }
    place.filedDue = connection.dueTime();
    // A head still coming is due at its time limit, before the idle time of the connection.
    linkLocked(lists_[place.filedDue < connection.deadline() ? kHeads : kWaiting], place);
}

void RoomOrder::unlinkLocked(Place& place) {
    if (place.list < 0) {
        return;
    }
    List& list = lists_[place.list];
    (place.previous != nullptr ? place.previous->next : list.first) = place.next;
    (place.next != nullptr ? place.next->previous : list.last) = place.previous;
    place.previous = place.next = nullptr;
    place.list = -1;
    --list.size;
}

void RoomOrder::linkLocked(List& list, Place& place) {
    Place* before = list.last;
    while (before != nullptr && before->filedDue > place.filedDue) {
        before = before->previous;
    }
    place.previous = before;
    place.next = before != nullptr ? before->next : list.first;
    (place.next != nullptr ? place.next->previous : list.last) = &place;
    (before != nullptr ? before->next : list.first) = &place;
    place.list = static_cast<int>(&list - lists_);
    ++list.size;
}

KrTransceiverConnection* RoomOrder::choose() {
    std::lock_guard lock(mutex_);
    // One that is active again each time it comes to the front is taken all the same once
    // every filed one could have been filed anew, so that the choice ends.
    std::size_t refiled = 0;
    for (;;) {
        Place* heads = lists_[kHeads].first;
        Place* waiting = lists_[kWaiting].first;
        Place* front = heads == nullptr                                   ? waiting
                       : waiting == nullptr                               ? heads
                       : heads->filedDue <= waiting->filedDue ? heads
                                                                          : waiting;
        if (front == nullptr) {
            return nullptr;
        }
        KrTransceiverConnection& connection = *front->connection;
        if (connection.outgoing() || connection.servingRequest()) {
            unlinkLocked(*front);  // filed again when its request ends
            continue;
        }
        if (connection.dueTime() <= front->filedDue ||
            refiled > lists_[kHeads].size + lists_[kWaiting].size) {
            return &connection;
        }
        ++refiled;
        placeLocked(*front);
    }
}

}  // namespace kr

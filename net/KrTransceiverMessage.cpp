/*
 * Keeps a message's route list and its connection name behind one mutex. An answer shares its
 * request's list instead of copying it, and reads it in reverse through routeIndex. Both messages
 * treat a shared list as read-only, so appendRoute copies it first (copy-on-write) before it
 * appends. For example, a request that holds [connection, server] gives its answer [server,
 * connection], and both use the same vector.
 */
#include "net/KrTransceiverMessage.h"

#include <algorithm>
#include <utility>

void KrTransceiverMessage::appendRoute(std::string name) {
    std::lock_guard lock(routeMutex_);
    if (!routes_) {
        routes_ = std::make_shared<RouteList>();
        // A message gets two entries (connection and server): room for both at once.
        routes_->reserve(2);
    } else if (routesReversed_ || routes_.use_count() > 1) {
        // Another message reads these entries: this one gets its own, in its own order.
        auto own = std::make_shared<RouteList>(*routes_);
        // The copy is stored in the order this message reads it, so the flag can go back to false.
        // For example, an answer that reads [connection, server] reversed and appends "x" gets its
        // own list [server, connection, x].
        if (routesReversed_) {
            std::ranges::reverse(*own);
        }
        routes_ = std::move(own);
        routesReversed_ = false;
    }
    routes_->push_back(std::move(name));
}

void KrTransceiverMessage::setRoutes(std::vector<std::string> names) {
    // The vector is built before the lock is taken, so the allocation happens outside it.
    auto list = std::make_shared<RouteList>(std::move(names));
    std::lock_guard lock(routeMutex_);
    routes_ = std::move(list);
    routesReversed_ = false;
}

void KrTransceiverMessage::setRoutesReversedFrom(const KrTransceiverMessage& request) {
    std::shared_ptr<RouteList> list;
    bool reversed = false;
    {
        std::lock_guard lock(request.routeMutex_);
        list = request.routes_;
        reversed = request.routesReversed_;
    }
    std::lock_guard lock(routeMutex_);
    routes_ = std::move(list);
    // The flag is flipped rather than set to true, so an answer made from an answer reads the
    // entries in the request's order again.
    routesReversed_ = !reversed;
}

// The caller holds routeMutex_, and routes_ is non-null with index below its size. With two
// entries reversed, index 0 maps to 1 and index 1 maps to 0.
std::size_t KrTransceiverMessage::routeIndex(std::size_t index) const {
    return routesReversed_ ? routes_->size() - 1 - index : index;
}

std::string KrTransceiverMessage::route(std::size_t index) const {
    std::lock_guard lock(routeMutex_);
    if (!routes_ || index >= routes_->size()) {
        return {};
    }
    return (*routes_)[routeIndex(index)];
}

std::vector<std::string> KrTransceiverMessage::routes() const {
    std::lock_guard lock(routeMutex_);
    if (!routes_) {
        return {};
    }
    std::vector<std::string> names = *routes_;
    if (routesReversed_) {
        std::ranges::reverse(names);
    }
    return names;
}

std::string KrTransceiverMessage::connectionName() const {
    std::lock_guard lock(routeMutex_);
    return connectionName_;
}

void KrTransceiverMessage::setConnectionName(std::string name) {
    std::lock_guard lock(routeMutex_);
    connectionName_ = std::move(name);
}

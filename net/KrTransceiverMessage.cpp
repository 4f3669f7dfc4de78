#include "net/KrTransceiverMessage.h"

void KrTransceiverMessage::appendRoute(std::string name) {
    std::lock_guard lock(routeMutex_);
    // A message gets two entries (connection and server): room for both at once.
    if (routes_.empty()) {
        routes_.reserve(2);
    }
    routes_.push_back(std::move(name));
}

void KrTransceiverMessage::setRoutes(std::vector<std::string> names) {
    std::lock_guard lock(routeMutex_);
    routes_ = std::move(names);
}

std::string KrTransceiverMessage::route(std::size_t index) const {
    std::lock_guard lock(routeMutex_);
    return index < routes_.size() ? routes_[index] : std::string();
}

std::vector<std::string> KrTransceiverMessage::routes() const {
    std::lock_guard lock(routeMutex_);
    return routes_;
}

std::string KrTransceiverMessage::connectionName() const {
    std::lock_guard lock(routeMutex_);
    return connectionName_;
}

void KrTransceiverMessage::setConnectionName(std::string name) {
    std::lock_guard lock(routeMutex_);
    connectionName_ = std::move(name);
}

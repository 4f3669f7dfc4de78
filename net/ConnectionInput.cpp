#include "net/ConnectionInput.h"

#include "foundation/KrStringBuf.h"
#include "platform/Clock.h"

namespace kr {

ConnectionInput::Appended ConnectionInput::append(std::string_view bytes, bool requestIdle) {
    Appended appended;
    std::lock_guard lock(mutex_);
    if (ended_) {
        return appended;  // read after the layer stopped reading: nobody would take it
    }
    if (bytes_.empty()) {
        unreadSince_ = platform::steadyNanoseconds();
        appended.headBegins = requestIdle;
    }
    bytes_.append(bytes);
    size_ = bytes_.size();
    // Once a whole head is among them it stays there until the layer takes them; the scan
    // goes on all the same, so that a head's end split by a take is found too.
    const bool headEnds = scan_ == nullptr || scan_(bytes, scanCarry_);
    if (headEnds && !wholeHead_.load(std::memory_order_relaxed)) {
        wholeHead_ = true;
        reasons_.begin();
    }
    // One notice at a time: the layer takes every byte buffered when it handles one, and
    // clears the flag, so a later read posts the next.
    appended.notify = !dataAvailable_.exchange(true);
    return appended;
}

bool ConnectionInput::end() {
    std::lock_guard lock(mutex_);
    if (ended_) {
        return false;
    }
    ended_ = true;
    return !dataAvailable_.exchange(true);
}

void ConnectionInput::stop() {
    std::string dropped;
    std::lock_guard lock(mutex_);
    ended_ = true;
    drainNotice_ = false;
    dropped.swap(bytes_);
    size_ = 0;
    unreadSince_ = 0;
    if (wholeHead_.load(std::memory_order_relaxed)) {
        wholeHead_ = false;
        reasons_.end();
    }
}

void ConnectionInput::take(KrStringBuf& stream) {
    std::lock_guard lock(mutex_);
    if (!bytes_.empty() && requestStart_.load() == 0) {
        requestStart_ = unreadSince_.load();
    }
    stream.write(bytes_);
    bytes_.clear();
    size_ = 0;
    dataAvailable_ = false;
    unreadSince_ = 0;
    if (wholeHead_.load(std::memory_order_relaxed)) {
        wholeHead_ = false;
        reasons_.end();
    }
}

void ConnectionInput::holdNotice() {
    std::lock_guard lock(mutex_);
    dataAvailable_ = true;
}

void ConnectionInput::noticeRefused() {
    std::lock_guard lock(mutex_);
    dataAvailable_ = false;
}

void ConnectionInput::askDrainNotice() {
    std::lock_guard lock(mutex_);
    drainNotice_ = true;
}

bool ConnectionInput::giveDrainNotice() {
    std::lock_guard lock(mutex_);
    const bool notify = drainNotice_.exchange(false);
    dataAvailable_ = dataAvailable_ || notify;
    return notify;
}

void ConnectionInput::drainNoticeRefused() {
    std::lock_guard lock(mutex_);
    drainNotice_ = true;
}

bool ConnectionInput::finished() {
    std::lock_guard lock(mutex_);
    return ended_ && !dataAvailable_ && bytes_.empty() && !drainNotice_;
}

void ConnectionInput::endRequest() {
    if (requestStart_.load(std::memory_order_relaxed) != 0) {
        requestStart_.store(0);
    }
}

}  // namespace kr

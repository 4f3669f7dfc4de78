#pragma once

#include <atomic>
#include <cstdint>

// Answers whether a given time has passed since the timer was last started, on the
// monotonic clock. Receive jobs restart it while the housekeeping thread asks it: the time
// it expires is one atomic, so that a restart, done for every request, takes no lock.
class KrDeadlineTimer {
public:
    explicit KrDeadlineTimer(std::int64_t timeoutMicroseconds);

    KrDeadlineTimer(const KrDeadlineTimer&) = delete;
    KrDeadlineTimer& operator=(const KrDeadlineTimer&) = delete;

    // Starts the timer anew with a (possibly new) timeout.
    void restart(std::int64_t timeoutMicroseconds);

    // True once at least the timeout has passed since the last start.
    bool expired() const;

    // When it expires, in nanoseconds of platform::steadyNanoseconds. A restart with the
    // same timeout only moves it later.
    std::int64_t deadline() const { return deadline_.load(); }

private:
    std::atomic<std::int64_t> deadline_;  // steady nanoseconds: the last start plus the timeout
};

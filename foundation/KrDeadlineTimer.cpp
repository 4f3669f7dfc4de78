/*
 * Keeps the expiry as steady-clock nanoseconds, a microsecond timeout times 1000 added to the
 * current reading, in one atomic.
 */
#include "foundation/KrDeadlineTimer.h"

#include "platform/Clock.h"

KrDeadlineTimer::KrDeadlineTimer(std::int64_t timeoutMicroseconds)
    : deadline_(platform::steadyNanoseconds() + timeoutMicroseconds * 1000) {}

void KrDeadlineTimer::restart(std::int64_t timeoutMicroseconds) {
    deadline_.store(platform::steadyNanoseconds() + timeoutMicroseconds * 1000);
}

// A timeout of 0 reads as expired at once, since the comparison also holds at the deadline itself.
bool KrDeadlineTimer::expired() const { return platform::steadyNanoseconds() >= deadline(); }

#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include "platform/Process.h"

// A process started as desktops start programs, with a soft descriptor limit below the hard
// one, which raises its own as the servers do at their start (platform::raiseDescriptorLimit),
// so that its children start with the limits it was started with.
namespace startinglimits {

// Whether the hard descriptor limit is above soft, leaving something to raise.
inline bool hardLimitIsAbove(rlim_t soft) {
    struct rlimit limits {};
    return ::getrlimit(RLIMIT_NOFILE, &limits) == 0 &&
           (limits.rlim_max == RLIM_INFINITY || limits.rlim_max > soft);
}

// Sets the soft descriptor limit to soft, then raises it. Once in a process: a later raise
// keeps the limits the first one found.
inline void startWithSoftLimitAndRaise(rlim_t soft) {
    struct rlimit limits {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    limits.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    ASSERT_TRUE(platform::raiseDescriptorLimit().ok());
}

}  // namespace startinglimits

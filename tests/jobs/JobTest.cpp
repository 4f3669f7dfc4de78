/*
 * Tests the job layer with GoogleTest: identifiers from KrIdGenerator, the live-job count, base
 * message operations, state changes gated by a callback, remembered subscriptions, and
 * KrJobWithTimeout deadlines. The identifier tests fix the exact format, a prefix followed by
 * idDigits of a microsecond clock. They also show that a generator keeps its last value, so ids
 * still rise when the clock stalls or steps back. Jobs are built through KrJobInstance, and most
 * assertions depend on the calls before them in the same test, so their order matters.
 */
#include "jobs/KrJob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "JobTestSupport.h"
#include "jobs/KrIdGenerator.h"
#include "jobs/KrJobWithTimeout.h"

namespace {

using namespace std::chrono_literals;
using jobtest::RecordingJob;
using jobtest::textMessage;

// Empty text is rejected, so a missing digit tail fails instead of passing vacuously.
bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

TEST(Identifiers, HaveThePrefixThenMicrosecondsThenSeconds) {
    const KrJobInstance<KrJob> job;
    // Five prefix characters plus eighteen digits: seven for microseconds and eleven for seconds.
    ASSERT_EQ(job.id().size(), 23u);
    EXPECT_EQ(job.id().substr(0, 5), "_job*");
    EXPECT_TRUE(isDigits(job.id().substr(5)));

    const std::string name = KrIdGenerator::registrationNames().makeUniqueJobId();
    ASSERT_EQ(name.size(), 29u);
    EXPECT_EQ(name.substr(0, 11), "joinedtask*");
    EXPECT_TRUE(isDigits(name.substr(11)));

    // makeId puts the given prefix straight before the digits with no asterisk, so 7 + 18 = 25.
    const std::string plain = KrIdGenerator::jobIds().makeId("nuxelid");
    ASSERT_EQ(plain.size(), 25u);
    EXPECT_EQ(plain.substr(0, 7), "nuxelid");
    EXPECT_TRUE(isDigits(plain.substr(7)));

    EXPECT_EQ(kr::commonErrorName().substr(0, 13), "__commonError");
    // Two calls must give equal names.
    EXPECT_EQ(kr::commonErrorName(), kr::commonErrorName());
}

TEST(Identifiers, DigitsAreSevenOfMicrosecondsAndElevenOfSeconds) {
    // Each count splits into seconds and leftover microseconds: 1'733'779'200'123'456 gives
    // 0123456 (seven digits) then 01733779200 (eleven). A negative count gives all zeros, and
    // seconds wider than eleven digits lengthen the result instead of being cut.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "000000000000000000"},         {999'999, "099999900000000000"},
        {1'000'000, "000000000000000001"}, {1'733'779'200'123'456, "012345601733779200"},
        {-5, "000000000000000000"},
        {123'456'789'012'000'007, "0000007123456789012"},  // wider seconds are not cut
        {9'223'372'036'854'775'807, "07758079223372036854"},
    };
    for (const auto& [microseconds, digits] : cases) {
        EXPECT_EQ(kr::idDigits(microseconds), digits) << microseconds;
    }
}

std::int64_t frozenClock() { return 1'733'779'200'999'999; }

std::atomic<std::int64_t> steppingClockValue{0};
std::int64_t steppingClock() { return steppingClockValue.load(); }

TEST(Identifiers, AClockThatStandsStillOrStepsBackStillGivesLaterIds) {
    // The frozen clock reads 1733779200 seconds plus 999999 microseconds.
    KrIdGenerator frozen("t", frozenClock);
    EXPECT_EQ(frozen.makeUniqueJobId(), "t*099999901733779200");
    // The next microsecond carries into the next second.
    EXPECT_EQ(frozen.makeUniqueJobId(), "t*000000001733779201");
    // makeId shares the last value with makeUniqueJobId, so it gets one more microsecond, 0000001.
    EXPECT_EQ(frozen.makeId("s"), "s000000101733779201");

    KrIdGenerator stepping("t", steppingClock);
    steppingClockValue = 5'000'000;
    EXPECT_EQ(stepping.makeId(""), kr::idDigits(5'000'000));
    steppingClockValue = 4'000'000;
    // The clock stepped back to 4 s, so the id is the last value plus one microsecond.
    EXPECT_EQ(stepping.makeId(""), kr::idDigits(5'000'001));
    steppingClockValue = 7'000'000;
    // Once the clock passes the last value again, its reading is used as is.
    EXPECT_EQ(stepping.makeId(""), kr::idDigits(7'000'000));
}

TEST(Identifiers, AHundredThousandIdsFromSeveralThreadsAreDistinct) {
    constexpr int kThreads = 8;
    constexpr int kEach = 12'500;
    std::vector<std::vector<std::string>> made(kThreads);
    {
        // Each jthread joins when this vector is destroyed at the closing brace, so every thread
        // has finished before made is read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Each thread writes only made[t], so only the shared jobIds() generator is used
            // concurrently.
            threads.emplace_back([&made, t] {
                made[t].reserve(kEach);
                for (int i = 0; i < kEach; ++i) {
                    made[t].push_back(KrIdGenerator::jobIds().makeUniqueJobId());
                }
            });
        }
    }
    std::set<std::string> distinct;
    for (const auto& ids : made) {
        distinct.insert(ids.begin(), ids.end());
    }
    // Any repeated id would leave the set smaller than 100,000.
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(Job, JobsMadeBackToBackHaveDifferentIdsAndAreCounted) {
    // liveCount is class-wide, so the test measures against the count it started with.
    const std::int64_t before = KrJob::liveCount();
    {
        const KrJobInstance<KrJob> first;
        const KrJobInstance<KrJob> second;
        EXPECT_NE(first.id(), second.id());
        EXPECT_EQ(KrJob::liveCount(), before + 2);
    }
    // Both instances are destroyed at the brace, restoring the earlier count.
    EXPECT_EQ(KrJob::liveCount(), before);
}

TEST(Job, BaseOperationsRefusePostsAndAcceptMessages) {
    KrJobInstance<KrJob> job;
    // The base job refuses to post even to its own id.
    EXPECT_FALSE(job.postTo(job.id(), textMessage("x")));
    EXPECT_TRUE(job.onMessage(textMessage("x")));
    EXPECT_FALSE(job.unregisterJob());  // never linked
}

TEST(JobState, ChangesOnlyToANewStateAndOnlyWhenTheCallbackAgrees) {
    KrJobInstance<KrJob> job;
    EXPECT_EQ(job.state(), 0u);
    // Setting the current state again counts as no change.
    EXPECT_FALSE(job.setState(0));
    EXPECT_TRUE(job.setState(6));
    EXPECT_EQ(job.state(), 6u);
    EXPECT_FALSE(job.setState(6));

    int calls = 0;
    bool agree = false;
    job.setStateChangeCallback([&] {
        ++calls;
        return agree;
    });
    // The callback refuses, so the state stays 6 while 5 is kept as the requested state.
    EXPECT_FALSE(job.setState(5));
    EXPECT_EQ(job.state(), 6u);
    EXPECT_EQ(job.requestedState(), 5u);
    EXPECT_FALSE(job.setState(5));  // already asked for: no second call
    EXPECT_EQ(calls, 1);
    agree = true;
    // A new requested state calls the callback again, and its agreement moves the state to 7.
    EXPECT_TRUE(job.setState(7));
    EXPECT_EQ(job.state(), 7u);
    EXPECT_EQ(calls, 2);
}

TEST(JobState, TheCallbackRunsWithoutTheStateLock) {
    KrJobInstance<KrJob> job;
    std::string seen;
    // This works only because setState has released the state lock before calling back.
    job.setStateChangeCallback([&] {
        seen = job.subscription();  // takes the state lock
        // requestedState already reads 6 inside the callback, so the callback agrees.
        return job.requestedState() == 6;
    });
    // The unknown name fails to subscribe but is remembered, giving the callback a name to read.
    ASSERT_FALSE(job.subscribe("no such name"));
    EXPECT_TRUE(job.setState(6));
    EXPECT_EQ(seen, "no such name");
}

TEST(JobSubscription, UnsubscribeLastLeavesTheRememberedName) {
    KrJobInstance<RecordingJob> owner;
    KrJobInstance<RecordingJob> member;
    // The returned name, not the literal, is what member subscribes to.
    const std::string name = owner.registerJob("owner");
    ASSERT_TRUE(member.subscribe(name));
    EXPECT_EQ(member.subscription(), name);
    // An empty argument makes unsubscribeLast use the remembered name.
    EXPECT_TRUE(member.unsubscribeLast(""));
    EXPECT_EQ(member.subscription(), "");
    // Nothing remembered any more: the empty name is refused.
    EXPECT_FALSE(member.unsubscribeLast(""));
    // member is no longer subscribed, so naming the owner explicitly fails too.
    EXPECT_FALSE(member.unsubscribe(name));
}

// The job keeps a short name in place and a long one apart: each is remembered whole,
// whichever came before it.
TEST(JobSubscription, RemembersNamesOfEveryLength) {
    KrJobInstance<RecordingJob> job;
    const std::string longName(40, 'l');
    const std::string placeSized(32, 'p');
    // The order crosses the 32-character size both ways: 40 to 1, 32 to 40, 33 to 1.
    for (const std::string& name : {longName, std::string("s"), placeSized, longName,
                                    std::string(33, 'q'), std::string("t")}) {
        EXPECT_FALSE(job.subscribe(name));  // unknown, but remembered
        EXPECT_EQ(job.subscription(), name);
    }
    // The last name is unknown, so this fails, yet the remembered name is still cleared.
    EXPECT_FALSE(job.unsubscribeLast(""));
    EXPECT_EQ(job.subscription(), "");
}

TEST(JobWithTimeout, ReportsATimeoutThenRearmsWithoutRestarting) {
    // Only forwards the timeout, so KrJobInstance can build a timed job.
    class Timed : public KrJobWithTimeout {
    public:
        explicit Timed(std::uint64_t timeout) : KrJobWithTimeout(timeout) {}
    };

    KrJobInstance<Timed> patient(3'600'000'000);
    EXPECT_FALSE(patient.checkTimeout());
    EXPECT_TRUE(patient.timeoutArmed());

    KrJobInstance<Timed> idle(1'000);
    std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(idle.checkTimeout());
    EXPECT_FALSE(idle.timeoutArmed());
    EXPECT_FALSE(idle.checkTimeout());  // re-armed, deadline still past
    EXPECT_TRUE(idle.timeoutArmed());
    // The deadline was not moved, so the next check reports again.
    EXPECT_TRUE(idle.checkTimeout());
}

TEST(JobWithTimeout, RestartingADisarmedJobKeepsTheOldDeadline) {
    class Timed : public KrJobWithTimeout {
    public:
        explicit Timed(std::uint64_t timeout) : KrJobWithTimeout(timeout) {}
    };

    KrJobInstance<Timed> job(1'000);
    std::this_thread::sleep_for(5ms);
    job.disarmTimeout();
    job.restartTimeout();  // ignored
    // The first check only re-arms the disarmed job; the second reports the deadline that passed
    // during the sleep.
    EXPECT_FALSE(job.checkTimeout());
    EXPECT_TRUE(job.checkTimeout());
}

}  // namespace

/*
 * Tests a table that caps the bytes held by request bodies still arriving. Each begin gives a Body
 * handle for one connection, and hold raises what that body holds, up to the table's total. To
 * make room, hold may cut other bodies, preferring those that moved least in the recent rate
 * window. Finish gives the bytes back and reports whether the body stayed whole. The cases cover
 * handle lifetime, the order of cuts, how a cut body learns of it, and the total holding under
 * threads.
 */
#include "net/IncompleteBodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using kr::IncompleteBodies;

// Times passed to begin and hold are plain nanosecond counts, so one second is 1e9 of them.
constexpr std::int64_t kSecond = 1'000'000'000;  // ns

TEST(IncompleteBodies, ABodyHoldsWhatHasArrivedAndGivesItBackWhereverItGoes) {
    const auto table = IncompleteBodies::make(1000);
    auto body = table->begin("c1", 0);
    ASSERT_TRUE(body);
    EXPECT_EQ(table->held(), 0u) << "a body that has begun holds nothing yet";
    // A hold names the body's whole size so far, not an increment: 100 here and then 40 leave
    // held() at 100.
    EXPECT_TRUE(table->hold(body.id(), 100, kSecond).held);
    EXPECT_EQ(table->held(), 100u);
    EXPECT_TRUE(table->hold(body.id(), 40, kSecond).held);
    EXPECT_EQ(table->held(), 100u) << "never shrinks";
    // 1000 equals the table's total, which one body alone may reach.
    EXPECT_TRUE(table->hold(body.id(), 1000, kSecond).held) << "up to the total";
    EXPECT_TRUE(body.finish());
    EXPECT_FALSE(body);
    EXPECT_EQ(table->held(), 0u);
    EXPECT_EQ(table->size(), 0u);
    // The id outlives the finish but no longer names an entry, so the hold is refused.
    EXPECT_FALSE(table->hold(body.id(), 1, kSecond).held) << "a finished body holds nothing";

    {
        auto dropped = table->begin("c2", 0);
        ASSERT_TRUE(table->hold(dropped.id(), 300, kSecond).held);
    }
    // Dropping a handle without finish still gives its bytes back.
    EXPECT_EQ(table->held(), 0u) << "destroyed";
    auto replaced = table->begin("c3", 0);
    ASSERT_TRUE(table->hold(replaced.id(), 300, kSecond).held);
    // A second begin for the same connection leaves a single entry, and the earlier body's 300
    // bytes are released.
    replaced = table->begin("c3", kSecond);
    EXPECT_EQ(table->held(), 0u) << "the replaced body gave its bytes back";
    EXPECT_EQ(table->size(), 1u);
}

// The body keeps the table alive after the last outside owner resets it, so finish still has
// somewhere to give back to.
TEST(IncompleteBodies, ABodyMayOutliveTheTableItsHubMade) {
    auto table = IncompleteBodies::make(10);
    auto body = table->begin("c", 0);
    ASSERT_TRUE(table->hold(body.id(), 10, 1).held);
    table.reset();
    EXPECT_TRUE(body);
    EXPECT_TRUE(body.finish());  // gives back to a table nobody else holds any more
}

// A body of a table of 1000 bytes: begun at begin and holding bytes in all at each time
// given, in that order. Times are in windows (kRateWindow) from now: -4.0 is four windows
// before.
struct Holder {
    std::string connection;
    double begin;
    std::vector<std::pair<double, std::uint64_t>> holds;
    // kNever exempts a body from being cut. The "outgoing" case shows it even when cutting it
    // would make room.
    IncompleteBodies::Cut cut = IncompleteBodies::Cut::kAllowed;
};
struct RoomCase {
    const char* name;
    std::vector<Holder> others;  // begun and holding, one after the other, before the asker
    Holder asker;                // its last hold is the one that may need room
    bool held;
    std::vector<std::string> cut;  // in the order they were cut
};

// One rate window in nanoseconds. Case times are fractions of it, so the cases hold whatever the
// window's length.
constexpr std::int64_t kWindow =
    std::chrono::duration_cast<std::chrono::nanoseconds>(IncompleteBodies::kRateWindow).count();
// Placing "now" 100 windows in keeps at(-9) and every other case time positive.
constexpr std::int64_t kNow = 100 * kWindow;

// Fractions of a window are truncated to whole nanoseconds.
std::int64_t at(double windows) { return kNow + static_cast<std::int64_t>(windows * kWindow); }

TEST(IncompleteBodies, RoomIsMadeByCuttingTheBodiesThatMovedLeastLatelyAndLessThanTheOneAsking) {
    using Cut = IncompleteBodies::Cut;
    // Room is the free bytes plus those of the cuttable bodies that moved less than the asker. In
    // "only those that moved less", slow holds 200 and fast 700, leaving 100 free. Asking 400
    // fails because 100 + 200 < 400, while asking 300 passes by cutting slow. Asking 1001 fails
    // outright against a total of 1000.
    const std::vector<RoomCase> cases{
        {"room enough: nobody is cut", {{"a", -9, {{-9, 300}}}}, {"new", 0, {{0, 700}}}, true, {}},
        {"the one that moved least lately makes room",
         {{"moving", -1, {{-1, 200}, {-0.5, 400}}}, {"stalled", -9, {{-9, 400}}}},
         {"new", 0, {{0, 300}}},
         true,
         {"stalled"}},
        {"as many as needed, those that moved least first",
         {{"some", -9, {{-9, 200}, {-0.5, 300}}},
          {"none", -9, {{-9, 300}}},
          {"more", -9, {{-9, 100}, {-0.5, 300}}}},
         {"new", 0, {{0, 600}}},
         true,
         {"none", "some"}},
        {"a body that stalled after a fast start makes room for one that is moving",
         {{"burst", -4, {{-3.9, 900}}}},
         {"mover", -2, {{-1.5, 30}, {-1, 60}, {-0.5, 90}, {0, 150}}},
         true,
         {"burst"}},
        {"a body that stopped after its burst goes before one that keeps coming, however much "
         "it moved just before",
         {{"mover", -2, {{-1.5, 30}, {-1, 60}, {-0.5, 90}, {-0.1, 100}}},
          {"burst", -0.8, {{-0.7, 800}}}},
         {"refill", 0, {{0, 900}}},
         true,
         {"burst"}},
        {"of the stalled ones, the one that holds most goes first, so that the fewest are cut",
         {{"paused form", -3, {{-2.5, 40}}}, {"burst", -0.9, {{-0.8, 800}}}},
         {"refill", 0, {{0, 900}}},
         true,
         {"burst"}},
        {"what came two windows ago counts for nothing, what came in the last window whole",
         {{"long ago", -9, {{-2, 450}}}, {"just now", -9, {{-0.9, 450}}}},
         {"new", 0, {{0, 200}}},
         true,
         {"long ago"}},
        {"a body's first bytes count as bytes, not as an infinite rate",
         {{"upload", -3, {{-2, 240}, {-1.5, 480}, {-1, 720}, {-0.5, 960}}}},
         {"first bytes", 0, {{0, 50}}},
         false,
         {}},
        {"but they make a stalled body go",
         {{"stalled", -3, {{-3, 960}}}},
         {"first bytes", 0, {{0, 50}}},
         true,
         {"stalled"}},
        {"one that moved less than every other goes itself, cutting nobody",
         {{"fast", -1, {{-0.5, 500}}}},
         {"trickler", -9, {{-9, 500}, {0, 510}}},
         false,
         {}},
        {"only those that moved less count: when they would not free enough, nobody is cut",
         {{"slow", -9, {{-9, 200}}}, {"fast", -1, {{-0.5, 700}}}},
         {"asker", -1, {{0, 400}}},
         false,
         {}},
        {"and when they would, only they are cut",
         {{"slow", -9, {{-9, 200}}}, {"fast", -1, {{-0.5, 700}}}},
         {"asker", -1, {{0, 300}}},
         true,
         {"slow"}},
        {"of bodies that moved alike, the one that holds more goes first, then the older",
         {{"older", -9, {{-9, 300}}}, {"bigger", -8, {{-8, 400}}}, {"younger", -7, {{-7, 300}}}},
         {"new", 0, {{0, 500}}},
         true,
         {"bigger", "older"}},
        {"a body that holds nothing frees nothing and is left alone",
         {{"empty", -9, {}}, {"slow", -9, {{-9, 900}}}},
         {"new", 0, {{0, 200}}},
         true,
         {"slow"}},
        {"an answer this process waits for is never cut",
         {{"outgoing", -9, {{-9, 600}}, Cut::kNever}},
         {"new", 0, {{0, 500}}},
         false,
         {}},
        {"a pace equal to the asker's is not slower",
         {{"same", -1, {{-0.5, 900}}}},
         {"new", -1, {{-0.5, 100}, {0, 900}}},
         false,
         {}},
        {"more than the total can never be held",
         {{"slow", -9, {{-9, 10}}}},
         {"new", 0, {{0, 1001}}},
         false,
         {}},
    };
    // Each case gets a fresh table of 1000 bytes so that no state carries between cases.
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = IncompleteBodies::make(1000);
        std::map<std::string, IncompleteBodies::Body> bodies;
        // Others are set up one after another, and each of their holds must fit without cutting
        // anyone.
        for (const Holder& holder : c.others) {
            auto body = table->begin(holder.connection, at(holder.begin), holder.cut);
            for (const auto& [time, bytes] : holder.holds) {
                const auto holding = table->hold(body.id(), bytes, at(time));
                ASSERT_TRUE(holding.held);
                ASSERT_TRUE(holding.cut.empty());
            }
            bodies.emplace(holder.connection, std::move(body));
        }
        // The asker is begun with the default Cut, so it could itself be cut by a later asker.
        auto asker = table->begin(c.asker.connection, at(c.asker.begin));
        // Every hold of the asker but the last builds its recent pace. Only the last is the one
        // under test.
        for (std::size_t i = 0; i + 1 < c.asker.holds.size(); ++i) {
            ASSERT_TRUE(
                table->hold(asker.id(), c.asker.holds[i].second, at(c.asker.holds[i].first)).held);
        }
        const auto& [time, bytes] = c.asker.holds.back();
        const std::uint64_t before = table->held();
        // What the asker held before the last hold. If the hold is refused, this is what remains
        // once the others finish.
        const std::uint64_t askerBefore =
            c.asker.holds.size() > 1 ? c.asker.holds[c.asker.holds.size() - 2].second : 0;
        const auto holding = table->hold(asker.id(), bytes, at(time));
        EXPECT_EQ(holding.held, c.held);
        EXPECT_EQ(holding.cut, c.cut);

        // Whatever the outcome, the sum held never exceeds the total.
        EXPECT_LE(table->held(), table->total());
        if (!c.held) {
            EXPECT_EQ(table->held(), before) << "a body refused takes nothing and frees nothing";
        }
        // A cut body learns it when it finishes; the others finish as whole.
        for (const Holder& holder : c.others) {
            const bool cut =
                std::find(c.cut.begin(), c.cut.end(), holder.connection) != c.cut.end();
            EXPECT_EQ(bodies.at(holder.connection).finish(), !cut) << holder.connection;
        }
        // After every other body has finished, the table holds the asker's bytes alone.
        EXPECT_EQ(table->held(), c.held ? bytes : askerBefore) << "what the asker holds is left";
    }
}

// The table holds 100 bytes. Bigger and smaller hold 90 together, so fast's 100 needs both cut.
// Bigger goes first since it holds more.
TEST(IncompleteBodies, ACutBodyLearnsItWhenItGrowsOrFinishes) {
    const auto table = IncompleteBodies::make(100);
    auto bigger = table->begin("bigger", 0);
    auto smaller = table->begin("smaller", 0);
    ASSERT_TRUE(table->hold(bigger.id(), 50, 0).held);
    ASSERT_TRUE(table->hold(smaller.id(), 40, 0).held);
    // Fast begins ten windows later, so the earlier two show no movement within the window.
    auto fast = table->begin("fast", 10 * kWindow);
    const auto holding = table->hold(fast.id(), 100, 10 * kWindow);
    ASSERT_TRUE(holding.held);
    EXPECT_EQ(holding.cut, (std::vector<std::string>{"bigger", "smaller"}));
    // Only fast's 100 remain, so the cut bodies' 90 were released during the hold itself.
    EXPECT_EQ(table->held(), 100u) << "the cut ones gave their bytes back at once";
    // 41 is more than the 40 smaller held, yet a cut body is refused any hold.
    EXPECT_FALSE(table->hold(smaller.id(), 41, 11 * kWindow).held) << "it holds nothing more";
    EXPECT_FALSE(smaller.finish()) << "its request must not be served";
    EXPECT_FALSE(bigger.finish());
    // Finishing the cut bodies returns nothing further, which keeps held() from dropping below
    // fast's 100.
    EXPECT_EQ(table->held(), 100u) << "nothing is given back twice";
    EXPECT_TRUE(fast.finish());
    EXPECT_EQ(table->held(), 0u);
}

// Threads that begin bodies, grow them and finish them at once, cutting each other: the
// budget is never crossed, no body is both cut and finished as whole, and everything comes
// back.
TEST(IncompleteBodies, ThreadsGrowingAndCuttingAtOnceNeverCrossTheTotalNorServeACutBody) {
    constexpr std::uint64_t kTotal = 4096;
    // A total of 4096 is small against eight threads growing bodies toward 1024 each, so cuts are
    // frequent.
    const auto table = IncompleteBodies::make(kTotal);
    std::atomic<bool> crossed{false};
    std::mutex outcomesMutex;
    std::set<std::string> cut;
    std::set<std::string> finished;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                const std::string name = std::to_string(t) + "." + std::to_string(i);
                // Begin and hold times differ by nanoseconds, so the bodies' relative paces come
                // only from their sizes.
                auto body = table->begin(name, i);
                bool kept = true;
                // Threads grow by 64, 128 or 192 bytes (chosen by t % 3) up to 1024. They stop
                // early once a hold is refused.
                for (std::uint64_t bytes = 64; bytes <= 1024 && kept; bytes += 64 * (1 + t % 3)) {
                    auto holding = table->hold(body.id(), bytes, i + 1);
                    kept = holding.held;
                    // held() is read after each hold, outside any lock, to catch the total being
                    // crossed at any moment.
                    if (table->held() > kTotal) {
                        crossed = true;
                    }
                    // The sets are shared by all threads, so every insert takes outcomesMutex.
                    std::lock_guard lock(outcomesMutex);
                    cut.insert(holding.cut.begin(), holding.cut.end());
                }
                // Only bodies whose every hold succeeded are finished, and finish's answer records
                // whether they stayed whole.
                if (kept && body.finish()) {
                    std::lock_guard lock(outcomesMutex);
                    finished.insert(name);
                }
            }
        });
    }
    // Clearing the jthreads joins them, so every body has finished or been dropped before the
    // checks.
    threads.clear();
    EXPECT_FALSE(crossed);
    EXPECT_EQ(table->held(), 0u);
    EXPECT_EQ(table->size(), 0u);
    EXPECT_FALSE(finished.empty());
    // A name in both sets would mean a cut body was still served as whole.
    for (const std::string& name : cut) {
        EXPECT_FALSE(finished.contains(name)) << name << " was cut and finished as whole";
    }
}

}  // namespace

/*
 * Tests starting child processes through platform::ChildProcess, along with the pipe helpers it
 * relies on. Most tests send the child's output into a pipe through runToEnd, read it to end of
 * file and then reap the child. Others hold cat's input pipe open to keep the child running while
 * tryWait, kill, exitEvent or waitFor are tried. After a spawn, the parent must close its own
 * copies of the pipe ends the child uses; otherwise end of file never arrives. Several tests
 * change process-wide state (environment, signal handling, descriptor limits) and put it back
 * afterwards.
 */
#include "platform/ChildProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../net/DescriptorsTaken.h"
#include "ProcessProbe.h"
#include "StartingLimits.h"
#include "platform/Environment.h"
#include "platform/Pipe.h"
#include "platform/Poll.h"
#include "platform/Process.h"

namespace {

using namespace std::chrono_literals;

// The child's collected output, together with how it ended, as returned by runToEnd.
struct Finished {
    std::string output;
    platform::ChildExit exit;
};

// Reads in chunks of up to 4096 bytes until readSome returns zero bytes (end of file) or fails. A
// failure returns what was read so far without reporting it. The read blocks until every write end
// of the pipe is closed.
std::string readToEnd(const platform::Fd& fd) {
    std::string all;
    char buffer[4096];
    for (;;) {
        const auto result = platform::readSome(fd, buffer);
        if (!result.ok() || result.bytes == 0) {
            return all;
        }
        all.append(buffer, result.bytes);
    }
}

// If the pipe cannot be opened, the test is marked failed but keeps running, and the value is
// returned as is.
platform::Pipe openPipe() {
    auto pipe = platform::openPipe();
    EXPECT_TRUE(pipe.ok());
    return std::move(pipe.value);
}

// Runs the options' program with its output (and error, unless the options say otherwise)
// on a pipe, reads the output to its end and reaps the child.
Finished runToEnd(platform::SpawnOptions options, bool errorToOutput = true) {
    platform::Pipe output = openPipe();
    options.output = platform::ChildStream::to(output.writeEnd);
    if (errorToOutput) {
        options.error = platform::ChildStream::to(output.writeEnd);
    }
    auto child = platform::ChildProcess::spawn(options);
    EXPECT_TRUE(child.ok()) << platform::errorText(child.error);
    // Closing the parent's write end leaves the child as the only writer. readToEnd then sees end
    // of file when the child exits; without this it would block forever.
    output.writeEnd.reset();
    Finished finished;
    finished.output = readToEnd(output.readEnd);
    // The output is drained before waiting. A child that writes more than a pipe holds therefore
    // cannot stall on a full pipe while the parent waits for it.
    const auto exit = child.value.wait();
    EXPECT_TRUE(exit.ok());
    finished.exit = exit.value;
    return finished;
}

// The environment holds only a minimal PATH, so the child sees nothing of the parent's environment
// unless a test sets it.
platform::SpawnOptions program(const std::string& name, std::vector<std::string> arguments = {}) {
    platform::SpawnOptions options;
    options.program = name;
    options.arguments = std::move(arguments);
    options.environment = {"PATH=/usr/bin:/bin"};
    return options;
}

// The script goes to /bin/sh -c, so expansion and redirection happen only in these tests, never in
// program().
platform::SpawnOptions shell(const std::string& script) {
    return program("/bin/sh", {"-c", script});
}

platform::SpawnOptions catReading(const platform::ChildStream& input) {
    platform::SpawnOptions options = program("/bin/cat");
    options.input = input;
    return options;
}

TEST(ChildProcess, CatCopiesItsInputToItsOutput) {
    platform::Pipe input = openPipe();
    platform::Pipe output = openPipe();
    auto options = catReading(platform::ChildStream::to(input.readEnd));
    options.output = platform::ChildStream::to(output.writeEnd);
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok());
    EXPECT_GT(child.value.pid(), 0);
    // The parent drops the ends the child uses, so cat's end of input and our end of output depend
    // only on the remaining ends.
    input.readEnd.reset();
    output.writeEnd.reset();
    std::size_t written = 0;
    ASSERT_TRUE(platform::writeAll(input.writeEnd, "hello\nworld", written).ok());
    EXPECT_EQ(written, 11u);
    // Closing the last write end gives cat end of input, so it exits after copying the 11 bytes.
    input.writeEnd.reset();
    EXPECT_EQ(readToEnd(output.readEnd), "hello\nworld");
    const auto exit = child.value.wait();
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit.value.exitCode, 0);
    EXPECT_EQ(exit.value.signal, 0);
    // After a successful wait, pid() reads -1 and a second wait returns ECHILD.
    EXPECT_EQ(child.value.pid(), -1);
    EXPECT_EQ(child.value.wait().error, ECHILD) << "reaped once only";
}

TEST(ChildProcess, ReportsTheExitCodeOrTheEndingSignal) {
    const struct {
        std::string script;
        int exitCode;
        int signal;
    } cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"kill -TERM $$", -1, SIGTERM},
    };
    // In "kill -TERM $$" the shell signals itself. A child ended by a signal reports exit code -1
    // together with the signal number.
    for (const auto& c : cases) {
        const Finished finished = runToEnd(shell(c.script));
        EXPECT_EQ(finished.exit.exitCode, c.exitCode) << c.script;
        EXPECT_EQ(finished.exit.signal, c.signal) << c.script;
    }
}

TEST(ChildProcess, ArgumentsArePassedAsTheyAreWithoutAShell) {
    // printf reuses its format for each argument, so each argument comes back bracketed. A shell
    // would have split "two words", expanded $HOME and *, and cut at the semicolon.
    const auto printf = platform::findProgram("printf");
    ASSERT_TRUE(printf.ok());
    const Finished finished =
        runToEnd(program(printf.value, {"[%s]", "two words", "$HOME", "*", "a;b"}));
    EXPECT_EQ(finished.output, "[two words][$HOME][*][a;b]");
}

TEST(ChildProcess, TheEnvironmentIsExactlyTheOneGiven) {
    // A variable set only in the parent must not reach the child. env prints exactly the three
    // entries given, in order, including the empty one.
    ASSERT_TRUE(platform::setEnvironment("GRIDLO_PARENT_ONLY", "1").ok());
    auto options = program("env");
    options.environment = {"A=1", "B=two words", "EMPTY="};
    const Finished finished = runToEnd(options);
    EXPECT_EQ(finished.output, "A=1\nB=two words\nEMPTY=\n");
    // The variable is reset to an empty value afterwards rather than removed.
    ASSERT_TRUE(platform::setEnvironment("GRIDLO_PARENT_ONLY", "").ok());
}

TEST(ChildProcess, StandardErrorGoesWhereTheOptionsSay) {
    EXPECT_EQ(runToEnd(shell("echo out; echo err >&2")).output, "out\nerr\n");
    auto separate = shell("echo out; echo err >&2");
    separate.error = platform::ChildStream::null();
    // false stops runToEnd from pointing the error stream at the pipe, so the null stream set
    // above stays in place.
    EXPECT_EQ(runToEnd(separate, false).output, "out\n");
}

TEST(ChildProcess, NullInputReadsAsEmpty) {
    const Finished finished = runToEnd(catReading(platform::ChildStream::null()));
    EXPECT_EQ(finished.output, "");
    EXPECT_EQ(finished.exit.exitCode, 0);
}

TEST(ChildProcess, OnlyTheStandardStreamsReachTheChild) {
    platform::Pipe closeOnExec = openPipe();
    std::FILE* inheritable = std::fopen("/dev/null", "r");  // no close-on-exec
    ASSERT_NE(inheritable, nullptr);
    // Neither the close-on-exec pipe nor the stdio stream opened without close-on-exec may reach
    // the child. The shell lists its own descriptors and only 0, 1 and 2 may appear.
    const Finished finished = runToEnd(shell("ls /proc/$$/fd; exit 0"));
    std::fclose(inheritable);
    EXPECT_EQ(finished.output, "0\n1\n2\n");
}

TEST(ChildProcess, ANewSessionOrGroupIsLedByTheChild) {
    struct Case {
        platform::Session session;
        platform::ProcessGroup group;
        bool leadsSession;
        bool leadsGroup;
    };
    // A new session also makes the child the leader of a new group, whatever the group option
    // says. Inheriting both leaves it leading neither.
    const Case cases[] = {
        {platform::Session::New, platform::ProcessGroup::Inherit, true, true},
        {platform::Session::New, platform::ProcessGroup::New, true, true},
        {platform::Session::Inherit, platform::ProcessGroup::New, false, true},
        {platform::Session::Inherit, platform::ProcessGroup::Inherit, false, false},
    };
    for (const Case& c : cases) {
        auto options = shell("cat /proc/$$/stat; exit 0");
        options.session = c.session;
        options.group = c.group;
        const Finished finished = runToEnd(options);
        // "pid (comm) state ppid pgrp session ..."
        std::istringstream fields(finished.output);
        int pid = 0;
        fields >> pid;
        // The command name in parentheses can itself contain spaces or parentheses, so parsing
        // resumes after the last ')'. For example, "123 (sh) S 100 123 123 ..." gives state S,
        // parent 100, group 123 and session 123.
        std::istringstream rest(finished.output.substr(finished.output.rfind(')') + 1));
        std::string state;
        int parent = 0, group = 0, sessionId = 0;
        rest >> state >> parent >> group >> sessionId;
        ASSERT_GT(pid, 0) << finished.output;
        EXPECT_EQ(sessionId == pid, c.leadsSession) << finished.output;
        EXPECT_EQ(group == pid, c.leadsGroup) << finished.output;
    }
}

// The bit of a signal in a mask of /proc/PID/status ("SigIgn:\t0000000000001000").
bool hasSignal(const std::string& status, const std::string& field, int signal) {
    // Finds the "field:\t" line and parses the hex mask after it. Signal n is bit n-1; in the
    // example mask, 0x1000 has bit 12 set, which is signal 13. A missing field fails the
    // expectation.
    const auto at = status.find(field + ":\t");
    EXPECT_NE(at, std::string::npos) << field << " in\n" << status;
    const unsigned long mask = std::stoul(status.substr(at + field.size() + 2), nullptr, 16);
    return (mask & (1UL << (signal - 1))) != 0;
}

// An empty handler, so SIGUSR1 counts as caught in the parent.
void onSignal(int) {}

// Whatever the parent made of its signals, the child starts with each at its default and
// none blocked.
TEST(ChildProcess, SignalsStartAtTheirDefaultsAndUnblocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handle {};
    handle.sa_handler = onSignal;
    struct sigaction previousPipe {};
    struct sigaction previousUsr1 {};
    // The parent ignores SIGPIPE, catches SIGUSR1 and blocks SIGUSR2 only around the spawn, and
    // restores all three afterwards. A caught signal returns to its default at exec anyway;
    // ignored and blocked signals survive exec unless the child resets them.
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    ASSERT_EQ(::sigaction(SIGUSR1, &handle, &previousUsr1), 0);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigset_t previousMask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const Finished finished = runToEnd(program("/bin/cat", {"/proc/self/status"}));
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGUSR1, &previousUsr1, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    // cat itself catches none of these, ignores none and blocks none.
    EXPECT_FALSE(hasSignal(finished.output, "SigIgn", SIGPIPE)) << finished.output;
    EXPECT_FALSE(hasSignal(finished.output, "SigCgt", SIGUSR1)) << finished.output;
    EXPECT_FALSE(hasSignal(finished.output, "SigBlk", SIGUSR2)) << finished.output;
}

TEST(ChildProcess, AProgramThatCannotRunIsAnError) {
    // A missing absolute path and a bare name not found on PATH both give ENOENT. /dev/null exists
    // but cannot be executed, so it gives EACCES.
    EXPECT_EQ(platform::ChildProcess::spawn(program("/no/such/program")).error, ENOENT);
    EXPECT_EQ(platform::ChildProcess::spawn(program("no-such-program-gridlo")).error, ENOENT);
    EXPECT_EQ(platform::ChildProcess::spawn(program("/dev/null")).error, EACCES);
}

// A server raises its soft descriptor limit to the hard one; the programs it starts must
// not inherit that, but start as they would have started beside it.
TEST(ChildProcess, StartsWithTheDescriptorLimitsTheProcessWasStartedWith) {
    struct rlimit limits {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    // The soft limit is lowered to 200 first so that the child's expected limits are known. No
    // starting limits may be recorded before raiseDescriptorLimit runs.
    constexpr rlim_t kStartingSoftLimit = 200;
    if (limits.rlim_max != RLIM_INFINITY && limits.rlim_max <= kStartingSoftLimit) {
        GTEST_SKIP() << "the hard descriptor limit leaves nothing to raise";
    }
    limits.rlim_cur = kStartingSoftLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limits), 0);
    EXPECT_FALSE(platform::startingDescriptorLimits());

    const auto raised = platform::raiseDescriptorLimit();
    ASSERT_TRUE(raised.ok()) << platform::errorText(raised.error);
    EXPECT_GT(raised.value, kStartingSoftLimit);
    // With an unlimited hard limit, the test only checks that the soft limit went above 200.
    if (limits.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(raised.value, limits.rlim_max);
    }
    EXPECT_EQ(platform::descriptorLimit().value, raised.value);
    const auto starting = platform::startingDescriptorLimits();
    ASSERT_TRUE(starting);
    EXPECT_EQ(starting->soft, kStartingSoftLimit);

    // The child must report the soft limit of 200 the process started with, not the raised one,
    // and the unchanged hard limit ("unlimited" for RLIM_INFINITY).
    const Finished child = runToEnd(shell("ulimit -Sn; ulimit -Hn"));
    const std::string hard =
        limits.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(limits.rlim_max);
    EXPECT_EQ(child.output, std::to_string(kStartingSoftLimit) + "\n" + hard + "\n");
    // A second call finds the limit raised and keeps what the process started with.
    EXPECT_EQ(platform::raiseDescriptorLimit().value, raised.value);
    EXPECT_EQ(platform::startingDescriptorLimits()->soft, kStartingSoftLimit);
}

// A child that is given limits below ours cannot open a descriptor once it has them while
// every number below them is in use here: what its streams need is opened before.
TEST(ChildProcess, NullStreamsReachAChildWhileEveryDescriptorBelowItsLimitIsInUse) {
    constexpr rlim_t kStartingSoftLimit = 64;
    // The test is skipped unless the hard limit is above 128, twice the starting soft limit.
    if (!startinglimits::hardLimitIsAbove(2 * kStartingSoftLimit)) {
        GTEST_SKIP() << "the hard descriptor limit leaves little to raise";
    }
    ASSERT_NO_FATAL_FAILURE(startinglimits::startWithSoftLimitAndRaise(kStartingSoftLimit));
    // Raised already when an earlier test of this process did: it keeps what it found then.
    const auto starting = platform::startingDescriptorLimits();
    ASSERT_TRUE(starting);
    struct rlimit raised {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_GT(raised.rlim_cur, starting->soft);

    auto options = shell("cat; ulimit -Sn");
    options.input = platform::ChildStream::null();
    options.error = platform::ChildStream::null();
    {
        // Takes every free descriptor number below the starting soft limit until opening fails
        // with EMFILE.
        nettest::DescriptorsTaken belowTheStartingLimit(starting->soft);
        ASSERT_EQ(belowTheStartingLimit.lastError(), EMFILE);
        // The process itself opens on above them, as a server with many connections does.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
        const Finished finished = runToEnd(options, false);
        // cat reads the empty null input and exits, so the only output is the soft limit the child
        // ran with.
        EXPECT_EQ(finished.output, std::to_string(starting->soft) + "\n");
        EXPECT_EQ(finished.exit.exitCode, 0);
    }
}

TEST(ChildProcess, FindsProgramsOnThePath) {
    const auto sh = platform::findProgram("sh");
    ASSERT_TRUE(sh.ok());
    EXPECT_EQ(sh.value.substr(sh.value.size() - 3), "/sh");
    // A name containing a slash is returned unchanged without a PATH search. An unknown name and
    // the empty name both give ENOENT.
    EXPECT_EQ(platform::findProgram("./relative/x").value, "./relative/x");
    EXPECT_EQ(platform::findProgram("no-such-program-gridlo").error, ENOENT);
    EXPECT_EQ(platform::findProgram("").error, ENOENT);
}

TEST(ChildProcess, TryWaitSeesARunningChildAndThenItsEnd) {
    platform::Pipe input = openPipe();
    auto child =
        platform::ChildProcess::spawn(catReading(platform::ChildStream::to(input.readEnd)));
    ASSERT_TRUE(child.ok());
    input.readEnd.reset();
    // While cat waits on its open input, tryWait succeeds with an empty result instead of
    // blocking.
    const auto running = child.value.tryWait();
    ASSERT_TRUE(running.ok());
    EXPECT_FALSE(running.value.has_value());
    input.writeEnd.reset();
    const auto exit = child.value.wait();
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit.value.exitCode, 0);
}

TEST(ChildProcess, RunsInTheWorkingDirectoryItIsGiven) {
    platform::SpawnOptions options = shell("pwd");
    options.workingDirectory = "/tmp";
    EXPECT_EQ(runToEnd(options).output, "/tmp\n");
    options.workingDirectory = "/no/such/directory/gridlo";
    // A working directory that does not exist makes the spawn itself fail with ENOENT.
    EXPECT_EQ(platform::ChildProcess::spawn(options).error, ENOENT);
}

TEST(ChildProcess, KillEndsAChildThatWouldNotEndByItself) {
    platform::Pipe input = openPipe();
    auto child =
        platform::ChildProcess::spawn(catReading(platform::ChildStream::to(input.readEnd)));
    ASSERT_TRUE(child.ok());
    input.readEnd.reset();
    // cat would run forever on its open input. kill ends it with SIGKILL, reported as exit code -1
    // with that signal.
    ASSERT_TRUE(child.value.kill().ok());
    const auto exit = child.value.wait();
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit.value.exitCode, -1);
    EXPECT_EQ(exit.value.signal, SIGKILL);
    // Reaped: there is nothing left to signal.
    EXPECT_EQ(child.value.kill().error, ESRCH);
}

TEST(ChildProcess, KillGroupEndsTheChildAndWhatItStartedInItsGroup) {
    platform::Pipe output = openPipe();
    // The backgrounded sleep joins the child's new group, which is what killGroup reaches. The
    // shell prints the sleep's pid and then waits for it.
    auto options = shell("sleep 1000 & echo $!; wait");
    options.group = platform::ProcessGroup::New;
    options.output = platform::ChildStream::to(output.writeEnd);
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child.ok());
    output.writeEnd.reset();
    std::string line;
    char c = 0;
    // Reading goes one byte at a time up to the newline, not to end of file. The sleep inherited
    // the output pipe and would keep it open.
    while (platform::readSome(output.readEnd, std::span(&c, 1)).bytes == 1 && c != '\n') {
        line += c;
    }
    const int grandchild = std::stoi(line);
    ASSERT_TRUE(processprobe::processRuns(grandchild));

    ASSERT_TRUE(child.value.killGroup().ok());
    const auto exit = child.value.wait();
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit.value.signal, SIGKILL);
    // The grandchild was never this process's child, so the test polls for its end rather than
    // reaping it.
    EXPECT_TRUE(processprobe::waitUntilEnded(grandchild));
    EXPECT_EQ(child.value.killGroup().error, ESRCH);
}

TEST(ChildProcess, TheExitEventIsReadableOnceTheChildHasEnded) {
    platform::Pipe input = openPipe();
    auto child =
        platform::ChildProcess::spawn(catReading(platform::ChildStream::to(input.readEnd)));
    ASSERT_TRUE(child.ok());
    input.readEnd.reset();
    const platform::Fd ended = child.value.exitEvent();
    ASSERT_TRUE(ended.valid());
    // Polling with a zero timeout finds nothing ready while cat still runs.
    EXPECT_EQ(platform::pollOne(ended.get(), platform::kPollReadable, 0ms).value, 0);
    input.writeEnd.reset();
    const auto ready = platform::pollOne(ended.get(), platform::kPollReadable, 60s);
    ASSERT_TRUE(ready.ok());
    EXPECT_NE(ready.value & platform::kPollReadable, 0);
    const auto exit = child.value.tryWait();
    ASSERT_TRUE(exit.ok());
    EXPECT_TRUE(exit.value.has_value()) << "readable means ended";
    // tryWait reaped the child, so no exit event can be made any more.
    EXPECT_FALSE(child.value.exitEvent().valid()) << "reaped: no child";
}

TEST(ChildProcess, WaitForEndsAtItsLimitAtAStopOrWithTheChildsEnd) {
    platform::Pipe input = openPipe();
    auto child =
        platform::ChildProcess::spawn(catReading(platform::ChildStream::to(input.readEnd)));
    ASSERT_TRUE(child.ok());
    input.readEnd.reset();
    const int pid = child.value.pid();

    const auto limited = child.value.waitFor(20ms);
    ASSERT_TRUE(limited.ok());
    EXPECT_FALSE(limited.value.has_value());

    const auto stop = platform::WakeEvent::open();
    ASSERT_TRUE(stop.ok());
    // The stop event is signalled in advance, so the 30-minute waitFor returns at once with no
    // result and leaves the child running.
    stop.value.signal();
    const auto stopped = child.value.waitFor(std::chrono::minutes(30), &stop.value);
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped.value.has_value());
    EXPECT_TRUE(processprobe::processRuns(pid));

    input.writeEnd.reset();
    const auto ended = child.value.waitFor(std::chrono::minutes(30));
    ASSERT_TRUE(ended.ok());
    ASSERT_TRUE(ended.value.has_value());
    EXPECT_EQ(ended.value->exitCode, 0);
    EXPECT_FALSE(processprobe::processExists(pid)) << "reaped";
    // Once the child is reaped, a further waitFor reports ECHILD.
    EXPECT_EQ(child.value.waitFor(20ms).error, ECHILD);
}

TEST(ChildProcess, AChildLeftByItsOwnerIsReapedWithoutBlocking) {
    int endedAtOnce;
    {
        // Each ChildProcess goes out of scope without a wait. The quick shell is gone by then,
        // while cat outlives its owner until its input closes.
        auto child = platform::ChildProcess::spawn(shell("exit 0"));
        ASSERT_TRUE(child.ok());
        endedAtOnce = child.value.pid();
    }
    platform::Pipe input = openPipe();
    int stillRunning;
    {
        // cat runs until its input closes, well after its owner is gone.
        auto child =
            platform::ChildProcess::spawn(catReading(platform::ChildStream::to(input.readEnd)));
        ASSERT_TRUE(child.ok());
        stillRunning = child.value.pid();
    }
    input.readEnd.reset();
    EXPECT_TRUE(processprobe::processExists(stillRunning));
    input.writeEnd.reset();
    // waitUntilGone expects both pids to vanish, so a dropped child is still reaped after it ends.
    EXPECT_TRUE(processprobe::waitUntilGone(endedAtOnce));
    EXPECT_TRUE(processprobe::waitUntilGone(stillRunning));
}

TEST(Pipe, WritingWithoutAReaderFailsWithoutASignal) {
    platform::Pipe pipe = openPipe();
    pipe.readEnd.reset();
    const auto written = platform::writeSome(pipe.writeEnd, "x");
    // Writing with no reader returns EPIPE, and SIGPIPE is left neither delivered nor pending.
    EXPECT_EQ(written.error, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    // count starts at 99 so the test shows writeAll reports zero bytes written on failure.
    std::size_t count = 99;
    EXPECT_EQ(platform::writeAll(pipe.writeEnd, "abc", count).error, EPIPE);
    EXPECT_EQ(count, 0u);
}

TEST(Pipe, NonBlockingEndsReportWouldBlockInsteadOfWaiting) {
    platform::Pipe pipe = openPipe();
    ASSERT_TRUE(platform::setNonBlocking(pipe.readEnd).ok());
    ASSERT_TRUE(platform::setNonBlocking(pipe.writeEnd).ok());
    char byte;
    // An empty non-blocking pipe reports would-block on read instead of waiting.
    EXPECT_TRUE(platform::readSome(pipe.readEnd, std::span(&byte, 1)).wouldBlock);
    const std::string block(64 * 1024, 'w');
    std::size_t written = 0;
    platform::IoResult result;
    do {
        result = platform::writeSome(pipe.writeEnd, block);
        ASSERT_TRUE(result.ok()) << platform::errorText(result.error);
        written += result.bytes;
    } while (!result.wouldBlock && written < (64u << 20));
    EXPECT_TRUE(result.wouldBlock) << "the pipe never filled";
    // The write that would block reports zero bytes.
    EXPECT_EQ(result.bytes, 0u);
    const auto read = platform::readSome(pipe.readEnd, std::span(&byte, 1));
    EXPECT_EQ(read.bytes, 1u);
    EXPECT_EQ(byte, 'w');
}

TEST(Pipe, AReaderThatLeavesDuringAWriteRaisesNoSignal) {
    platform::Pipe pipe = openPipe();
    std::size_t written = 0;
    platform::SysStatus status;
    std::jthread writer([&] {
        // Far more than a pipe holds: the write blocks until the reader leaves, then ends
        // with the bytes it wrote (and the kernel raises SIGPIPE all the same).
        status = platform::writeAll(pipe.writeEnd, std::string(4 << 20, 'w'), written);
    });
    char first;
    // Reading one byte shows that the writer has started. The sleep gives it time to block on the
    // full pipe before the read end closes.
    ASSERT_EQ(platform::readSome(pipe.readEnd, std::span(&first, 1)).bytes, 1u);
    std::this_thread::sleep_for(50ms);
    pipe.readEnd.reset();
    writer.join();
    EXPECT_EQ(status.error, EPIPE);
    // writeAll stops partway, reporting EPIPE with the bytes it managed before the reader left,
    // and the test process survives.
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, std::size_t{4 << 20});
}

}  // namespace

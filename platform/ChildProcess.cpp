#include "platform/ChildProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Pipe.h"
#include "platform/Poll.h"
#include "platform/Process.h"

namespace platform {

namespace {

ChildExit decodeStatus(int status) {
    if (WIFSIGNALED(status)) {
        return {.exitCode = -1, .signal = WTERMSIG(status)};
    }
    return {.exitCode = WEXITSTATUS(status), .signal = 0};
}

// pidfd_open(2), close-on-exec; empty when the kernel cannot give one. Called through
// syscall(2): the C library's header for it lacks C linkage in this release.
Fd openPidfd(int pid) { return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// waitpid without waiting. True when pid is gone: reaped now, or no child of ours any more.
bool reapIfEnded(int pid) {
    for (;;) {
        int status;
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid) {
            return true;
        }
        if (reaped == 0) {
            return false;
        }
        if (errno != EINTR) {
            return true;
        }
    }
}

// Reaps the children whose owners were destroyed before the children ended. One thread
// waits on a pidfd per child (never on "any child": other owners wait for theirs) and on a
// wake event through which new children are handed over.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper reaper;
        return reaper;
    }

    void adopt(int pid) {
        {
            std::lock_guard lock(mutex_);
            handedOver_.push_back(pid);
            if (!wake_.valid()) {
                // Without a wake event there is no thread: sweep at every hand-over instead.
                std::erase_if(handedOver_, reapIfEnded);
                return;
            }
        }
        wake_.signal();
    }

private:
    Reaper() : wake_(WakeEvent::open().value) {
        if (wake_.valid()) {
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
        }
    }

    ~Reaper() {
        thread_.request_stop();
        wake_.signal();
    }

    struct Watched {
        int pid;
        Fd pidfd;
    };

    void run(const std::stop_token& stop) {
        std::vector<Watched> watched;
        std::vector<int> unwatched;  // no pidfd could be opened: swept at every wake-up
        std::vector<PollEntry> entries;
        while (!stop.stop_requested()) {
            entries.assign(1, {.fd = wake_.fd(), .wanted = kPollReadable});
            for (const Watched& child : watched) {
                entries.push_back({.fd = child.pidfd.get(), .wanted = kPollReadable});
            }
            if (!pollDescriptors(entries, kWaitForever).ok()) {
                return;  // only with the process out of memory
            }
            for (std::size_t i = watched.size(); i-- > 0;) {
                if (entries[i + 1].ready != 0 && reapIfEnded(watched[i].pid)) {
                    watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            wake_.drain();
            std::vector<int> arrived;
            {
                std::lock_guard lock(mutex_);
                arrived.swap(handedOver_);
            }
            for (const int pid : arrived) {
                Fd pidfd = openPidfd(pid);
                if (pidfd) {
                    watched.push_back({.pid = pid, .pidfd = std::move(pidfd)});
                } else {
                    unwatched.push_back(pid);
                }
            }
            std::erase_if(unwatched, reapIfEnded);
            // A child that ended before its pidfd was opened has a readable pidfd: the
            // next wait returns at once and reaps it.
        }
    }

    // Guards handedOver_ only; no other lock is taken under it.
    std::mutex mutex_;
    std::vector<int> handedOver_;
    WakeEvent wake_;
    std::jthread thread_;  // last: it stops and is joined before the members it uses go
};

// What the child does between its start and its exec, prepared by the parent. The child
// shares our memory until then, while our other threads go on (see startChild): it makes
// system calls only, through syscall(2) (neither a C library wrapper nor a sanitizer's
// interceptor of one runs), reads what is prepared here and writes nothing of ours but
// errno. It allocates nothing, takes no lock and copies no structure (a copy may call
// memcpy).
struct ChildSteps {
    // The descriptor each standard stream gets (input, output, error); -1: the one it
    // inherits.
    int streams[3] = {-1, -1, -1};
    const char* workingDirectory = nullptr;
    Session session = Session::Inherit;
    ProcessGroup group = ProcessGroup::Inherit;
    // The descriptor limits the process was started with, when it has raised its own.
    bool restoresDescriptorLimits = false;
    struct rlimit64 descriptorLimits {};
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    // The write end of the close-on-exec pipe through which a failed step's errno reaches
    // the parent; an exec that succeeds closes it unwritten.
    int failurePipe = -1;
};

// rt_sigaction(2) and rt_sigprocmask(2) as the kernel takes them: its struct sigaction
// (handler, flags, restorer, mask), all zero for the default disposition, and its signal
// set of 64 bits.
struct KernelSignalAction {
    void* handler = nullptr;  // SIG_DFL
    unsigned long flags = 0;
    void* restorer = nullptr;
    std::uint64_t mask = 0;
};
constexpr KernelSignalAction kDefaultSignalAction{};
constexpr std::uint64_t kNoSignals = 0;

// The code that runs in the child is not instrumented: a sanitizer's bookkeeping in it would
// change the parent's, whose memory it is. clang 14 needs both attributes: the first keeps
// ThreadSanitizer's function entries out, the second the rest.
#if defined(__clang__)
#define GRIDLO_CHILD_CODE                             \
    __attribute__((disable_sanitizer_instrumentation, \
                   no_sanitize("address", "undefined", "coverage", "thread")))
#else
#define GRIDLO_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))
#endif

#if defined(__SANITIZE_THREAD__)
#define GRIDLO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRIDLO_THREAD_SANITIZER 1
#endif
#endif

// A system call in the child: 0, or the errno of its failure.
GRIDLO_CHILD_CODE int childCall(long result) { return result < 0 ? errno : 0; }

// 0, or the errno of the first step that failed; an exec that succeeds does not return.
GRIDLO_CHILD_CODE int runChildSteps(const ChildSteps& steps) {
    // Our handlers are no child's, and one run here would run on our memory: every signal
    // to its default while they are blocked (spawn blocked them), then unblocked.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            (void)::syscall(SYS_rt_sigaction, signal, &kDefaultSignalAction, nullptr,
                            sizeof kNoSignals);
        }
    }
    int error = 0;
    if (steps.session == Session::New) {
        // A session leader leads its group already.
        error = childCall(::syscall(SYS_setsid));
    } else if (steps.group == ProcessGroup::New) {
        error = childCall(::syscall(SYS_setpgid, 0, 0));
    }
    if (error == 0 && steps.restoresDescriptorLimits) {
        error =
            childCall(::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &steps.descriptorLimits, nullptr));
    }
    // Every descriptor a stream gets was made by the parent, under its own limit: a lowered
    // limit cannot keep a stream from the child.
    for (int target = STDIN_FILENO; error == 0 && target <= STDERR_FILENO; ++target) {
        const int fd = steps.streams[target];
        if (fd == target) {
            // Its own number: it only loses close-on-exec, as a copy would.
            error = childCall(::syscall(SYS_fcntl, fd, F_SETFD, 0));
        } else if (fd >= 0) {
            error = childCall(::syscall(SYS_dup3, fd, target, 0));
        }
    }
    if (error == 0 && steps.workingDirectory != nullptr) {
        error = childCall(::syscall(SYS_chdir, steps.workingDirectory));
    }
    if (error != 0) {
        return error;
    }
    // Descriptors opened without close-on-exec (by a library, say) stay ours; the failure
    // pipe stays open until the exec.
    (void)::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kNoSignals, nullptr, sizeof kNoSignals);
    return childCall(::syscall(SYS_execve, steps.path, steps.argv, steps.envp));
}

// The child's whole life before its exec. It ends by itself when a step fails: a return
// would lead into the parent's code after a fork.
GRIDLO_CHILD_CODE int runChild(void* prepared) {
    const ChildSteps& steps = *static_cast<const ChildSteps*>(prepared);
    const int error = runChildSteps(steps);
    (void)::syscall(SYS_write, steps.failurePipe, &error, sizeof error);
    (void)::syscall(SYS_exit_group, 127);
    return 127;
}

// Starts the child, which shares our memory until it has executed its program or ended;
// this thread waits until then (CLONE_VFORK). So a start costs the same whatever the memory
// of the process: fork copies the page tables of all of it, and a child of a server that
// held a few hundred megabytes of request bodies took several times as long to start as
// one of a fresh server. The child runs on a stack of its own, an array in this frame,
// so that nothing it pushes lands on the frames of ours that wait. The child's process id;
// -1 and errno when it could not start.
//
// ThreadSanitizer takes every clone for a fork (and makes every vfork one): its clone
// interceptor resets the runtime's state in the child as after a fork, which in a child
// that shares our memory would be our state. Under it the child is forked.
pid_t startChild(ChildSteps& steps) {
#if defined(GRIDLO_THREAD_SANITIZER)
    const pid_t pid = ::fork();
    if (pid == 0) {
        (void)runChild(&steps);
    }
    return pid;
#else
    // Enough for a few calls; no signal handler runs on it.
    constexpr std::size_t kStackBytes = 16 * 1024;
    alignas(16) unsigned char stack[kStackBytes];
    return ::clone(runChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &steps);
#endif
}

// The descriptor limits the process was started with, as the child restores them; nothing
// when the process has not raised its own.
void setChildDescriptorLimits(ChildSteps& steps) {
    const auto starting = startingDescriptorLimits();
    if (starting) {
        steps.restoresDescriptorLimits = true;
        steps.descriptorLimits = {.rlim_cur = starting->soft, .rlim_max = starting->hard};
    }
}

// /dev/null for the streams that ask for it: close-on-exec, and numbered above the standard
// streams, so that no stream's copy into its place in the child overwrites it.
SysResult<Fd> openNullAboveTheStreams() {
    Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) {
        return {.error = errno};
    }
    if (null.get() > STDERR_FILENO) {
        return {.value = std::move(null)};
    }
    Fd above(::fcntl(null.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!above) {
        return {.error = errno};
    }
    return {.value = std::move(above)};
}

// The errno a child reported through the failure pipe; 0 when the pipe closed unwritten: the
// exec succeeded.
int childFailure(const Fd& failureReadEnd) {
    int error = 0;
    std::size_t got = 0;
    while (got < sizeof error) {
        const IoResult read = readSome(
            failureReadEnd, std::span(reinterpret_cast<char*>(&error) + got, sizeof error - got));
        if (!read.ok() || read.bytes == 0) {
            break;
        }
        got += read.bytes;
    }
    return got == sizeof error ? error : 0;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool isExecutableFile(const std::string& path) {
    const auto status = fileStatus(path);
    return status.ok() && status.value.isRegular && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

SysResult<std::string> findProgram(std::string_view name) {
    if (name.empty()) {
        return {.error = ENOENT};
    }
    if (name.find('/') != std::string_view::npos) {
        return {.value = std::string(name)};
    }
    std::string searchPath = environmentValue("PATH");
    if (searchPath.empty()) {
        searchPath = "/bin:/usr/bin";
    }
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(searchPath.find(':', begin), searchPath.size());
        std::string directory = searchPath.substr(begin, end - begin);
        std::string candidate = (directory.empty() ? "." : directory) + "/";
        candidate += name;
        if (isExecutableFile(candidate)) {
            return {.value = candidate};
        }
        if (end == searchPath.size()) {
            return {.error = ENOENT};
        }
        begin = end + 1;
    }
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

void ChildProcess::release() noexcept {
    const int pid = std::exchange(pid_, -1);
    if (pid > 0 && !reapIfEnded(pid)) {
        try {
            Reaper::instance().adopt(pid);
        } catch (...) {
            // Out of memory: the child is left to be reaped when this process ends.
        }
    }
}

SysResult<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
    const auto path = findProgram(options.program);
    if (!path.ok()) {
        return {.error = path.error};
    }
    std::vector<std::string> argumentTexts{options.program};
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentTexts = options.environment;
    const std::vector<char*> argv = pointersTo(argumentTexts);
    const std::vector<char*> envp = pointersTo(environmentTexts);
    auto failure = openPipe();
    if (!failure.ok()) {
        return {.error = failure.error};
    }

    // Opened here, under our own descriptor limit: the child's may be lower, and with every
    // descriptor below it in use the child could open nothing.
    Fd null;
    ChildSteps steps;
    const ChildStream* streams[] = {&options.input, &options.output, &options.error};
    for (std::size_t i = 0; i < std::size(streams); ++i) {
        switch (streams[i]->kind()) {
            case ChildStream::Kind::Inherit: break;
            case ChildStream::Kind::Descriptor: steps.streams[i] = streams[i]->fd(); break;
            case ChildStream::Kind::Null:
                if (!null) {
                    auto opened = openNullAboveTheStreams();
                    if (!opened.ok()) {
                        return {.error = opened.error};
                    }
                    null = std::move(opened.value);
                }
                steps.streams[i] = null.get();
                break;
        }
    }
    if (!options.workingDirectory.empty()) {
        steps.workingDirectory = options.workingDirectory.c_str();
    }
    steps.session = options.session;
    steps.group = options.group;
    setChildDescriptorLimits(steps);
    steps.path = path.value.c_str();
    steps.argv = argv.data();
    steps.envp = envp.data();
    steps.failurePipe = failure.value.writeEnd.get();

    // Started by hand, not by posix_spawn: that cannot give the child other descriptor
    // limits than ours. No handler of ours may run in the child before it has set every
    // signal to its default: every signal is blocked, but for the two the C library keeps
    // for itself, which it sends only to its own threads by their ids, never to the child.
    sigset_t allSignals;
    sigset_t before;
    sigfillset(&allSignals);
    (void)::pthread_sigmask(SIG_SETMASK, &allSignals, &before);
    const pid_t pid = startChild(steps);
    const int startError = pid < 0 ? errno : 0;
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        return {.error = startError};
    }
    failure.value.writeEnd.reset();
    ChildProcess child(pid);
    if (const int error = childFailure(failure.value.readEnd); error != 0) {
        (void)child.wait();
        return {.error = error};
    }
    return {.value = std::move(child)};
}

SysResult<ChildExit> ChildProcess::wait() {
    const auto reaped = waitWith(0);
    return {.value = reaped.value.value_or(ChildExit{}), .error = reaped.error};
}

SysResult<std::optional<ChildExit>> ChildProcess::tryWait() { return waitWith(WNOHANG); }

SysResult<std::optional<ChildExit>> ChildProcess::waitFor(std::chrono::milliseconds limit,
                                                          const WakeEvent* stop) {
    // Without an exit event the wait looks again this often.
    constexpr std::chrono::milliseconds kLookAgain{10};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const Fd ended = exitEvent();
    for (;;) {
        if (pid_ <= 0) {
            return {.error = ECHILD};
        }
        if (hasEnded()) {
            return tryWait();
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {.value = std::nullopt};
        }
        PollEntry entries[] = {
            {.fd = ended.get(), .wanted = kPollReadable},
            {.fd = stop != nullptr ? stop->fd() : -1, .wanted = kPollReadable},
        };
        const auto ready = pollDescriptors(entries, ended ? left : std::min(left, kLookAgain));
        if (!ready.ok()) {
            return {.error = ready.error};
        }
        if (entries[1].ready != 0) {
            return {.value = std::nullopt};
        }
    }
}

SysStatus ChildProcess::kill() {
    if (pid_ <= 0) {
        return {.error = ESRCH};
    }
    return {.error = ::kill(pid_, SIGKILL) == 0 ? 0 : errno};
}

SysStatus ChildProcess::killGroup() {
    if (pid_ <= 0) {
        return {.error = ESRCH};
    }
    return {.error = ::kill(-pid_, SIGKILL) == 0 ? 0 : errno};
}

Fd ChildProcess::exitEvent() const { return pid_ > 0 ? openPidfd(pid_) : Fd(); }

bool ChildProcess::hasEnded() const {
    if (pid_ <= 0) {
        return false;
    }
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid_;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

SysResult<std::optional<ChildExit>> ChildProcess::waitWith(int options) {
    if (pid_ <= 0) {
        return {.error = ECHILD};
    }
    for (;;) {
        int status;
        const pid_t reaped = ::waitpid(pid_, &status, options);
        if (reaped == pid_) {
            pid_ = -1;
            return {.value = decodeStatus(status)};
        }
        if (reaped == 0) {
            return {.value = std::nullopt};
        }
        if (errno != EINTR) {
            const int error = errno;
            pid_ = -1;  // ECHILD: it is not ours to reap any more
            return {.error = error};
        }
    }
}

}  // namespace platform

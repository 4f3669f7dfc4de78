#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jobs/KrJobMessage.h"

class KrJob;

// The links between names and jobs in the registry (KrCombinedTask, below).
//
// A name and a job are linked through their entries in the registry's names and jobs, which
// stay where they are while they exist (node-based maps), so a link is a pair of pointers:
// linking and unlinking copy and compare no text, and neither side is looked up again to
// reach the other. A job's id is its job's own (a job is linked only while it lives: it
// leaves before it is destroyed); a name lies in the names, which keep it while any job is
// linked with it.
namespace kr::links {

struct Name;
struct Job;
using NameEntry = std::pair<const std::string, Name>;     // an entry of the names
using JobEntry = std::pair<const std::string_view, Job>;  // an entry of the jobs, by id

// A member of a name, with the place of the name in its job's list: the link is cut
// without a search on the job's side, where a request handler has a name for every
// connection.
struct Member {
    JobEntry* job;
    std::list<NameEntry*>::iterator place;
};

struct Name {
    std::string ownerId;  // compared by id: the owner may be gone
    std::string description;
    // The owner and every subscriber, in the order they joined: a handful each.
    std::vector<Member> members;
};

struct Job {
    KrJob* job = nullptr;
    std::list<NameEntry*> names;  // in the order the job joined them
};

}  // namespace kr::links

// The process-wide job registry. It keeps the links between jobs (registration names that
// a job owns, and the jobs subscribed to them) and carries messages to jobs by id through a
// queue that one delivery thread of its own empties, strictly in posting order.
//
// While messages follow each other closely, the delivery thread looks for new ones for a
// short while (kr::HandOverSpin) before it sleeps, so that a message posted soon after the
// last one costs its poster no wake-up; not while the servers' buffer jobs, where the
// connections' notices go on to, are behind (kr::HandOverBacklog).
//
// A post (post) that finds nothing queued and nothing being delivered is delivered at once
// on the posting thread, which spares the delivery thread a wake-up per message at an
// everyday rate; enqueue always leaves the message to the delivery thread.
//
// Delivery only try-locks a job's delivery lock. A busy job keeps its message at the front
// of the queue, holding up every later message until it is free; meanwhile the thread yields
// a few times, then sleeps with a growing pause of at most 1 ms. An idle registry sleeps
// without a time limit.
//
// The registry does not own jobs. A job leaves it before it is destroyed (KrJobInstance);
// messages for ids that are not registered are dropped without a report.
class KrCombinedTask {
public:
    // Messages that may wait in the queue; a post beyond it is refused.
    static constexpr std::size_t kQueueLimit = 100'000;

    struct Counters {
        std::uint64_t delivered = 0;  // onMessage calls, whatever they returned or threw
        std::uint64_t dropped = 0;    // messages whose target was not registered
        std::uint64_t passes = 0;     // rounds of the delivery thread, idle or not
    };

    // The one registry of the process, built on first use.
    static KrCombinedTask& instance();

    // Jobs only ever use instance(); a registry of its own serves tests of shutdown.
    KrCombinedTask() : KrCombinedTask(false) {}
    ~KrCombinedTask();

    KrCombinedTask(const KrCombinedTask&) = delete;
    KrCombinedTask& operator=(const KrCombinedTask&) = delete;

    // Links the job with a fresh registration name, which it owns, and returns the name.
    std::string registerJob(KrJob& job, std::string_view description);

    // Links the job with an existing name. False for an unknown name, and for a name whose
    // owner has left the registry: such a name only lingers for the subscribers still on it.
    bool subscribe(const std::string& name, KrJob& job);

    // The owner dissolves its name: every member loses the link, nobody is told. A
    // subscriber leaves it: when one member is left, that member gets a type-6 message
    // ("kommt später"); when none is left, the name goes. False when the name is unknown or
    // the id is not linked with it.
    bool unsubscribe(const std::string& name, const std::string& id);

    // Takes the id out of every link, in the order the job joined them; each link with one
    // member left sends that member a type-6 message ("kommt später A"). False when the id
    // has no links.
    bool unregister(const std::string& id);

    // Queues a copy of the message for the job with that id. False only when the queue is
    // full.
    bool enqueue(const std::string& targetId, const KrJobMessage& message);

    // As enqueue, but when nothing is queued or being delivered, and the job is free, the
    // message is delivered at once on the calling thread: in posting order still, and
    // without waking the delivery thread, which for a notice that comes every millisecond or
    // so costs more than handling it. Only for a caller that holds no lock a handler may
    // take, and whose job can wait for a short handler (a connection's data notice, whose
    // handler queues it for the server's buffer job).
    bool post(const std::string& targetId, const KrJobMessage& message);

    Counters counters() const;

    // The same as unsubscribe(name, job.id()) and unregister(job.id()), for the job itself:
    // the process-wide registry finds its entry without a look-up.
    bool unsubscribe(const std::string& name, KrJob& job);
    bool unregister(KrJob& job);

private:
    using NameLinks = kr::links::Name;
    using JobLinks = kr::links::Job;
    using NameEntry = kr::links::NameEntry;
    using JobEntry = kr::links::JobEntry;
    using Member = kr::links::Member;

    // Ids and names (23 and 29 bytes) are hashed eight bytes at a time, every byte once (the
    // last eight may overlap the ones before): a few multiplications where the general
    // hash takes about a hundred instructions, for each of a request's seven look-ups.
    // Looked up by a view as well as by a string.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const;
    };
    using JobMap = std::unordered_map<std::string_view, JobLinks, TextHash>;

    // List nodes and entries of jobs_ that links left are kept, up to this many each, for
    // the next links: a request links two jobs with its connection's name and leaves again.
    static constexpr std::size_t kSpareNodes = 64;

    struct Entry {
        std::string targetId;
        KrJobMessage message;
    };

    explicit KrCombinedTask(bool processWide);

    void deliveryLoop();
    // Whether the message was delivered (or dropped) here; false leaves it to enqueue.
    bool deliverHere(const std::string& targetId, const KrJobMessage& message);
    static std::vector<Member>::iterator findMember(std::vector<Member>& members,
                                                    const JobEntry& job);
    // Whether the owner of the name is in the registry: at once when it is the first
    // member, as it is until it leaves.
    bool ownerPresentLocked(const NameLinks& name) const;
    // The job's entry, or null while it has no link.
    JobEntry* entryLocked(KrJob& job);
    // The job's entry, made when it has none.
    JobEntry& addEntryLocked(KrJob& job);
    // Takes the entry out of jobs_, with the job's side of all its links.
    void dropEntryLocked(JobEntry& entry);
    void linkLocked(NameEntry& name, KrJob& job);
    bool unsubscribeLocked(const std::string& name, std::string_view id, JobEntry* job);
    void unregisterLocked(JobEntry& job);
    // Takes the member out of the name; the job leaves jobs_ with its last link.
    void unlinkLocked(NameLinks& name, std::vector<Member>::iterator member);
    // After a member left the name: tells the last one left how, or ends the name.
    void leftLocked(NameEntry& name, std::string_view note);
    void noticeLocked(std::string_view targetId, std::string_view note);

    // Guards the links (names_, jobs_, the spare nodes, and for the process-wide registry
    // the entry each job keeps of itself). Under it only queueMutex_ (to queue a link notice)
    // and a try-lock of a job's delivery lock, which never waits; onMessage runs without it.
    mutable std::mutex mutex_;
    // Hashed: every message, and every request's link, looks them up.
    std::unordered_map<std::string, NameLinks, TextHash, std::equal_to<>> names_;  // by name
    // By job id (the job's own, as above); exactly the ids messages reach.
    JobMap jobs_;
    // Kept from links that ended (kSpareNodes), under mutex_: nodes for the lists of
    // JobLinks::names, and entries for jobs_.
    std::list<NameEntry*> spareNames_;
    std::vector<JobMap::node_type> spareJobs_;
    // Only the process-wide registry (instance) keeps each job's entry in the job, which
    // has room for one; another finds it by the job's id.
    const bool processWide_;

    // Guards the queue, stopping_ and the counters, apart from the links: a post does not
    // wait for a request that links or unlinks a job. Nothing is locked under it.
    mutable std::mutex queueMutex_;
    std::condition_variable wake_;  // the delivery thread waits on it for stopping_ or a message
    bool stopping_ = false;
    // Only the delivery thread takes entries out, so the front entry stays where it is
    // while it looks its target up without this lock (a deque keeps its elements in place).
    std::deque<Entry> queue_;
    // The length of queue_, for the delivery thread to look at without the lock before it
    // sleeps; written under queueMutex_.
    std::atomic<std::size_t> queued_{0};
    Counters counters_;

    // Held by whoever delivers: the delivery thread from the queue's front to the end of its
    // handler, and a post that delivers at once, which only try-locks it and delivers only
    // while the queue is empty. So one message is delivered at a time, strictly in posting
    // order. Taken before mutex_ and queueMutex_, never under them.
    std::mutex turn_;

    std::thread delivery_;  // last: it starts once everything it uses exists
};

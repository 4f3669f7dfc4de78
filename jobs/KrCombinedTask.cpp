#include "jobs/KrCombinedTask.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iterator>

#include "foundation/KrLogStreams.h"
#include "jobs/HandOverSpin.h"
#include "jobs/KrIdGenerator.h"
#include "jobs/KrJob.h"

namespace {

// How the delivery thread waits for a busy job: a few yields keep a short hold-up cheap,
// then sleeps that double up to a millisecond keep a long one from burning a core.
class BusyBackoff {
public:
    static constexpr int kYields = 8;
    static constexpr std::chrono::microseconds kFirstSleep{10};
    static constexpr std::chrono::microseconds kLongestSleep{1000};

    void pause() {
        if (yields_ < kYields) {
            ++yields_;
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(sleep_);
        sleep_ = std::min(sleep_ * 2, kLongestSleep);
    }

    void reset() {
        yields_ = 0;
        sleep_ = kFirstSleep;
    }

private:
    int yields_ = 0;
    std::chrono::microseconds sleep_ = kFirstSleep;
};

void deliver(KrJob& job, const KrJobMessage& message) {
    // The handler's answer does not matter, and what it throws must not end the delivery
    // thread: the message counts as delivered.
    try {
        (void)job.onMessage(message);
    } catch (const std::exception& e) {
        KrLogStreams::stream(1) << "message handler of " << job.id() << " threw: " << e.what()
                                << '\n';
    } catch (...) {
        KrLogStreams::stream(1) << "message handler of " << job.id() << " threw\n";
    }
}

}  // namespace

std::size_t KrCombinedTask::TextHash::operator()(std::string_view text) const {
    constexpr std::uint64_t kFactor = 0x9E3779B97F4A7C15;
    const std::size_t size = text.size();
    if (size < sizeof(std::uint64_t)) {
        return std::hash<std::string_view>{}(text);
    }
    const auto mix = [](std::uint64_t hash, const char* bytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        hash = (hash ^ word) * kFactor;
        return hash ^ (hash >> 29);
    };
    std::uint64_t hash = size * kFactor;
    const char* const data = text.data();
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < size; at += sizeof(std::uint64_t)) {
        hash = mix(hash, data + at);
    }
    return mix(hash, data + size - sizeof(std::uint64_t));
}

KrCombinedTask& KrCombinedTask::instance() {
    static KrCombinedTask registry(true);
    return registry;
}

KrCombinedTask::KrCombinedTask(bool processWide)
    : processWide_(processWide), delivery_([this] { deliveryLoop(); }) {
    spareJobs_.reserve(kSpareNodes);
}

KrCombinedTask::~KrCombinedTask() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    // Woken without the lock held, so the thread can take it, see the flag and end.
    wake_.notify_all();
    delivery_.join();
}

std::string KrCombinedTask::registerJob(KrJob& job, std::string_view description) {
    // Made before the lock: the generator has a lock of its own.
    std::string name = KrIdGenerator::registrationNames().makeUniqueJobId();
    std::lock_guard lock(mutex_);
    NameEntry& entry = *names_.try_emplace(name).first;
    entry.second.ownerId = job.id();
    entry.second.description = description;
    linkLocked(entry, job);
    return name;
}

bool KrCombinedTask::subscribe(const std::string& name, KrJob& job) {
    std::lock_guard lock(mutex_);
    const auto found = names_.find(name);
    if (found == names_.end() || !ownerPresentLocked(found->second)) {
        return false;
    }
    linkLocked(*found, job);
    return true;
}

bool KrCombinedTask::unsubscribe(const std::string& name, const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto job = jobs_.find(id);
    return unsubscribeLocked(name, id, job != jobs_.end() ? &*job : nullptr);
}

bool KrCombinedTask::unsubscribe(const std::string& name, KrJob& job) {
    std::lock_guard lock(mutex_);
    return unsubscribeLocked(name, job.id(), entryLocked(job));
}

bool KrCombinedTask::unsubscribeLocked(const std::string& name, std::string_view id,
                                       JobEntry* job) {
    const auto found = names_.find(name);
    if (found == names_.end()) {
        return false;
    }
    NameLinks& links = found->second;
    if (links.ownerId == id) {
        while (!links.members.empty()) {
            unlinkLocked(links, links.members.end() - 1);
        }
        names_.erase(found);
        return true;
    }
    if (job == nullptr) {
        return false;
    }
    const auto member = findMember(links.members, *job);
    if (member == links.members.end()) {
        return false;
    }
    unlinkLocked(links, member);
    leftLocked(*found, KrJobMessage::kPartnerUnsubscribedNote);
    return true;
}

bool KrCombinedTask::unregister(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto job = jobs_.find(id);
    if (job == jobs_.end()) {
        return false;
    }
    unregisterLocked(*job);
    return true;
}

bool KrCombinedTask::unregister(KrJob& job) {
    std::lock_guard lock(mutex_);
    JobEntry* const entry = entryLocked(job);
    if (entry == nullptr) {
        return false;
    }
    unregisterLocked(*entry);
    return true;
}

void KrCombinedTask::unregisterLocked(JobEntry& job) {
    // The job's own side of its links goes with its entry, at the end.
    for (NameEntry* name : job.second.names) {
        std::vector<Member>& members = name->second.members;
        members.erase(findMember(members, job));
        leftLocked(*name, KrJobMessage::kPartnerUnregisteredNote);
    }
    dropEntryLocked(job);
}

bool KrCombinedTask::enqueue(const std::string& targetId, const KrJobMessage& message) {
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.size() >= kQueueLimit) {
            return false;
        }
        queue_.push_back(Entry{targetId, message});
        queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    wake_.notify_one();
    return true;
}

bool KrCombinedTask::post(const std::string& targetId, const KrJobMessage& message) {
    return deliverHere(targetId, message) || enqueue(targetId, message);
}

bool KrCombinedTask::deliverHere(const std::string& targetId, const KrJobMessage& message) {
    // Cheap refusals first: a busy registry gains nothing from a poster that waits.
    if (queued_.load(std::memory_order_relaxed) != 0) {
        return false;
    }
    std::unique_lock turn(turn_, std::try_to_lock);
    if (!turn.owns_lock()) {
        return false;
    }
    KrJob* job = nullptr;
    {
        std::lock_guard links(mutex_);
        const auto target = jobs_.find(targetId);
        if (target != jobs_.end()) {
            job = target->second.job;
            if (!job->deliveryLock().try_lock()) {
                return false;  // busy: queued, and the delivery thread waits for it
            }
        }
    }
    {
        // Holding the turn, nothing is being delivered; with the queue empty, nothing was
        // posted before this message that has not been delivered yet. Counted in the same
        // step.
        std::lock_guard queueLock(queueMutex_);
        if (stopping_ || !queue_.empty()) {
            if (job != nullptr) {
                job->deliveryLock().unlock();
            }
            return false;
        }
        ++(job != nullptr ? counters_.delivered : counters_.dropped);
    }
    if (job != nullptr) {
        deliver(*job, message);
        job->deliveryLock().unlock();
    }
    return true;
}

KrCombinedTask::Counters KrCombinedTask::counters() const {
    std::lock_guard lock(queueMutex_);
    return counters_;
}

std::vector<KrCombinedTask::Member>::iterator KrCombinedTask::findMember(
    std::vector<Member>& members, const JobEntry& job) {
    return std::find_if(members.begin(), members.end(),
                        [&job](const Member& member) { return member.job == &job; });
}

bool KrCombinedTask::ownerPresentLocked(const NameLinks& name) const {
    // A member is in jobs_; the first one is the owner unless the owner has left.
    if (!name.members.empty() && name.members.front().job->first == name.ownerId) {
        return true;
    }
    return jobs_.contains(name.ownerId);
}

KrCombinedTask::JobEntry* KrCombinedTask::entryLocked(KrJob& job) {
    if (processWide_) {
        return job.registryEntry_;
    }
    const auto found = jobs_.find(job.id());
    return found != jobs_.end() ? &*found : nullptr;
}

KrCombinedTask::JobEntry& KrCombinedTask::addEntryLocked(KrJob& job) {
    if (JobEntry* const entry = entryLocked(job)) {
        return *entry;
    }
    JobMap::iterator added;
    if (spareJobs_.empty()) {
        added = jobs_.try_emplace(job.id()).first;
    } else {
        JobMap::node_type node = std::move(spareJobs_.back());
        spareJobs_.pop_back();
        node.key() = job.id();
        added = jobs_.insert(std::move(node)).position;
    }
    added->second.job = &job;
    if (processWide_) {
        job.registryEntry_ = &*added;
    }
    return *added;
}

void KrCombinedTask::dropEntryLocked(JobEntry& entry) {
    // As many of its list's nodes as the spare list has room for: a handler that goes with a
    // name for each of thousands of connections leaves no more than that behind.
    std::list<NameEntry*>& names = entry.second.names;
    if (const std::size_t room = kSpareNodes - std::min(spareNames_.size(), kSpareNodes)) {
        auto last = names.begin();
        std::advance(last, std::min(room, names.size()));
        spareNames_.splice(spareNames_.end(), names, names.begin(), last);
    }
    if (processWide_) {
        entry.second.job->registryEntry_ = nullptr;
    }
    // A view of the job's own id, which outlives the entry.
    const std::string_view id = entry.first;
    if (spareJobs_.size() < kSpareNodes) {
        spareJobs_.push_back(jobs_.extract(id));
        spareJobs_.back().mapped().names.clear();  // nodes the spare list had no room for
    } else {
        jobs_.erase(id);
    }
}

void KrCombinedTask::linkLocked(NameEntry& name, KrJob& job) {
    job.linked_.store(true, std::memory_order_release);
    JobEntry& entry = addEntryLocked(job);
    std::vector<Member>& members = name.second.members;
    if (findMember(members, entry) != members.end()) {
        return;  // linked already
    }
    std::list<NameEntry*>& names = entry.second.names;
    if (spareNames_.empty()) {
        names.push_back(&name);
    } else {
        names.splice(names.end(), spareNames_, spareNames_.begin());
        names.back() = &name;
    }
    members.push_back(Member{&entry, std::prev(names.end())});
}

void KrCombinedTask::unlinkLocked(NameLinks& name, std::vector<Member>::iterator member) {
    JobEntry& entry = *member->job;
    std::list<NameEntry*>& names = entry.second.names;
    if (spareNames_.size() < kSpareNodes) {
        spareNames_.splice(spareNames_.end(), names, member->place);
    } else {
        names.erase(member->place);
    }
    name.members.erase(member);
    if (names.empty()) {
        dropEntryLocked(entry);
    }
}

void KrCombinedTask::leftLocked(NameEntry& name, std::string_view note) {
    const std::vector<Member>& members = name.second.members;
    if (members.size() == 1) {
        noticeLocked(members.front().job->first, note);
    } else if (members.empty()) {
        names_.erase(names_.find(name.first));
    }
}

void KrCombinedTask::noticeLocked(std::string_view targetId, std::string_view note) {
    // Link notices are never refused: the queue limit is for posts from outside.
    KrJobMessage message;
    message.type = KrJobMessage::kPartnerLeft;
    message.text = targetId;
    message.note = note;
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(Entry{std::string(targetId), std::move(message)});
        queued_.store(queue_.size(), std::memory_order_relaxed);
    }
    wake_.notify_one();
}

void KrCombinedTask::deliveryLoop() {
    BusyBackoff backoff;
    // Most messages are a connection's notice for its server's buffer job.
    kr::HandOverSpin handOver(&kr::HandOverBacklog::process());
    for (;;) {
        const Entry* front = nullptr;
        {
            std::unique_lock queueLock(queueMutex_);
            bool slept = false;
            if (queue_.empty() && !stopping_) {
                queueLock.unlock();
                slept =
                    !handOver.spin([this] { return queued_.load(std::memory_order_relaxed) != 0; });
                queueLock.lock();
            }
            wake_.wait(queueLock, [this] { return stopping_ || !queue_.empty(); });
            if (slept) {
                handOver.woke();
            }
            ++counters_.passes;
            if (stopping_) {
                return;
            }
        }
        // A post delivering at once holds it for the length of one handler.
        std::unique_lock turn(turn_);
        {
            std::lock_guard queueLock(queueMutex_);
            if (stopping_) {
                return;
            }
            front = &queue_.front();
        }
        KrJob* job = nullptr;
        bool busy = false;
        {
            std::lock_guard links(mutex_);
            const auto target = jobs_.find(front->targetId);
            if (target != jobs_.end()) {
                job = target->second.job;
                // Looked up and locked in one step under mutex_: a job that leaves the
                // registry afterwards finds this delivery holding its lock and waits for it.
                busy = !job->deliveryLock().try_lock();
            }
        }
        if (busy) {
            turn.unlock();
            backoff.pause();  // the busy job's message stays in front
            continue;
        }
        Entry entry;
        {
            std::lock_guard queueLock(queueMutex_);
            if (stopping_) {  // set meanwhile: nothing more is delivered
                if (job != nullptr) {
                    job->deliveryLock().unlock();
                }
                return;
            }
            entry = std::move(queue_.front());
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
            ++(job != nullptr ? counters_.delivered : counters_.dropped);
        }
        if (job == nullptr) {
            continue;
        }
        backoff.reset();
        deliver(*job, entry.message);
        job->deliveryLock().unlock();
    }
}

/*
 * Serves a server's notices that data has arrived on its connections, either on the thread that
 * received the notice (kr::ServeHere) or through a buffer job that is started at the first notice
 * queued. Under bufferMutex_, the queue, bufferServes_ and servingHere_ make sure one connection's
 * notices are served by one thread at a time, and in order. Each notice runs receive, then lets
 * the connection close if its peer has finished. endBufferJob stops the job and waits out any
 * notice being served here. Destruction also reports the server's removal.
 */
#include "net/KrTransceiverServer.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/Diagnostics.h"
#include "foundation/KrLogStreams.h"
#include "jobs/HandOverSpin.h"
#include "net/KrServerDescription.h"
#include "net/KrTransceiver.h"
#include "net/KrTransceiverConnection.h"
#include "net/KrTransceiverMessage.h"
#include "net/ServeHere.h"

namespace {

// The server whose notice the thread serves where it was received, if any.
thread_local const KrTransceiverServer* servedHereNow = nullptr;

}  // namespace

KrTransceiverServer::KrTransceiverServer(const KrServerSetup& setup,
                                         std::string_view registrationPrefix)
    : KrJobWithTimeout(setup.timeoutMicroseconds),
      name_(setup.name),
      secondText_(setup.secondText),
      linkName_(setup.linkName),
      typeName_(setup.typeName),
      description_(setup.description),
      callback_(setup.callback),
      scheduler_(*setup.scheduler),
      serverRole_(setup.description == nullptr || setup.description->serverRole()),
      hub_(setup.hub) {
    // The server is registered under the prefix followed by its name.
    registerJob(std::string(registrationPrefix) + name_);
}

KrTransceiverServer::~KrTransceiverServer() {
    // The buffer job is ended before the removal is reported, so no notice is served after that
    // report. A throwing callback is caught, because the destructor must not throw.
    endBufferJob();
    KrServerCallback_t event;
    event.state = KrServerCallback_t::kServerRemoved;
    event.values["ID"] = id();
    event.values["roll"] = serverRole_ ? "server" : "client";
    try {
        report(event);
    } catch (...) {
        KrLogStreams::stream(1) << "the status callback threw for a removed server\n";
    }
}

bool KrTransceiverServer::onMessage(const KrJobMessage& /*message*/) { return true; }

bool KrTransceiverServer::checkTimeout() {
    // A server in the server role never times out; only the client role uses the inherited
    // timeout.
    return serverRole_ ? false : KrJobWithTimeout::checkTimeout();
}

void KrTransceiverServer::receive(const std::string& /*connectionName*/,
                                  const std::string& /*serverName*/) {}

bool KrTransceiverServer::handle(const std::string& /*connectionName*/,
                                 const std::shared_ptr<KrTransceiverMessage>& message) {
    if (message) {
        unsubscribe(message->connectionName());
    }
    return false;
}

void KrTransceiverServer::stop() { kr::outLine("KrTransceiverServer::stop()"); }

bool KrTransceiverServer::attachHub(KrTransceiver* hub) {
    std::lock_guard lock(deliveryLock());
    KrTransceiver* none = nullptr;
    // Attaching succeeds only while no hub is attached, so a second hub is refused.
    return hub_.compare_exchange_strong(none, hub);
}

void KrTransceiverServer::detachHub(KrTransceiver* hub) {
    std::lock_guard lock(deliveryLock());
    // The hub is cleared only if it is the one attached; a call naming another hub changes
    // nothing.
    hub_.compare_exchange_strong(hub, nullptr);
}

void KrTransceiverServer::bufferIn(const std::string& /*connectionName*/) {
    bufferWake_.notify_all();
}

void KrTransceiverServer::pushBuffer(const std::string& connectionName,
                                     const std::string& serverName) {
    {
        std::lock_guard lock(bufferMutex_);
        // Once the buffer job has ended, new notices are dropped.
        if (bufferEnded_) {
            return;
        }
        // Served where it was received unless the buffer job holds a notice of the same
        // connection, which it serves one at a time and in their order: a program that runs
        // there for one connection keeps nobody else waiting.
        if (!servingHere_ && servesWhereReceived() && !holdsLocked(connectionName)) {
            // When open gives no kr::ServeHere, the notice is queued like any other.
            if (kr::ServeHere* here = kr::ServeHere::open()) {
                servingHere_ = true;
                servedHere_ = connectionName;
                here->leave(*this, connectionName, serverName);
                return;
            }
        }
        bufferQueue_.emplace_back(connectionName, serverName);
        // Each count added here is matched by a taken in bufferLoop, or in endBufferJob for
        // notices that are never served.
        kr::HandOverBacklog::process().queued();
        busy_ = true;
        // A job id of 0 means no buffer job exists yet. The stop callback clears bufferRun_ and
        // wakes the loop so that it returns.
        if (bufferJob_ == 0) {
            bufferRun_ = true;
            bufferJob_ = kr::submitLoopJob(
                scheduler_, "KrTransceiverServer_bufferprocess" + id(), [this] { bufferLoop(); },
                [this] {
                    {
                        std::lock_guard stopLock(bufferMutex_);
                        bufferRun_ = false;
                    }
                    bufferWake_.notify_all();
                });
        }
    }
    bufferWake_.notify_all();
}

// The caller holds bufferMutex_. Returns true when the buffer job is serving a notice of this
// connection or has one queued, so a new notice must wait behind it.
bool KrTransceiverServer::holdsLocked(const std::string& connectionName) const {
    return bufferServes_ == connectionName || std::any_of(bufferQueue_.begin(), bufferQueue_.end(),
                                                          [&connectionName](const auto& queued) {
                                                              return queued.first == connectionName;
                                                          });
}

// Skips the notices of the connection being served here, so that no two threads serve one
// connection at once. For example, with queue [A, B] and A served here, B comes next. Returns
// end() when every queued notice is A's.
std::deque<std::pair<std::string, std::string>>::iterator
KrTransceiverServer::nextServableLocked() {
    if (!servingHere_) {
        return bufferQueue_.begin();
    }
    return std::find_if(bufferQueue_.begin(), bufferQueue_.end(),
                        [this](const auto& queued) { return queued.first != servedHere_; });
}

void KrTransceiverServer::bufferLoop() {
    kr::HandOverSpin handOver;
    const auto ready = [this] { return !bufferRun_ || nextServableLocked() != bufferQueue_.end(); };
    std::unique_lock lock(bufferMutex_);
    for (;;) {
        bool slept = false;
        if (bufferQueue_.empty() && bufferRun_) {
            lock.unlock();
            // Out of work: the access-log lines of what was done go out now, together.
            kr::flushOutLines();
            // Before sleeping, the loop spins while busy_ says more work is coming; slept records
            // that the spin gave up.
            slept = !handOver.spin([this] { return busy_.load(std::memory_order_relaxed); });
            lock.lock();
        }
        if (!ready()) {
            bufferAsleep_ = true;
            bufferWake_.wait(lock, ready);
            bufferAsleep_ = false;
        }
        if (slept) {
            handOver.woke();
        }
        if (!bufferRun_) {
            return;
        }
        const auto next = nextServableLocked();
        // The pair is moved out before its element is erased.
        const auto [connectionName, serverName] = std::move(*next);
        bufferQueue_.erase(next);
        kr::HandOverBacklog::process().taken();
        if (bufferQueue_.empty()) {
            busy_ = false;
        }
        // Set while the lock is released, so that pushBuffer's holdsLocked sees this connection as
        // being served and queues behind it instead of serving it here.
        bufferServes_ = connectionName;
        lock.unlock();
        serveNotice(connectionName, serverName);
        lock.lock();
        bufferServes_.clear();
    }
}

void KrTransceiverServer::serveLeftHere(const std::string& connectionName,
                                        const std::string& serverName) {
    bool serve;
    {
        std::lock_guard lock(bufferMutex_);
        serve = !bufferEnded_;  // shut down meanwhile: the notice goes as the queued ones do
    }
    if (serve) {
        // While the notice runs, servedHereNow marks this thread, so servingWhereReceived answers
        // true inside it.
        servedHereNow = this;
        serveNotice(connectionName, serverName);
        servedHereNow = nullptr;
    }
    bool waited;
    {
        std::lock_guard lock(bufferMutex_);
        // Clearing servingHere_ lets nextServableLocked return the queue front again, and lets
        // endBufferJob's wait finish.
        servingHere_ = false;
        servedHere_.clear();
        // Only a queued notice or the end waits for this one: a sleeping buffer job woken
        // for nothing would cost what serving here saved.
        waited = !bufferQueue_.empty() || bufferEnded_;
    }
    if (waited) {
        bufferWake_.notify_all();
    }
}

bool KrTransceiverServer::servingWhereReceived() const { return servedHereNow == this; }

bool KrTransceiverServer::handsWritesOver() const {
    return busy() || (servingWhereReceived() && kr::ServeHere::sendJobWrites());
}

void KrTransceiverServer::serveNotice(const std::string& connectionName,
                                      const std::string& serverName) {
    const auto started = std::chrono::steady_clock::now();
    // The server's timeout restarts with each notice it serves.
    restartTimeout();
    // A failing layer loses this notice, not the server.
    try {
        receive(connectionName, serverName);
    } catch (const std::exception& e) {
        KrLogStreams::stream(1) << "receive of " << id() << " threw: " << e.what() << '\n';
    } catch (...) {
        KrLogStreams::stream(1) << "receive of " << id() << " threw\n";
    }
    // Runs even when receive threw, so a finished peer's connection can still close.
    closeIfPeerFinished(connectionName);
    kr::HandOverBacklog::process().served(std::chrono::steady_clock::now() - started);
}

void KrTransceiverServer::closeIfPeerFinished(const std::string& connectionName) const {
    KrTransceiver* owner = hub();
    // With no hub, there is no connection to look up.
    if (owner == nullptr) {
        return;
    }
    if (const auto connection = owner->findConnection(connectionName)) {
        connection->closeIfInputFinished();
    }
}

void KrTransceiverServer::shutdown() {
    endTransport();
    endBufferJob();
}

void KrTransceiverServer::endBufferJob() {
    KrRarediScheduler2::JobId job;
    {
        std::lock_guard lock(bufferMutex_);
        bufferEnded_ = true;
        bufferRun_ = false;
        // The id is swapped for 0, so a later call finds no job to end and pushBuffer starts none.
        job = std::exchange(bufferJob_, 0);
        // Never taken now: out of the count, so that it does not keep the other stages
        // from looking.
        kr::HandOverBacklog::process().taken(bufferQueue_.size());
        bufferQueue_.clear();
    }
    bufferWake_.notify_all();
    kr::waitForJob(scheduler_, job);
    // A notice being served where it was received is over before the layer may go.
    std::unique_lock lock(bufferMutex_);
    // Waits until no notice is being served here, except when the caller is that notice's own
    // thread, which would otherwise wait for itself. serveLeftHere sends the wake-up once
    // bufferEnded_ is set.
    bufferWake_.wait(lock, [this] { return !servingHere_ || servingWhereReceived(); });
}

KrRarediScheduler2::JobId KrTransceiverServer::bufferJobId() const {
    std::lock_guard lock(bufferMutex_);
    return bufferJob_;
}

void KrTransceiverServer::report(KrServerCallback_t& event) const {
    // The callback's result is discarded; only the call matters.
    if (callback_) {
        (void)callback_(event);
    }
}

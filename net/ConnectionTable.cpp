/*
 * Keeps each served connection in several maps that change together under one exclusive lock: by
 * token with its socket and descriptor reservation, by id for look-ups, under its deadline for
 * housekeeping, and in the room order of those that may be evicted. Admission and file opening
 * draw from one descriptor budget; at the limit the room order names a connection whose
 * reservation moves straight to the claimant. Every change of the id map raises a version number
 * that lets find answer repeated look-ups from a per-thread cache. Deadline requests from hot
 * threads queue under a separate small lock and are filed later under the main one.
 */
#include "net/ConnectionTable.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

#include "net/KrTransceiverConnection.h"

namespace kr {

namespace {

// Every change of a table's connections takes a new number from here, so that a number seen
// once stands for one state of one table.
std::atomic<std::uint64_t> tableVersions{0};

}  // namespace

// A limit of 0 becomes a budget of 1, so at least one descriptor can ever be held.
ConnectionTable::ConnectionTable(std::size_t limit)
    : descriptors_(ByteBudget::make(std::max<std::size_t>(limit, 1))) {}

ConnectionTable::Admission ConnectionTable::add(
    std::shared_ptr<KrSocketIPvx> socket, std::shared_ptr<KrTransceiverConnection> connection) {
    Admission admission;
    std::lock_guard lock(mutex_);
    // A refused admission keeps token kNoToken; lastToken_ starts at kNoToken and is
    // pre-incremented, so the first token handed out is 1.
    if (closed_ || tokens_.contains(connection->id())) {
        return admission;
    }
    ByteBudget::Reservation descriptor = claimLocked(admission);
    if (!descriptor) {
        return admission;
    }
    admission.token = ++lastToken_;
    tokens_[connection->id()] = admission.token;
    fileLocked(*connection);
    connection->enterRoomOrder(roomOrder_);
    connections_[connection->id()] = connection;
    sockets_[admission.token] =
        Served{Entry{std::move(socket), std::move(connection)}, std::move(descriptor)};
    // Needed after connections_ changed: without it a thread's cached find could miss the new
    // connection.
    changedLocked();
    return admission;
}

ConnectionTable::Claim ConnectionTable::reserveDescriptor() {
    Claim claim;
    // Below the limit a file costs no lock of the table.
    claim.descriptor = descriptors_->reserve(1);
    if (claim.descriptor) {
        return claim;
    }
    std::lock_guard lock(mutex_);
    // After close no connection is evicted for a file, so the claim stays empty.
    if (!closed_) {
        claim.descriptor = claimLocked(claim);
    }
    return claim;
}

ByteBudget::Reservation ConnectionTable::claimLocked(AtLimit& limit) {
    ByteBudget::Reservation descriptor = descriptors_->reserve(1);
    if (descriptor) {
        return descriptor;
    }
    limit.atLimit = true;
    // The evicted connection's reservation is moved into descriptor rather than released to the
    // budget, so no concurrent lock-free reserve can take it before the caller; descriptor stays
    // empty when nothing was taken.
    limit.madeRoom = takeLocked(connectionToMakeRoomLocked(), &descriptor);
    return descriptor;
}

std::string ConnectionTable::connectionToMakeRoomLocked() {
    const KrTransceiverConnection* chosen = roomOrder_->choose();
    return chosen != nullptr ? chosen->id() : std::string();
}

ConnectionTable::Entry ConnectionTable::take(const std::string& connectionId) {
    std::lock_guard lock(mutex_);
    return takeLocked(connectionId);
}

ConnectionTable::Entry ConnectionTable::takeLocked(const std::string& connectionId,
                                                   ByteBudget::Reservation* descriptor) {
    Entry entry;
    const auto token = tokens_.find(connectionId);
    if (token == tokens_.end()) {
        return entry;
    }
    // found is not checked: tokens_ and sockets_ gain and lose a connection together, so a token
    // in tokens_ always has its entry here.
    const auto found = sockets_.find(token->second);
    entry = std::move(found->second.entry);
    if (descriptor != nullptr) {
        *descriptor = std::move(found->second.descriptor);
    }
    roomOrder_->withdraw(*entry.connection);
    // With no descriptor pointer given, the reservation is destroyed with the erased entry and
    // returns to the budget.
    sockets_.erase(found);
    tokens_.erase(token);
    connections_.erase(connectionId);
    changedLocked();
    forgetDeadlineLocked(connectionId);
    return entry;
}

std::vector<ConnectionTable::Entry> ConnectionTable::close() {
    std::vector<Entry> entries;
    std::lock_guard lock(mutex_);
    // connections_ and the deadlines stay, and the version is not raised, so find keeps answering
    // by id; the reservations return to the budget as sockets_ is cleared.
    closed_ = true;
    entries.reserve(sockets_.size());
    for (auto& [token, served] : sockets_) {
        entries.push_back(std::move(served.entry));
    }
    sockets_.clear();
    tokens_.clear();
    return entries;
}

ConnectionTable::Connections ConnectionTable::dropAll() {
    Connections connections;
    std::lock_guard lock(mutex_);
    for (const auto& [id, connection] : connections_) {
        roomOrder_->withdraw(*connection);
    }
    // Swapped out so the connections are destroyed by the caller, not under this lock.
    connections.swap(connections_);
    changedLocked();
    deadlineOf_.clear();
    deadlines_.clear();
    return connections;
}

ConnectionTable::Entry ConnectionTable::entry(Token token) const {
    std::shared_lock lock(mutex_);
    const auto found = sockets_.find(token);
    return found != sockets_.end() ? found->second.entry : Entry{};
}

std::shared_ptr<KrTransceiverConnection> ConnectionTable::find(
    const std::string& connectionId) const {
    struct LastFound {
        const ConnectionTable* table = nullptr;
        std::uint64_t version = 0;
        std::string id;
        std::weak_ptr<KrTransceiverConnection> connection;
    };
    // Cached per thread and keyed by table, version and id; the weak_ptr keeps the cache from
    // holding a connection alive, and a cached miss never locks, so misses always fall through to
    // the map.
    thread_local LastFound last;
    if (last.table == this && last.version == version_.load(std::memory_order_acquire) &&
        last.id == connectionId) {
        if (auto connection = last.connection.lock()) {
            return connection;
        }
    }
    std::shared_lock lock(mutex_);
    const auto found = connections_.find(connectionId);
    auto connection = found != connections_.end() ? found->second : nullptr;
    last.table = this;
    // Read under the shared lock, so no change can slip between the look-up and the version it is
    // cached under.
    last.version = version_.load(std::memory_order_relaxed);
    last.id = connectionId;
    last.connection = connection;
    return connection;
}

std::size_t ConnectionTable::size() const {
    std::shared_lock lock(mutex_);
    // Still counts connections after close, until dropAll or unlist removes them.
    return connections_.size();
}

void ConnectionTable::changedLocked() {
    // Versions come from one process-wide counter: if tableVersions is 41, this table gets 42 and
    // the next change of any table gets 43, so a cached version never matches another table or an
    // older state.
    version_.store(tableVersions.fetch_add(1) + 1, std::memory_order_release);
}

// ---- deadlines ------------------------------------------------------------------------

ConnectionTable::Deadlines::iterator ConnectionTable::fileLocked(
    const KrTransceiverConnection& connection) {
    // Forgotten first so an id has at most one filing; the multimap allows equal deadlines.
    forgetDeadlineLocked(connection.id());
    const auto filed = deadlines_.emplace(connection.dueTime(), connection.id());
    deadlineOf_[connection.id()] = filed;
    return filed;
}

void ConnectionTable::forgetDeadlineLocked(const std::string& connectionId) {
    if (const auto filed = deadlineOf_.find(connectionId); filed != deadlineOf_.end()) {
        deadlines_.erase(filed->second);
        deadlineOf_.erase(filed);
    }
}

void ConnectionTable::fileEarlierDeadlineSoon(const KrTransceiverConnection& connection) {
    std::lock_guard lock(askedMutex_);
    askedToFile_.push_back(connection.id());
}

void ConnectionTable::fileAskedDeadlines() {
    {
        // Checked under askedMutex_ alone so that an empty list costs no exclusive lock; it is
        // released before mutex_ is taken, keeping the order mutex_ then askedMutex_.
        std::lock_guard asked(askedMutex_);
        if (askedToFile_.empty()) {
            return;
        }
    }
    std::lock_guard lock(mutex_);
    fileAskedDeadlinesLocked();
}

void ConnectionTable::fileAskedDeadlinesLocked() {
    std::vector<std::string> asked;
    {
        std::lock_guard lock(askedMutex_);
        asked.swap(askedToFile_);
    }
    for (const std::string& id : asked) {
        const auto found = connections_.find(id);
        // Ids taken out or unlisted since they asked are skipped.
        if (found == connections_.end()) {
            continue;
        }
        KrTransceiverConnection& connection = *found->second;
        // Marked first: a deadline that moves earlier from here on asks anew.
        connection.filed();
        const auto filed = deadlineOf_.find(id);
        if (filed != deadlineOf_.end() && connection.dueTime() < filed->second->first) {
            fileLocked(connection);
        }
    }
}

void ConnectionTable::fileEarlierDeadline(const KrTransceiverConnection& connection) {
    std::lock_guard lock(mutex_);
    const auto filed = deadlineOf_.find(connection.id());
    if (filed != deadlineOf_.end() && connection.dueTime() < filed->second->first) {
        fileLocked(connection);
    }
}

std::vector<std::shared_ptr<KrTransceiverConnection>> ConnectionTable::due(std::int64_t now) const {
    std::vector<std::shared_ptr<KrTransceiverConnection>> due;
    std::shared_lock lock(mutex_);
    // deadlines_ is sorted ascending, so the scan stops at the first later one: filings at 100,
    // 250 and 400 with now 250 yield the first two.
    for (auto filed = deadlines_.begin(); filed != deadlines_.end() && filed->first <= now;
         ++filed) {
        if (const auto found = connections_.find(filed->second); found != connections_.end()) {
            due.push_back(found->second);
        }
    }
    return due;
}

void ConnectionTable::refile(const KrTransceiverConnection& connection) {
    std::lock_guard lock(mutex_);
    // A connection that was unlisted or taken out has no filing and is not filed again.
    if (deadlineOf_.contains(connection.id())) {
        fileLocked(connection);
    }
}

void ConnectionTable::unlist(const std::string& connectionId) {
    std::lock_guard lock(mutex_);
    if (const auto found = connections_.find(connectionId); found != connections_.end()) {
        roomOrder_->withdraw(*found->second);
    }
    // tokens_ and sockets_ are left alone, so entry(token) still returns the socket and a later
    // take by this id still finds it.
    connections_.erase(connectionId);
    changedLocked();
    forgetDeadlineLocked(connectionId);
}

}  // namespace kr

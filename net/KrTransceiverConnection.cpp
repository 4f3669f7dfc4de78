#include "net/KrTransceiverConnection.h"

#include <chrono>
#include <string_view>

#include "jobs/KrCombinedTask.h"
#include "net/KrSocketIPvx.h"
#include "net/KrTransceiver.h"
#include "platform/Clock.h"

KrTransceiverConnection::KrTransceiverConnection(KrTransceiver* hub, std::string target,
                                                 std::string secondName, PeerMap peers,
                                                 ExpiryCallback expiry,
                                                 std::uint64_t timeoutMicroseconds,
                                                 kr::HeadEndScan headEnd)
    : KrJobWithTimeout(timeoutMicroseconds),
      hub_(hub),
      target_(std::move(target)),
      secondName_(std::move(secondName)),
      peers_(std::make_shared<const PeerMap>(std::move(peers))),
      expiry_(std::move(expiry)),
      headTimeLimit_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(
              hub != nullptr ? hub->timing().headTimeLimit : KrTransceiverTiming::kHeadTimeLimit)
              .count()),
      input_(headEnd, servingReasons_),
      output_(hub, servingReasons_) {}

void KrTransceiverConnection::reset() { unsubscribeLast(""); }

void KrTransceiverConnection::expire() {
    std::lock_guard lock(deliveryLock());
    disarmTimeout();
    expiry_(hub_, *this);
}

// ---- the request being read ------------------------------------------------------------

bool KrTransceiverConnection::checkTimeout() {
    std::int64_t request = requestDeadline_.load();
    if (request == 0) {
        request = unreadHeadDeadline();
    }
    if (request != 0 && timeoutArmed() && platform::steadyNanoseconds() >= request) {
        return disarmToReport();
    }
    return KrJobWithTimeout::checkTimeout();
}

std::int64_t KrTransceiverConnection::unreadHeadDeadline() const {
    // Bytes the layer has read in part have a request deadline of their own; bytes it has
    // not read at all begin a head when no request is in progress.
    const std::int64_t since = input_.unreadSince();
    if (since == 0 || input_.wholeHeadUnread() || requestInProgress_.load() ||
        requestDeadline_.load() != 0) {
        return 0;
    }
    return since + headTimeLimit_;
}

void KrTransceiverConnection::setRequestDeadline(std::int64_t deadline) {
    const std::int64_t before = requestDeadline_.exchange(deadline);
    // A deadline that moves later is found by housekeeping when the earlier one comes; one
    // earlier than the hub knows would come too late.
    if (before == 0 || deadline < before) {
        if (hub_ != nullptr) {
            hub_->fileDeadline(*this);
        }
        servingReasons_.replace();
    }
}

void KrTransceiverConnection::clearRequestDeadline() {
    if (requestDeadline_.load(std::memory_order_relaxed) != 0) {
        requestDeadline_.store(0);
        servingReasons_.replace();
    }
    input_.endRequest();
}

std::int64_t KrTransceiverConnection::dueTime() const {
    const std::int64_t idle = deadline();
    std::int64_t request = requestDeadline_.load();
    if (request == 0) {
        request = unreadHeadDeadline();
    }
    return request != 0 && request < idle ? request : idle;
}

void KrTransceiverConnection::setRequestInProgress(bool inProgress) {
    if (requestInProgress_.exchange(inProgress) != inProgress) {
        inProgress ? servingReasons_.begin() : servingReasons_.end();
    }
}

void KrTransceiverConnection::enterRoomOrder(const std::shared_ptr<kr::RoomOrder>& order) {
    servingReasons_.admitTo(order);
    order->admit(*this);
}

// ---- what goes out ----------------------------------------------------------------------

void KrTransceiverConnection::queueOutput(std::unique_ptr<KrStringBuf>& stream) {
    restartTimeout();
    if (!stream || stream->unreadSize() <= 0) {
        return;
    }
    output_.queue(stream);
    resumeIfPaused();
}

void KrTransceiverConnection::queueOutput(std::unique_ptr<KrStringBuf>& head,
                                          std::unique_ptr<KrStringBuf>& body, Writer writer) {
    restartTimeout();
    output_.queue(head, body, writer);
    resumeIfPaused();
}

void KrTransceiverConnection::queueOutput(std::unique_ptr<KrStringBuf>& head, platform::Fd file,
                                          std::uint64_t length, Writer writer,
                                          kr::ByteBudget::Reservation descriptor) {
    restartTimeout();
    output_.queue(head, std::move(file), length, writer, std::move(descriptor));
    resumeIfPaused();
}

void KrTransceiverConnection::queueOutput(const char* bytes, std::size_t length,
                                          std::size_t& queued) {
    restartTimeout();
    queued = length;
    auto stream = std::make_unique<KrStringBuf>();
    stream->write(std::string_view(bytes, length));
    queueOutput(stream);
}

void KrTransceiverConnection::peekOutput(std::string& out) { output_.peek(out); }

void KrTransceiverConnection::consumeOutput(std::size_t count) {
    output_.consume(count);
    resumeIfPaused();
}

int KrTransceiverConnection::writeToSocket(KrSocketIPvx& socket) {
    std::size_t sent = 0;
    const int code = output_.write(socket, sent);
    // Idle time counts from the last progress: a slow reader of a large answer is served for
    // as long as bytes flow, and only a peer that takes nothing is cut.
    if (sent > 0) {
        restartTimeout();
    }
    resumeIfPaused();
    return code;
}

void KrTransceiverConnection::attachSocket(std::shared_ptr<KrSocketIPvx> socket,
                                           std::uint64_t token) {
    output_.attach(std::move(socket), token);
}

void KrTransceiverConnection::detachSocket() { output_.detach(); }

void KrTransceiverConnection::closeWhenDrained() { output_.closeWhenDrained(); }

// ---- what comes in ----------------------------------------------------------------------

void KrTransceiverConnection::appendInput(const char* bytes, std::size_t length) {
    if (length == 0) {
        return;
    }
    const bool requestIdle = !requestInProgress_.load() && requestDeadline_.load() == 0;
    const kr::ConnectionInput::Appended appended =
        input_.append(std::string_view(bytes, length), requestIdle);
    // Only now: whoever finds the idle deadline moved on finds the earlier one of the head
    // these bytes begin as well.
    restartTimeout();
    // Bytes that begin a head move the deadline earlier than the one the hub filed; the hub
    // files it when it next looks (at the limit, or at housekeeping's pass), since most
    // heads are read long before then, and filing costs the table's lock.
    if (appended.headBegins && hub_ != nullptr && !filingAsked_.exchange(true)) {
        hub_->fileDeadlineSoon(*this);
    }
    // A head that begins is due before a connection that waits for nothing: it makes room
    // first.
    if (appended.headBegins) {
        servingReasons_.replace();
    }
    if (appended.notify) {
        postDataNotice(Poster::receiveJob);
    }
}

bool KrTransceiverConnection::postDataNotice(Poster poster) {
    KrJobMessage message;
    message.type = KrJobMessage::kDataArrived;
    message.text = id();
    KrCombinedTask& registry = KrCombinedTask::instance();
    if (poster == Poster::receiveJob ? registry.post(target_, message)
                                     : registry.enqueue(target_, message)) {
        return true;
    }
    // The registry is full; the next read tries again.
    input_.noticeRefused();
    return false;
}

void KrTransceiverConnection::noticeWhenDrained() {
    input_.askDrainNotice();
    resumeIfPaused();
}

std::int64_t KrTransceiverConnection::readFromSocket(KrSocketIPvx& socket) {
    char buffer[kReadSize];
    std::size_t received = 0;
    (void)socket.receive(buffer, sizeof buffer, received);
    if (received > 0) {
        appendInput(buffer, received);
        return static_cast<std::int64_t>(received);
    }
    if (socket.lastError() != 0) {
        return -1;
    }
    if (socket.closed()) {
        endInput();
    }
    return 0;
}

void KrTransceiverConnection::endInput() {
    if (input_.end()) {
        postDataNotice(Poster::receiveJob);
    }
}

void KrTransceiverConnection::stopReading() { input_.stop(); }

void KrTransceiverConnection::closeIfInputFinished() {
    if (input_.finished()) {
        closeWhenDrained();
    }
}

void KrTransceiverConnection::takeInput(KrStringBuf& stream) {
    input_.take(stream);
    resumeIfPaused();
}

void KrTransceiverConnection::holdNotice() { input_.holdNotice(); }

// ---- the limits -------------------------------------------------------------------------

bool KrTransceiverConnection::overLimit() const {
    return input_.size() >= kInputLimit || output_.size() >= kOutputLimit;
}

bool KrTransceiverConnection::wantsInput() {
    if (input_.ended()) {
        return false;
    }
    if (!overLimit()) {
        return true;
    }
    // Announce the pause before looking again: a take that drains the connection meanwhile
    // either sees the flag and wakes the receive job, or is seen here.
    readingPaused_ = true;
    if (!overLimit()) {
        readingPaused_ = false;
        return true;
    }
    return false;
}

void KrTransceiverConnection::resumeIfPaused() {
    if (input_.drainNoticeAsked() && output_.size() < kOutputLimit) {
        // Posted even when input is buffered: the layer that asked left it there.
        if (input_.giveDrainNotice() && !postDataNotice(Poster::other)) {
            input_.drainNoticeRefused();  // the next write tries again
        }
    }
    if (!overLimit() && readingPaused_.exchange(false) && hub_ != nullptr) {
        hub_->resumeReading(output_.token());
    }
}

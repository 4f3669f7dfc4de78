#include "net/ConnectionOutput.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "net/KrSocketIPvx.h"
#include "net/KrTransceiver.h"
#include "platform/Socket.h"

namespace kr {

static_assert(ConnectionOutput::kBuffersPerWrite <= platform::kMaxBuffersPerSend);

void ConnectionOutput::queue(std::unique_ptr<KrStringBuf>& stream, Writer writer) {
    if (!stream || stream->unreadSize() <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    freeSpentLocked();
    appendLocked(stream);
    sendLocked(writer);
}

void ConnectionOutput::queue(std::unique_ptr<KrStringBuf>& head, std::unique_ptr<KrStringBuf>& body,
                             Writer writer) {
    std::lock_guard lock(mutex_);
    freeSpentLocked();
    appendLocked(head);
    appendLocked(body);
    sendLocked(writer);
}

void ConnectionOutput::queue(std::unique_ptr<KrStringBuf>& head, platform::Fd file,
                             std::uint64_t length, Writer writer,
                             ByteBudget::Reservation descriptor) {
    std::lock_guard lock(mutex_);
    freeSpentLocked();
    appendLocked(head);
    appendFileLocked(std::move(file), length, std::move(descriptor));
    sendLocked(writer);
}

void ConnectionOutput::setPendingLocked(bool pending) {
    if (pending_.load(std::memory_order_relaxed) != pending) {
        pending_ = pending;
        pending ? reasons_.begin() : reasons_.end();
    }
}

void ConnectionOutput::freeSpentLocked() {
    // Emptied in place: the list keeps its room, so the writer that fills it allocates
    // nothing either.
    spent_.clear();
    spentBytes_ = 0;
}

void ConnectionOutput::appendLocked(std::unique_ptr<KrStringBuf>& stream) {
    if (!stream || stream->unreadSize() <= 0 || detached_) {
        return;
    }
    size_ += static_cast<std::size_t>(stream->unreadSize());
    pieces_.emplace_back().bytes = std::move(stream);
    setPendingLocked(true);
    stream = std::make_unique<KrStringBuf>();
}

void ConnectionOutput::appendFileLocked(platform::Fd file, std::uint64_t length,
                                        ByteBudget::Reservation descriptor) {
    if (length == 0 || detached_) {
        return;  // nothing to send, or nobody to send it to: the descriptor closes here
    }
    size_ += static_cast<std::size_t>(length) + kFileCharge;
    Piece& piece = pieces_.emplace_back();
    piece.file = std::move(file);
    piece.descriptor = std::move(descriptor);
    piece.left = length;
    setPendingLocked(true);
}

void ConnectionOutput::peek(std::string& out) {
    std::lock_guard lock(mutex_);
    if (!pieces_.empty() && !pieces_.front().isFile()) {
        pieces_.front().bytes->copyUnread(out);
    }
}

void ConnectionOutput::consume(std::size_t count) {
    std::lock_guard lock(mutex_);
    consumeLocked(count);
}

void ConnectionOutput::consumeLocked(std::size_t count) {
    while (count > 0 && !pieces_.empty()) {
        if (Piece& piece = pieces_.front(); piece.isFile()) {
            const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, piece.left));
            piece.offset += taken;
            piece.left -= taken;
            size_ -= taken;
            count -= taken;
            if (piece.left == 0) {
                size_ -= kFileCharge;
                pieces_.pop_front();  // closes the file
            }
            continue;
        }
        KrStringBuf& front = *pieces_.front().bytes;
        const auto unread = static_cast<std::size_t>(front.unreadSize());
        const std::size_t taken = std::min(count, unread);
        front.pubseekoff(static_cast<std::streamoff>(taken), std::ios_base::cur, std::ios_base::in);
        size_ -= taken;
        count -= taken;
        if (taken == unread) {
            const std::size_t bytes = front.view().size();
            if (spentBytes_ + bytes <= kSpentLimit) {
                spentBytes_ += bytes;
                spent_.push_back(std::move(pieces_.front().bytes));
            }
            pieces_.pop_front();
        }
    }
    if (pieces_.empty()) {
        setPendingLocked(false);
    }
}

int ConnectionOutput::write(KrSocketIPvx& socket, std::size_t& sent) {
    std::lock_guard lock(mutex_);
    const int code = writeLocked(socket, sent);
    if (code == KrSocketIPvx::kSendFailed || !pieces_.empty()) {
        askSendJobLocked();
    }
    return code;
}

int ConnectionOutput::writeLocked(KrSocketIPvx& socket, std::size_t& sent) {
    // The answer's head and body are queued apart; written as two small sends they would
    // wait for the peer's delayed acknowledgement, so all go out in one write.
    std::array<std::string_view, kBuffersPerWrite> buffers;
    std::size_t count = 0;
    for (const auto& piece : pieces_) {
        if (count == buffers.size() || piece.isFile()) {
            break;
        }
        KrStringBuf& stream = *piece.bytes;
        buffers[count++] =
            std::string_view(stream.readPointer(), static_cast<std::size_t>(stream.unreadSize()));
    }
    if (pieces_.empty()) {
        setPendingLocked(false);
        return KrSocketIPvx::kSuccess;
    }
    if (count == 0) {
        return writeFileLocked(socket, sent);
    }
    // A file right behind the buffers (an answer's head) goes out in the same step: the head
    // waits for its first bytes instead of leaving in a small segment of its own.
    const bool fileFollows = count < pieces_.size() && pieces_[count].isFile();
    const int code =
        socket.sendBuffers(std::span(buffers.data(), count), sent,
                           fileFollows ? platform::MoreToFollow::Yes : platform::MoreToFollow::No);
    consumeLocked(sent);
    if (code != KrSocketIPvx::kSuccess || !fileFollows) {
        return code;
    }
    std::size_t fileSent = 0;
    const int fileCode = writeFileLocked(socket, fileSent);
    sent += fileSent;
    return fileCode;
}

int ConnectionOutput::writeFileLocked(KrSocketIPvx& socket, std::size_t& sent) {
    const Piece& piece = pieces_.front();
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(piece.left, kFileSendStep));
    const int code = socket.sendFile(piece.file, piece.offset, step, sent);
    consumeLocked(sent);
    return code;
}

void ConnectionOutput::sendLocked(Writer writer) {
    if (socket_ == nullptr) {
        return;
    }
    if (writer == Writer::SendJob) {
        if (hub_ != nullptr) {
            hub_->writeSoon(token_);
        }
        return;
    }
    std::size_t sent = 0;
    const int code = writeLocked(*socket_, sent);
    // The rest, a failure, or a close that waits for the drained output: the send job's.
    if (code == KrSocketIPvx::kSendFailed || !pieces_.empty() || closeWhenDrained_) {
        askSendJobLocked();
    }
}

void ConnectionOutput::askSendJobLocked() {
    if (socket_ != nullptr && hub_ != nullptr) {
        hub_->writeWhenReady(socket_->handle(), token_);
    }
}

void ConnectionOutput::attach(std::shared_ptr<KrSocketIPvx> socket, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
    token_ = token;
    sendLocked(Writer::ThisThread);
}

void ConnectionOutput::detach() {
    std::deque<Piece> dropped;
    {
        std::lock_guard lock(mutex_);
        socket_.reset();
        detached_ = true;
        dropped.swap(pieces_);
        size_ = 0;
        setPendingLocked(false);
    }
    // The files close here, outside the lock, and give their places in the limit back.
}

void ConnectionOutput::closeWhenDrained() {
    // Marked before the send job is asked: it reads the mark before the pending output.
    closeWhenDrained_ = true;
    std::lock_guard lock(mutex_);
    askSendJobLocked();
}

}  // namespace kr

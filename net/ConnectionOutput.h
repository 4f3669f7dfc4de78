#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/KrStringBuf.h"
#include "net/ByteBudget.h"
#include "net/RoomOrder.h"
#include "platform/Fd.h"

class KrSocketIPvx;
class KrTransceiver;

namespace kr {

// What goes out on a connection: the answers queued for the peer, buffers and open files,
// and the socket they are written to while the hub lends it. Output goes straight to the
// socket when it takes it, and waits for the hub's send job when it does not. Files are sent
// from their descriptors a bounded piece at a time as the socket takes them, never read into
// memory, and each holds its place in the hub's connection limit until it is closed.
//
// Whoever answers (a server's buffer job) queues, and so writes; the send job writes what
// is left; the hub lends and takes back the socket.
class ConnectionOutput {
public:
    // While this much output waits for the peer, the hub reads no more from the socket and
    // the layer hands no more requests over.
    static constexpr std::size_t kLimit = std::size_t{4} << 20;
    // Queued buffers that one write gathers at most; a longer queue takes more writes.
    static constexpr std::size_t kBuffersPerWrite = 64;
    // Written buffers up to this many bytes together wait for the thread that queues the
    // next output to free them (see spent_).
    static constexpr std::size_t kSpentLimit = 1024;
    // A queued file goes out at most this many bytes per write, so that a large one keeps
    // the writing thread from the other connections no longer than a buffer would.
    // FIXME: a part of the file that is not in the page cache is read from the disk inside
    // that write, on the writing thread (a step at most); reading ahead on a thread of its
    // own would keep a slow disk from holding the send job.
    static constexpr std::size_t kFileSendStep = std::size_t{256} << 10;
    // A queued file counts toward kLimit with its unsent bytes and this charge for the
    // descriptor it holds, so that a peer that pipelines requests for files and reads
    // nothing makes the connection hold a few descriptors at most (kLimit / kFileCharge),
    // however small the files: the layer hands no request over while the output is at its
    // limit.
    static constexpr std::size_t kFileCharge = kLimit / 4;

    // Who writes queued output that the socket would take now.
    enum class Writer {
        ThisThread,  // at once: no hand-over to wait for
        SendJob,     // the hub's send job: the calling thread has other work waiting
    };

    // hub: asked for its send job (may be null: nobody is asked). An answer waiting for the
    // peer is a reason of the connection's to be serving a request.
    ConnectionOutput(KrTransceiver* hub, ServingReasons& reasons) : hub_(hub), reasons_(reasons) {}
    ConnectionOutput(const ConnectionOutput&) = delete;
    ConnectionOutput& operator=(const ConnectionOutput&) = delete;

    // Queues the stream when it holds bytes, leaving the caller a new empty one, and sends
    // with writer.
    void queue(std::unique_ptr<KrStringBuf>& stream, Writer writer = Writer::ThisThread);
    // Queues an answer's head and body together, so that they leave in one write.
    void queue(std::unique_ptr<KrStringBuf>& head, std::unique_ptr<KrStringBuf>& body,
               Writer writer);
    // Queues an answer's head and, as its body, the first length bytes of the open file (see
    // KrTransceiverConnection::queueOutput).
    void queue(std::unique_ptr<KrStringBuf>& head, platform::Fd file, std::uint64_t length,
               Writer writer, ByteBudget::Reservation descriptor);

    // The unread bytes of the first queued buffer (nothing when the queue is empty or
    // begins with a file).
    void peek(std::string& out);
    // Drops up to count bytes from the front of the queue, buffer by buffer (a file's bytes
    // are skipped).
    void consume(std::size_t count);

    // Sends the queued buffers in one gathering write, and then, when a file follows them,
    // up to kFileSendStep of it; drops what went out (sent: how many bytes). While the
    // socket is lent, what it did not take is left to the hub's send job. The socket's send
    // code: KrSocketIPvx::kSendFailed means the connection is broken (a file that failed or
    // ended early included).
    int write(KrSocketIPvx& socket, std::size_t& sent);

    // The socket the hub lends (token: the connection's key in the hub's wait sets); what
    // was queued before is sent now.
    void attach(std::shared_ptr<KrSocketIPvx> socket, std::uint64_t token);
    // The hub takes the socket back: what was queued goes now (the files it holds are
    // closed), and what is queued later is dropped.
    void detach();

    // Once everything queued has been written, the hub's send job removes the connection.
    void closeWhenDrained();
    bool closingWhenDrained() const { return closeWhenDrained_.load(); }

    bool pending() const { return pending_.load(); }
    // The queued bytes not yet sent, with kFileCharge for each queued file.
    std::size_t size() const { return size_.load(); }
    std::uint64_t token() const { return token_.load(); }

private:
    // One piece of queued output: a buffer, or a part of an open file.
    struct Piece {
        std::unique_ptr<KrStringBuf> bytes;  // null for a file
        platform::Fd file;
        ByteBudget::Reservation descriptor;  // the file's place in the connection limit
        std::uint64_t offset = 0;            // of the file's next byte to send
        std::uint64_t left = 0;              // of the file's bytes still to send

        bool isFile() const { return bytes == nullptr; }
    };

    // Output waits for the peer, or no longer.
    void setPendingLocked(bool pending);
    // Frees the written buffers kept in spent_, on the thread that queues output.
    void freeSpentLocked();
    void appendLocked(std::unique_ptr<KrStringBuf>& stream);
    void appendFileLocked(platform::Fd file, std::uint64_t length,
                          ByteBudget::Reservation descriptor);
    void consumeLocked(std::size_t count);
    // One gathering write of the queue's buffers up to its first file, then one step of
    // that file when the buffers all went out; what went out is dropped.
    int writeLocked(KrSocketIPvx& socket, std::size_t& sent);
    // One step of the file at the front of the queue.
    int writeFileLocked(KrSocketIPvx& socket, std::size_t& sent);
    // Writes what the lent socket takes and leaves the rest (or a failure) to the hub's send
    // job; with Writer::SendJob the send job writes all of it, as soon as it can. Nothing
    // without a lent socket.
    void sendLocked(Writer writer);
    // The hub's send job writes this connection once its socket has room; nothing while no
    // socket is lent.
    void askSendJobLocked();

    KrTransceiver* const hub_;
    ServingReasons& reasons_;

    // Guards pieces_, spent_, spentBytes_, socket_ and detached_, and the writes of token_.
    // Held across the non-blocking sends (a file's step included, see kFileSendStep) and
    // while the hub's send job is asked to write, so that the socket is never written or
    // waited for once the hub has taken it back. Under it the hub's TCP jobs' lock is taken
    // (writeSoon, for Writer::SendJob), and nothing else: asking for the send job once the
    // socket has room (writeWhenReady) is a call into the kernel only.
    std::mutex mutex_;
    std::deque<Piece> pieces_;
    // Written buffers, freed by the thread that queues output next rather than by the one
    // that wrote them: answers are mostly made by a server's buffer job and written by the
    // send job, and memory freed by another thread than the one that took it makes the two
    // contend for the allocator's lock at every answer. Small ones only (kSpentLimit), so
    // that an idle connection keeps little.
    std::vector<std::unique_ptr<KrStringBuf>> spent_;
    std::size_t spentBytes_ = 0;
    std::shared_ptr<KrSocketIPvx> socket_;
    bool detached_ = false;  // the hub has taken the socket back: output is dropped
    // Atomics so that the other threads read them without this lock: the send job (whether
    // the connection has drained and may close), the receive job and the layer (the output
    // limit), the connection table (whether an answer waits for the peer), the receive side
    // when it asks for reading to resume (token_).
    std::atomic<std::uint64_t> token_{0};
    std::atomic<bool> pending_{false};
    std::atomic<std::size_t> size_{0};
    // Set before the send job is asked (by any thread, without the lock), read by the send
    // job before pending_, so that a last answer queued between the two reads is never
    // dropped.
    std::atomic<bool> closeWhenDrained_{false};
};

}  // namespace kr

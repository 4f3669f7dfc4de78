#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "foundation/KrStringBuf.h"
#include "jobs/KrJobWithTimeout.h"
#include "net/ByteBudget.h"
#include "net/ConnectionInput.h"
#include "net/ConnectionOutput.h"
#include "net/HeadEndScan.h"
#include "net/RoomOrder.h"
#include "platform/Fd.h"

class KrSocketIPvx;
class KrTransceiver;

// The buffered byte stream of one accepted or connected TCP socket, in two halves with a lock
// each, so that receiving and sending never wait for each other: what comes in
// (kr::ConnectionInput: received bytes collect there until the protocol layer of its server
// takes them) and what goes out (kr::ConnectionOutput: answers go straight to the socket when
// it takes them, and wait for the hub's send job when it does not; besides buffers, open files
// sent from their descriptors a bounded piece at a time). The connection itself holds what
// concerns both and the hub: its names, the request being read and its deadline, its idle
// time, the notices to its server, and the pause of reading at the limits. Made by its server
// (makeConnection), served by the hub, and ended when the hub removes it; the socket itself
// is the hub's, lent to the connection while it is served.
//
// The hub's receive job reads into it, the send job writes out of it, and the server's
// buffer job takes input, queues (and so writes) output, resets and expires it.
class KrTransceiverConnection : public KrJobWithTimeout {
public:
    using PeerMap = std::map<std::string, std::string>;
    // Called when the connection expires; removes it from the hub.
    using ExpiryCallback = std::function<void(KrTransceiver*, KrTransceiverConnection&)>;

    // Bytes read from the socket in one go.
    static constexpr std::size_t kReadSize = 2048;
    // While this much input waits for the layer, or this much output for the peer, the hub
    // reads nothing more from the socket: a peer cannot make the server buffer without bound.
    // Reading resumes when the layer takes the input or the peer takes the output.
    static constexpr std::size_t kInputLimit = kr::ConnectionInput::kLimit;
    static constexpr std::size_t kOutputLimit = kr::ConnectionOutput::kLimit;

    // The exchange the connection served is over (the layer took an answer the peer sent):
    // it leaves its subscription. What it holds stays, since none of it is that answer's:
    // received bytes are the start of the peer's next message (they may have arrived while
    // the answer was being taken), and queued output is the answers to the peer's earlier
    // requests, which reach it whole and in order.
    virtual void reset();

    // Disarms the timeout and calls the expiry callback, which removes the connection from
    // the hub and so closes its socket. An empty callback throws std::bad_function_call.
    virtual void expire();

    // Beyond the idle timeout: a request deadline that has passed is a timeout too (reported
    // once, as the idle one).
    bool checkTimeout() override;

    // The deadline of the request being read, in platform::steadyNanoseconds, which the
    // protocol layer sets and moves as the request comes in: once it has passed, housekeeping
    // expires the connection however recently bytes came, so a peer that trickles a request
    // cannot hold the connection for ever. Set it only for a request that did not come whole:
    // one that moves earlier costs a filing with the hub. 0 is none.
    void setRequestDeadline(std::int64_t deadline);
    // No request is being read: the idle timeout alone counts. Costs nothing when none was set.
    void clearRequestDeadline();
    std::int64_t requestDeadline() const { return requestDeadline_.load(); }
    // When the bytes of the request being read began to arrive (platform::steadyNanoseconds):
    // the first of those the layer took for it since the last request ended
    // (clearRequestDeadline); 0 when it took none. A head's time limit counts from there,
    // however long the bytes waited for a busy layer.
    std::int64_t requestStart() const { return input_.requestStart(); }
    // When housekeeping looks at the connection next: the earliest of the idle deadline, the
    // request deadline, and the time limit of a head that has come but waits unread.
    std::int64_t dueTime() const;
    // The hub has filed the connection under its deadline as the connection asked (see
    // KrTransceiver::fileDeadlineSoon): a deadline that moves earlier later asks again.
    void filed() { filingAsked_.store(false); }

    // The protocol layer marks a request in progress while it reads the connection's bytes
    // and answers the requests they complete, and while a request's body is still coming or a
    // complete request waits to be answered.
    void setRequestInProgress(bool inProgress);
    // Whether the connection is in the middle of a request: one is in progress, received
    // bytes that hold the end of a head wait for the layer, or queued output waits for the
    // peer. The hub never removes such a connection to make room for a new one. Bytes that
    // wait unread without the end of a head (between requests, while the layer is busy
    // elsewhere) are a head still coming, as one the layer has read in part.
    bool servingRequest() const { return servingReasons_.any(); }

    // A table serves the connection from now on, and files it in its order of who makes room
    // at its limit (kr::RoomOrder) as the connection begins and stops serving requests. Once,
    // before the connection is served.
    void enterRoomOrder(const std::shared_ptr<kr::RoomOrder>& order);

    // The connection was opened by this process, for a request of its own: it waits for an
    // answer it asked for, and the hub never removes it to make room for another.
    void markOutgoing() { outgoing_.store(true); }
    bool outgoing() const { return outgoing_.load(); }

    // Restarts the timeout; queues the stream when it holds bytes, leaving the caller a new
    // empty one, and sends: what the socket takes at once goes now, the rest with the hub's
    // send job. Queued bytes always leave in the order they were queued.
    virtual void queueOutput(std::unique_ptr<KrStringBuf>& stream);
    // Who writes queued output that the socket would take now.
    using Writer = kr::ConnectionOutput::Writer;
    // Queues an answer's head and body together, so that they leave in one write.
    void queueOutput(std::unique_ptr<KrStringBuf>& head, std::unique_ptr<KrStringBuf>& body,
                     Writer writer);
    // Queues an answer's head and, as its body, the first length bytes of the open file,
    // which the connection then owns; the head and the file's first bytes leave together.
    // The file is sent from its descriptor (from offset 0, whatever its position) in pieces
    // of at most kr::ConnectionOutput::kFileSendStep; a file that cannot be read, or that ends
    // before length, breaks the connection (writeToSocket reports kSendFailed), so that a cut
    // answer is never passed off as whole. One that has grown sends length bytes only. descriptor:
    // the file's place in the hub's connection limit (KrTransceiver::reserveDescriptor), given back
    // when the file is closed.
    void queueOutput(std::unique_ptr<KrStringBuf>& head, platform::Fd file, std::uint64_t length,
                     Writer writer, kr::ByteBudget::Reservation descriptor = {});
    // Restarts the timeout and queues a copy of the bytes; queued = length.
    virtual void queueOutput(const char* bytes, std::size_t length, std::size_t& queued);

    // The unread bytes of the first queued buffer (nothing when the queue is empty or
    // begins with a file).
    virtual void peekOutput(std::string& out);
    // Drops up to count bytes from the front of the queue, buffer by buffer (a file's bytes
    // are skipped).
    virtual void consumeOutput(std::size_t count);

    // Sends the queued buffers in one gathering write, and then, when a file follows them,
    // up to kr::ConnectionOutput::kFileSendStep of it; drops what went out. A write that moved
    // bytes restarts the timeout. While the connection is served, what the socket did not take is
    // left to the hub's send job. Returns the socket's send code: KrSocketIPvx::kSendFailed means
    // the connection is broken (a file that failed or ended early included).
    virtual int writeToSocket(KrSocketIPvx& socket);

    // The hub lends the connection its socket while it serves it (token: the connection's
    // key in the hub's wait sets). Output queued before is sent now.
    void attachSocket(std::shared_ptr<KrSocketIPvx> socket, std::uint64_t token);
    // The hub takes the socket back: nothing is written to it any more, so what was queued
    // goes now (the files it holds are closed), and what is queued later is dropped.
    void detachSocket();

    // Restarts the timeout, buffers the bytes and tells the target server that data has
    // arrived (a type-8 message) unless it has not taken the earlier notice's bytes yet.
    // Nothing happens for no bytes.
    virtual void appendInput(const char* bytes, std::size_t length);

    // One receive of up to kReadSize bytes into the input. The byte count; 0 when nothing
    // was there, or when the peer has ended its stream (endInput); -1 when the receive
    // failed.
    virtual std::int64_t readFromSocket(KrSocketIPvx& socket);

    // The peer has ended its stream: nothing more is read, and the target is told (a
    // data-arrived notice, unless one is outstanding) so that it answers what came before.
    void endInput();
    // The input has ended: the peer ended its stream, or the layer reads it no further
    // (stopReading).
    bool inputEnded() const { return input_.ended(); }

    // The layer reads the peer no further: it refused a request by closing the connection,
    // or has answered the last one. The input ends here, as at the end of the peer's stream:
    // what it holds is dropped, nothing more is read (what the peer sends stays with the
    // socket until the connection closes) and no notice comes, not even the drain notice
    // asked for. The output is left alone: the answers queued before go out whole, and
    // closeWhenDrained then closes the connection after them.
    void stopReading();

    // Called after the target has handled a notice: when the peer has ended its stream and
    // the target has taken every byte and waits for nothing (noticeWhenDrained), no request
    // can come any more, and the connection closes once its output has drained.
    void closeIfInputFinished();

    // Appends every buffered input byte to stream and empties the input.
    virtual void takeInput(KrStringBuf& stream);

    // The target has taken the input but queued a notice of its own for a request it holds:
    // counted as outstanding, as a data notice is, so that no other notice is posted and the
    // connection does not close as finished, until the target takes the input again.
    void holdNotice();

    // After everything queued has been written, the hub removes the connection (and closes
    // its socket). An answer that must be the last one ("Connection: close") uses it, after
    // it has queued that answer.
    void closeWhenDrained();
    bool closingWhenDrained() const { return output_.closingWhenDrained(); }

    // Asks for a data-arrived notice to the target once the queued output has fallen below
    // kOutputLimit (at once when it is below already), whether or not input is buffered. A
    // layer that stops answering the pipelined requests of a peer that does not read its
    // answers resumes on it; the bytes behind the waiting request stay in the input.
    void noticeWhenDrained();

    // Whether the hub's receive job should read from the socket now (see kInputLimit); never
    // after the end of the peer's stream. When it answers false below that end, the
    // connection wakes the receive job once it falls below the limits.
    bool wantsInput();

    const std::string& target() const { return target_; }
    const std::string& secondName() const { return secondName_; }
    const PeerMap& peerMap() const { return *peers_; }
    // The same, for the messages read on the connection to share.
    const std::shared_ptr<const PeerMap>& sharedPeerMap() const { return peers_; }
    bool dataAvailable() const { return input_.dataAvailable(); }
    // Whether queued bytes wait for the send job. Virtual only so that a test can act in the
    // send job's window between this read and the next.
    virtual bool pendingOutput() const { return output_.pending(); }
    std::size_t inputSize() const { return input_.size(); }
    // The queued bytes not yet sent, with kr::ConnectionOutput::kFileCharge for each queued
    // file.
    std::size_t outputSize() const { return output_.size(); }

protected:
    // hub may be null (a connection outside any hub never wakes anyone). target: the id of
    // the server told of arriving data; secondName: its link name, told of the removal;
    // headEnd: how its protocol's heads end in the bytes (null: the protocol has no heads,
    // and bytes that wait unread are whole messages).
    KrTransceiverConnection(KrTransceiver* hub, std::string target, std::string secondName,
                            PeerMap peers, ExpiryCallback expiry,
                            std::uint64_t timeoutMicroseconds = kConnectionTimeout,
                            kr::HeadEndScan headEnd = nullptr);

private:
    bool overLimit() const;
    // The time limit of a head that waits unread for the layer: bytes came between requests
    // without the end of a head; 0 when there is none.
    std::int64_t unreadHeadDeadline() const;
    // Wakes the receive job when reading had stopped and the connection is below the limits;
    // gives the notice noticeWhenDrained asked for once the output is below its limit.
    void resumeIfPaused();
    // Posts a data-arrived notice to the target; false when the registry refused it. From the
    // receive job, which holds no lock then, the registry may deliver it at once (post);
    // from the other threads, which may hold the locks its handler takes, it is queued.
    enum class Poster { receiveJob, other };
    bool postDataNotice(Poster poster);

    KrTransceiver* const hub_;
    const std::string target_;
    const std::string secondName_;
    const std::shared_ptr<const PeerMap> peers_;
    const ExpiryCallback expiry_;
    const std::int64_t headTimeLimit_;  // ns, the hub's

    // Before the halves, which count their reasons here.
    kr::ServingReasons servingReasons_{*this};
    kr::ConnectionInput input_;
    kr::ConnectionOutput output_;
    // The connection's place in its table's order of who makes room at the limit; guarded by
    // that order's lock, and only its to read and write.
    friend class kr::RoomOrder;
    kr::RoomOrder::Place roomPlace_;

    // The connection itself has no lock: what follows is read by other threads than those
    // that write it, each on its own, so each is an atomic.
    // The receive job pauses reading at the limits (wantsInput); whoever brings the
    // connection below them resumes it, once.
    std::atomic<bool> readingPaused_{false};
    // Written by the protocol layer (its buffer job, or the receive job serving a notice
    // where it was received), read by the hub's housekeeping and by the connection table at
    // the limit.
    std::atomic<std::int64_t> requestDeadline_{0};
    std::atomic<bool> requestInProgress_{false};
    // The hub has been asked to file the connection anew (KrTransceiver::fileDeadlineSoon)
    // and has not done so yet: set by the receive job, cleared by the table.
    std::atomic<bool> filingAsked_{false};
    // Set once by the server that connected out, read by the table at the limit and by the
    // layers.
    std::atomic<bool> outgoing_{false};
};

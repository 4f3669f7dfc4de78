/*
 * These tests exercise the platform socket layer over a real loopback TCP connection, plus the
 * resolver and error reporting. The LoopbackPair fixture builds a listener on a kernel-chosen
 * port, connects a client and accepts it, so each TEST_F starts with three connected descriptors
 * and the peer address. Results are checked by their fields: ok() and error carry errno, bytes
 * counts what moved, and wouldBlock separates "nothing yet" from "done". Every wait goes through
 * pollOne with a timeout, so a broken layer fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Pipe.h"
#include "platform/Poll.h"
#include "platform/Socket.h"

namespace {

using namespace std::chrono_literals;

// Reads the descriptor flags (F_GETFD), where close-on-exec lives, rather than the file status
// flags.
bool isCloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A loopback listener, a client connected to it and the accepted server side.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        // Port "0" lets the kernel pick a free port; the real one is read back through
        // localAddress so the client can reach it.
        auto resolved = platform::resolveTcp("127.0.0.1", "0", platform::ResolvePurpose::Listen);
        ASSERT_TRUE(resolved.ok()) << resolved.errorText();
        ASSERT_FALSE(resolved.value.empty());
        auto socket = platform::openTcpSocket(platform::AddressFamily::IPv4);
        ASSERT_TRUE(socket.ok());
        listener = std::move(socket.value);
        ASSERT_TRUE(platform::setReuseAddress(listener).ok());
        // Non-blocking so the accept below reports EAGAIN while no client exists, instead of
        // waiting forever.
        ASSERT_TRUE(platform::setNonBlocking(listener).ok());
        ASSERT_TRUE(platform::bindSocket(listener, resolved.value[0]).ok());
        ASSERT_TRUE(platform::listenSocket(listener, 16).ok());
        const auto local = platform::localAddress(listener);
        ASSERT_TRUE(local.ok());
        port = local.value.port();
        ASSERT_GT(port, 0);

        EXPECT_EQ(platform::acceptConnection(listener).error, EAGAIN);

        auto target = platform::resolveTcp("127.0.0.1", std::to_string(port),
                                           platform::ResolvePurpose::Connect);
        ASSERT_TRUE(target.ok());
        auto clientSocket = platform::openTcpSocket(platform::AddressFamily::IPv4);
        ASSERT_TRUE(clientSocket.ok());
        client = std::move(clientSocket.value);
        ASSERT_TRUE(platform::connectSocket(client, target.value[0]).ok());
        ASSERT_TRUE(platform::setNoDelay(client).ok());

        // The listener never blocks, so the test waits up to 5s for the queued connection before
        // accepting; an accept without this wait could come back EAGAIN.
        const auto ready = platform::pollOne(listener.get(), platform::kPollReadable, 5s);
        ASSERT_TRUE(ready.ok());
        ASSERT_TRUE(ready.value & platform::kPollReadable);
        auto accepted = platform::acceptConnection(listener);
        ASSERT_TRUE(accepted.ok());
        server = std::move(accepted.value.socket);
        peer = accepted.value.peer;
    }

    // Receives until count bytes came or the peer closed.
    std::string receiveSome(const platform::Fd& socket, std::size_t count) {
        std::string received;
        char buffer[4096];
        while (received.size() < count) {
            const auto ready = platform::pollOne(socket.get(), platform::kPollReadable, 5s);
            if (!ready.ok() || ready.value == 0) {
                break;
            }
            const auto result = platform::receiveBytes(socket, buffer);
            if (!result.ok() || result.bytes == 0) {
                break;
            }
            received.append(buffer, result.bytes);
        }
        return received;
    }

    platform::Fd listener;
    platform::Fd client;
    platform::Fd server;
    // Address that acceptConnection reported for the client end.
    platform::SocketAddress peer;
    // Port the kernel assigned to the listener, read back in SetUp.
    std::uint16_t port = 0;
};

TEST_F(LoopbackPair, EveryDescriptorIsCloseOnExec) {
    EXPECT_TRUE(isCloseOnExec(listener.get()));
    EXPECT_TRUE(isCloseOnExec(client.get()));
    EXPECT_TRUE(isCloseOnExec(server.get()));
    const auto wake = platform::WakeEvent::open();
    ASSERT_TRUE(wake.ok());
    EXPECT_TRUE(isCloseOnExec(wake.value.fd()));
}

TEST_F(LoopbackPair, PeerNameIsNumeric) {
    const auto name = platform::numericName(peer);
    ASSERT_TRUE(name.ok()) << name.errorText();
    EXPECT_EQ(name.value.host, "127.0.0.1");
    EXPECT_EQ(name.value.service, std::to_string(peer.port()));
    EXPECT_EQ(peer.family(), platform::AddressFamily::IPv4);
}

TEST_F(LoopbackPair, BuffersArriveInOrderFromOneGatheringWrite) {
    // The empty piece checks that a zero-length buffer adds nothing: 17 + 0 + 2 + 4 = 23 bytes.
    const std::vector<std::string_view> pieces{"HTTP/1.1 200 OK\r\n", "", "\r\n", "body"};
    const auto sent = platform::sendBuffers(server, pieces);
    ASSERT_TRUE(sent.ok());
    EXPECT_FALSE(sent.wouldBlock);
    EXPECT_EQ(sent.bytes, 23u);
    EXPECT_EQ(receiveSome(client, 23), "HTTP/1.1 200 OK\r\n\r\nbody");
}

TEST_F(LoopbackPair, ReceiveTellsNothingYetFromEndOfStream) {
    char buffer[16];
    // With nothing sent yet, the read reports wouldBlock with 0 bytes. After the client shuts
    // down, the same 0 bytes come with wouldBlock false, which is how end of stream is told apart.
    const auto nothing = platform::receiveBytes(server, buffer);
    EXPECT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing.wouldBlock);
    EXPECT_EQ(nothing.bytes, 0u);

    ASSERT_TRUE(platform::sendBytes(client, "x").ok());
    EXPECT_EQ(receiveSome(server, 1), "x");
    ASSERT_TRUE(platform::shutdownSocket(client).ok());
    ASSERT_TRUE(platform::pollOne(server.get(), platform::kPollReadable, 5s).ok());
    const auto end = platform::receiveBytes(server, buffer);
    EXPECT_TRUE(end.ok());
    EXPECT_FALSE(end.wouldBlock);
    EXPECT_EQ(end.bytes, 0u);
}

// Bytes nobody will read are dropped without a buffer to copy them to, and only those: what
// comes later is there to read.
TEST_F(LoopbackPair, DiscardingDropsWhatHasArrivedUnread) {
    ASSERT_TRUE(platform::sendBytes(client, "unread").ok());
    ASSERT_TRUE(platform::pollOne(server.get(), platform::kPollReadable, 5s).ok());
    // The limit, 1 MiB, is far above the 6 bytes of "unread", so a single call drops all of them.
    const auto dropped = platform::discardReceivedBytes(server, std::size_t{1} << 20);
    ASSERT_TRUE(dropped.ok());
    EXPECT_EQ(dropped.bytes, 6u);
    const auto nothing = platform::discardReceivedBytes(server, std::size_t{1} << 20);
    EXPECT_TRUE(nothing.ok());
    EXPECT_TRUE(nothing.wouldBlock);
    ASSERT_TRUE(platform::sendBytes(client, "later").ok());
    EXPECT_EQ(receiveSome(server, 5), "later");
}

TEST_F(LoopbackPair, AFullSocketBufferSaysWouldBlockInsteadOfWaiting) {
    // The loop sends 1 MiB chunks, at most 256 of them (256 MiB), so a socket that never fills
    // still ends the loop. A poll with a 0ms timeout then confirms the socket is not reported
    // writable.
    const std::string chunk(1 << 20, 'a');
    bool blocked = false;
    for (int i = 0; i < 256 && !blocked; ++i) {
        const auto sent = platform::sendBytes(server, chunk);
        ASSERT_TRUE(sent.ok());
        blocked = sent.wouldBlock;
    }
    EXPECT_TRUE(blocked);
    const auto ready = platform::pollOne(server.get(), platform::kPollWritable, 0ms);
    ASSERT_TRUE(ready.ok());
    EXPECT_FALSE(ready.value & platform::kPollWritable);
}

TEST_F(LoopbackPair, SendingToAClosedPeerFailsWithoutASignal) {
    // Resetting the client closes its end. The first sends can still succeed because the reset has
    // not come back yet, so the loop retries up to 100 times with a 10ms error poll between tries.
    // A SIGPIPE would end the whole test process, so reaching the checks shows none was raised.
    client.reset();
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        const auto sent = platform::sendBytes(server, "after close");
        failed = !sent.ok();
        if (failed) {
            EXPECT_TRUE(sent.error == EPIPE || sent.error == ECONNRESET) << sent.error;
        } else {
            (void)platform::pollOne(server.get(), platform::kPollError, 10ms);
        }
    }
    EXPECT_TRUE(failed);
}

// A file goes out from the offset asked for, the file's own position stays where it was, the
// end of the file is no error, and a full socket says so instead of waiting.
TEST_F(LoopbackPair, AFileGoesOutFromItsOffsetWithoutBlocking) {
    // The process id in the name keeps runs in parallel from sharing a file.
    const std::string path = testing::TempDir() + "socket-file-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << "0123456789";
    const auto file = platform::openForReading(path);
    ASSERT_TRUE(file.ok());
    // Makes the server non-blocking so that the full-socket case at the end reports wouldBlock
    // instead of waiting.
    ASSERT_TRUE(platform::setNonBlocking(server).ok());

    // Offset 3 and count 4 in "0123456789" select "3456".
    const auto some = platform::sendFileBytes(server, file.value, 3, 4);
    ASSERT_TRUE(some.ok());
    EXPECT_EQ(some.bytes, 4u);
    EXPECT_EQ(receiveSome(client, 4), "3456");
    char first[2];
    // Reading "01" shows the file position was still 0 after the send, so sendFileBytes sends from
    // an explicit offset without moving the position.
    const auto read = platform::readSome(file.value, first);
    EXPECT_EQ(std::string(first, read.bytes), "01") << "the file's position did not move";

    // Offset 10 equals the file length, so the call sends 0 bytes and is neither an error nor
    // wouldBlock.
    const auto atEnd = platform::sendFileBytes(server, file.value, 10, 5);
    EXPECT_TRUE(atEnd.ok());
    EXPECT_FALSE(atEnd.wouldBlock);
    EXPECT_EQ(atEnd.bytes, 0u);

    const std::string chunk(1 << 20, 'a');
    // Fills the socket the same way as the earlier test before trying to send the file into it.
    for (int i = 0; i < 256 && !platform::sendBytes(server, chunk).wouldBlock; ++i) {
    }
    const auto full = platform::sendFileBytes(server, file.value, 0, 10);
    EXPECT_TRUE(full.ok());
    EXPECT_TRUE(full.wouldBlock);
    std::remove(path.c_str());
}

TEST(PlatformResolver, ResolvesNumericAddressesAndNamesErrors) {
    // An empty host with Listen resolves to wildcard addresses, possibly one per family, and each
    // must carry port 8080.
    const auto any = platform::resolveTcp("", "8080", platform::ResolvePurpose::Listen);
    ASSERT_TRUE(any.ok()) << any.errorText();
    ASSERT_FALSE(any.value.empty());
    for (const auto& address : any.value) {
        EXPECT_EQ(address.port(), 8080);
    }
    // A numeric IPv6 host resolves to exactly one address. Setting the port to 65535, the largest
    // 16-bit value, checks that setPort and numericName round-trip it.
    auto loopback = platform::resolveTcp("::1", "1", platform::ResolvePurpose::Connect);
    ASSERT_TRUE(loopback.ok());
    ASSERT_EQ(loopback.value.size(), 1u);
    EXPECT_EQ(loopback.value[0].family(), platform::AddressFamily::IPv6);
    loopback.value[0].setPort(65535);
    const auto name = platform::numericName(loopback.value[0]);
    ASSERT_TRUE(name.ok());
    EXPECT_EQ(name.value.host, "::1");
    EXPECT_EQ(name.value.service, "65535");

    // An unknown service name must fail and still give a non-empty description.
    const auto badService = platform::resolveTcp("127.0.0.1", "no-such-service-gridlo",
                                                 platform::ResolvePurpose::Connect);
    EXPECT_FALSE(badService.ok());
    EXPECT_FALSE(badService.errorText().empty());
}

TEST(PlatformSocket, FailuresComeBackAsErrno) {
    // A default-constructed Fd; each call is expected to fail with EBADF in the result's error
    // field.
    const platform::Fd none;
    EXPECT_EQ(platform::setNoDelay(none).error, EBADF);
    EXPECT_EQ(platform::sendBytes(none, "x").error, EBADF);
    char buffer[4];
    EXPECT_EQ(platform::receiveBytes(none, buffer).error, EBADF);
    EXPECT_EQ(platform::acceptConnection(none).error, EBADF);
}

}  // namespace

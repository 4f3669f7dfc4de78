/*
 * Wraps the POSIX socket and resolver calls into SysStatus, SysResult, IoResult and ResolverResult
 * values that carry an errno or EAI_* code instead of a -1. SocketAddress keeps a raw sockaddr as
 * bytes plus a length; resolveTcp, localAddress and acceptConnection fill it, and bindSocket,
 * connectSocket and numericName hand it back to the kernel. Every send and receive goes through
 * transfer, which retries EINTR and reports EAGAIN as wouldBlock. Every send also passes the flags
 * from sendFlags.
 */
#include "platform/Socket.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cstring>

#include "platform/Poll.h"

namespace platform {

// Any address the kernel writes fits the storage. A full iovec array is never refused by sendmsg
// for its length.
static_assert(sizeof(sockaddr_storage) <= SocketAddress::kCapacity);
static_assert(kMaxBuffersPerSend <= IOV_MAX);

namespace {

const sockaddr* asSockaddr(const SocketAddress& address) {
    return static_cast<const sockaddr*>(address.data());
}

sockaddr* asSockaddr(SocketAddress& address) { return static_cast<sockaddr*>(address.data()); }

// Other maps to AF_UNSPEC, which socket(2) refuses, so openTcpSocket(AddressFamily::Other) returns
// that call's errno.
int nativeFamily(AddressFamily family) {
    switch (family) {
        case AddressFamily::IPv4: return AF_INET;
        case AddressFamily::IPv6: return AF_INET6;
        case AddressFamily::Other: break;
    }
    return AF_UNSPEC;
}

SysStatus setIntOption(const Fd& socket, int level, int name, int value) {
    if (::setsockopt(socket.get(), level, name, &value, sizeof value) != 0) {
        return {errno};
    }
    return {};
}

// MSG_DONTWAIT makes each call non-blocking whatever the descriptor's mode. MSG_NOSIGNAL turns a
// write to a closed peer into EPIPE instead of SIGPIPE.
int sendFlags(MoreToFollow more) {
    return MSG_NOSIGNAL | MSG_DONTWAIT | (more == MoreToFollow::Yes ? MSG_MORE : 0);
}

// send/recv share this: EINTR is retried, EAGAIN becomes "would block".
template <class Call>
IoResult transfer(Call call) {
    // A result of 0 is returned as bytes = 0 with no error; from recv that means the peer has
    // closed its side.
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            return {.bytes = static_cast<std::size_t>(n)};
        }
        if (errno == EINTR) {
            continue;
        }
        // Both codes are tested, since a system may give them different values.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {.wouldBlock = true};
        }
        return {.error = errno};
    }
}

}  // namespace

AddressFamily SocketAddress::family() const {
    switch (asSockaddr(*this)->sa_family) {
        case AF_INET: return AddressFamily::IPv4;
        case AF_INET6: return AddressFamily::IPv6;
        default: return AddressFamily::Other;
    }
}

std::uint16_t SocketAddress::port() const {
    switch (family()) {
        case AddressFamily::IPv4:
            // storage_ is aligned to 8, which suffices for sockaddr_in and sockaddr_in6. The port
            // is stored in network order, so port 80 sits there as the bytes 0x00 0x50.
            return ntohs(reinterpret_cast<const sockaddr_in*>(storage_)->sin_port);
        case AddressFamily::IPv6:
            return ntohs(reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_port);
        case AddressFamily::Other: break;
    }
    return 0;
}

// An address of another family is left as it is.
void SocketAddress::setPort(std::uint16_t port) {
    switch (family()) {
        case AddressFamily::IPv4:
            reinterpret_cast<sockaddr_in*>(storage_)->sin_port = htons(port);
            break;
        case AddressFamily::IPv6:
            reinterpret_cast<sockaddr_in6*>(storage_)->sin6_port = htons(port);
            break;
        case AddressFamily::Other: break;
    }
}

std::string resolverErrorText(int error, int systemError) {
    // For EAI_SYSTEM the cause is the errno that resolveTcp or numericName saved into systemError
    // right after the call.
    if (error == EAI_SYSTEM) {
        return errorText(systemError);
    }
    return ::gai_strerror(error);
}

ResolverResult<std::vector<SocketAddress>> resolveTcp(const std::string& host,
                                                      const std::string& service,
                                                      ResolvePurpose purpose) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // With AI_PASSIVE and no host the resolver returns wildcard addresses; without it, loopback
    // ones.
    hints.ai_flags = purpose == ResolvePurpose::Listen ? AI_PASSIVE : 0;
    addrinfo* list = nullptr;
    // Empty strings become null pointers, which getaddrinfo takes as "not given". If both are
    // empty the call fails with an EAI_* code.
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(),
                                 service.empty() ? nullptr : service.c_str(), &hints, &list);
    if (rc != 0) {
        return {.error = rc, .systemError = rc == EAI_SYSTEM ? errno : 0};
    }
    ResolverResult<std::vector<SocketAddress>> result;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        // An entry too large for SocketAddress is skipped, not cut short. The list can therefore
        // be shorter than the resolver's, even empty with ok() true.
        if (entry->ai_addrlen > SocketAddress::kCapacity) {
            continue;
        }
        SocketAddress address;
        std::memcpy(address.data(), entry->ai_addr, entry->ai_addrlen);
        address.setSize(entry->ai_addrlen);
        result.value.push_back(address);
    }
    ::freeaddrinfo(list);
    // Reached only on success; after a failure there is no list to free.
    return result;
}

ResolverResult<NumericName> numericName(const SocketAddress& address) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> service{};
    // The numeric flags keep getnameinfo from making a reverse lookup, so the call does no network
    // traffic.
    const int rc = ::getnameinfo(asSockaddr(address), address.size(), host.data(), host.size(),
                                 service.data(), service.size(), NI_NUMERICHOST | NI_NUMERICSERV);
    if (rc != 0) {
        return {.error = rc, .systemError = rc == EAI_SYSTEM ? errno : 0};
    }
    // The zero-filled arrays end in a NUL, so each string is built up to it.
    return {.value = {.host = host.data(), .service = service.data()}};
}

SysResult<Fd> openTcpSocket(AddressFamily family) {
    // SOCK_CLOEXEC is set in the same call, so a child started from another thread can never
    // inherit the descriptor in the gap a later fcntl would leave.
    const int fd = ::socket(nativeFamily(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return {.error = errno};
    }
    return {.value = Fd(fd)};
}

SysStatus setReuseAddress(const Fd& socket) {
    return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

SysStatus setIPv6Only(const Fd& socket, bool ipv6Only) {
    return setIntOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, ipv6Only ? 1 : 0);
}

SysStatus setNoDelay(const Fd& socket) { return setIntOption(socket, IPPROTO_TCP, TCP_NODELAY, 1); }

SysStatus bindSocket(const Fd& socket, const SocketAddress& address) {
    if (::bind(socket.get(), asSockaddr(address), address.size()) != 0) {
        return {errno};
    }
    return {};
}

SysStatus listenSocket(const Fd& socket, int backlog) {
    if (::listen(socket.get(), backlog) != 0) {
        return {errno};
    }
    return {};
}

int maxListenBacklog() { return SOMAXCONN; }

SysResult<SocketAddress> localAddress(const Fd& socket) {
    SocketAddress address;
    // size goes in as the room in the buffer and comes back as the address's real length.
    socklen_t size = SocketAddress::kCapacity;
    if (::getsockname(socket.get(), asSockaddr(address), &size) != 0) {
        return {.error = errno};
    }
    address.setSize(size);
    return {.value = address};
}

SysResult<AcceptedConnection> acceptConnection(const Fd& listener) {
    for (;;) {
        AcceptedConnection accepted;
        socklen_t size = SocketAddress::kCapacity;
        // On Linux the accepted socket does not take the listener's O_NONBLOCK, so it starts in
        // blocking mode.
        const int fd = ::accept4(listener.get(), asSockaddr(accepted.peer), &size, SOCK_CLOEXEC);
        if (fd >= 0) {
            accepted.socket.reset(fd);
            accepted.peer.setSize(size);
            return {.value = std::move(accepted)};
        }
        if (errno == EINTR) {
            continue;
        }
        // EWOULDBLOCK is folded into EAGAIN so callers test a single code.
        return {.error = errno == EWOULDBLOCK ? EAGAIN : errno};
    }
}

SysStatus connectSocket(const Fd& socket, const SocketAddress& address) {
    if (::connect(socket.get(), asSockaddr(address), address.size()) == 0) {
        return {};
    }
    // Calling connect again after EINTR would give EALREADY. The outcome is waited for instead.
    if (errno != EINTR) {
        return {errno};
    }
    // The connection attempt goes on after the interruption; its end makes the socket
    // writable, and SO_ERROR then holds its outcome.
    const auto ready = pollOne(socket.get(), kPollWritable, kWaitForever);
    if (!ready.ok()) {
        return {ready.error};
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        return {errno};
    }
    // 0 here means the connection was made; otherwise this is its error, ECONNREFUSED for example.
    return {error};
}

SysStatus shutdownSocket(const Fd& socket) {
    if (::shutdown(socket.get(), SHUT_RDWR) != 0) {
        return {errno};
    }
    return {};
}

IoResult sendBytes(const Fd& socket, std::string_view bytes, MoreToFollow more) {
    return transfer(
        [&] { return ::send(socket.get(), bytes.data(), bytes.size(), sendFlags(more)); });
}

IoResult sendBuffers(const Fd& socket, std::span<const std::string_view> buffers,
                     MoreToFollow more) {
    std::array<iovec, kMaxBuffersPerSend> vectors;
    // Buffers past kMaxBuffersPerSend are not sent by this call. With 1500 buffers only the first
    // 1024 go out, and bytes counts only those.
    const std::size_t count = std::min(buffers.size(), vectors.size());
    for (std::size_t i = 0; i < count; ++i) {
        // iovec takes a non-const pointer; sendmsg only reads through it.
        vectors[i].iov_base = const_cast<char*>(buffers[i].data());
        vectors[i].iov_len = buffers[i].size();
    }
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = count;
    return transfer([&] { return ::sendmsg(socket.get(), &message, sendFlags(more)); });
}

IoResult sendFileBytes(const Fd& socket, const Fd& file, std::uint64_t offset, std::size_t count) {
    // The kernel moves the offset it is given, never the file's position: the file may be
    // sent to several sockets at once.
    auto position = static_cast<off_t>(offset);
    // position is advanced by the kernel but discarded here. The caller moves its own offset
    // forward by the bytes returned.
    return transfer([&] { return ::sendfile(socket.get(), file.get(), &position, count); });
}

// An empty buffer would return 0, which cannot be told apart from the peer closing.
IoResult receiveBytes(const Fd& socket, std::span<char> buffer) {
    return transfer(
        [&] { return ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT); });
}

IoResult receiveUrgentBytes(const Fd& socket, std::span<char> buffer) {
    // MSG_OOB reads the urgent byte; with none pending the call fails (EINVAL on Linux) rather
    // than returning 0.
    return transfer(
        [&] { return ::recv(socket.get(), buffer.data(), buffer.size(), MSG_OOB | MSG_DONTWAIT); });
}

// bytes can be below count when fewer bytes are queued.
IoResult discardReceivedBytes(const Fd& socket, std::size_t count) {
    // For TCP, MSG_TRUNC drops the bytes instead of copying them: no buffer is needed.
    return transfer([&] { return ::recv(socket.get(), nullptr, count, MSG_TRUNC | MSG_DONTWAIT); });
}

}  // namespace platform

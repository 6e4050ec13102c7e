// SPDX-License-Identifier: MIT
#include "Loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace korvanel::test {

namespace {

using std::chrono::milliseconds;

// How long a filling connection may take to be answered before the listener counts as full,
// and how many connections are tried at most.
constexpr milliseconds kAnswerWait{300};
constexpr int kMaxFillers = 8;
constexpr std::size_t kReadStep = 64 * 1024;
// No blocking send or receive of a test client waits longer than this.
constexpr timeval kClientSocketLimit{60, 0};

// The loopback address of `family` with `port` in `storage`; returns its length.
socklen_t LoopbackAddressOf(int family, std::uint16_t port, sockaddr_storage& storage) {
    // Cleared first, so that fields not set below, such as the IPv6 scope and flow, are zero.
    storage = {};
    if (family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        v6->sin6_port = htons(port);
        return sizeof *v6;
    }
    *reinterpret_cast<sockaddr_in*>(&storage) = LoopbackAddress(port);
    return sizeof(sockaddr_in);
}

// Saves errno before close can change it. It also closes `fd`, since a constructor that throws
// gets no destructor call to do so; -1 stands for no descriptor.
[[noreturn]] void ThrowErrno(int fd, const char* what) {
    const int error = errno;
    if (fd >= 0) {
        close(fd);
    }
    throw std::system_error(error, std::generic_category(), what);
}

// A socket of `family` bound to its loopback address with a port chosen by the system (an
// IPv6 one takes IPv6 alone).
int BoundLoopbackSocket(std::uint16_t& port, int receiveBuffer, int family) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        ThrowErrno(fd, "socket");
    }
    const int on = 1;
    if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
        ThrowErrno(fd, "IPV6_V6ONLY");
    }
    // Set before listen, because accepted connections inherit the size and the window scale is
    // agreed during the handshake. 0 keeps the system's default.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_storage storage{};
    socklen_t length = LoopbackAddressOf(family, 0, storage);
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    // Port 0 lets the system choose at bind; getsockname then overwrites the same storage with the
    // address that holds the real port.
    if (bind(fd, address, length) != 0 || getsockname(fd, address, &length) != 0) {
        ThrowErrno(fd, "bind on loopback");
    }
    // Both families keep the port at the same place.
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    return fd;
}

}  // namespace

sockaddr_in LoopbackAddress(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

LoopbackListener::LoopbackListener(int backlog, int receiveBuffer, int family) {
    m_fd = BoundLoopbackSocket(m_port, receiveBuffer, family);
    if (listen(m_fd, backlog) != 0) {
        ThrowErrno(m_fd, "listen");
    }
}

LoopbackListener::~LoopbackListener() {
    close(m_fd);
}

// Gives the accepted descriptor, which the caller must close, or -1 on timeout, stop or failure.
// The deadline is fixed once, so interruptions and retries do not lengthen the wait.
int LoopbackListener::Accept(milliseconds timeout, int stopFd) const {
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, stopFd >= 0 ? 2 : 1, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // Without a stop descriptor the second entry is not polled and its revents stays 0. With
        // one, a stop wins even if a connection is waiting too.
        if (ready <= 0 || fds[1].revents != 0) {
            return -1;
        }
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // A client can give up between the poll and the accept; such errors go back to polling for
        // the time left.
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)) {
            return fd;
        }
    }
}

// A failure is kept as its errno value instead of thrown, with m_listener left empty, so a test
// can ask why there is no listener.
OneFamilyListener::OneFamilyListener(int family) : m_family(family) {
    try {
        m_listener.emplace(4, 0, family);
    } catch (const std::system_error& failure) {
        m_error = failure.code().value();
    }
}

// Either the system lacks the family altogether or it has no IPv6 loopback address. Other errors,
// and any for IPv4, give false.
bool OneFamilyListener::NoIPv6() const {
    return m_family == AF_INET6 && (m_error == EAFNOSUPPORT || m_error == EADDRNOTAVAIL);
}

// Bound but never put to listening: the system refuses connections to the port, and holding the
// socket keeps the port from being handed to someone else.
RefusingPort::RefusingPort() {
    m_fd = BoundLoopbackSocket(m_port, 0, AF_INET);
}

RefusingPort::~RefusingPort() {
    close(m_fd);
}

UnansweredPort::UnansweredPort() {
    const sockaddr_in addr = Address();
    for (int i = 0; i < kMaxFillers && !m_bReady; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
        if (fd < 0) {
            return;
        }
        // Stored before connecting, so the destructor closes it however the attempt ends.
        m_fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            continue;
        }
        if (errno != EINPROGRESS) {
            return;
        }
        pollfd pfd{fd, POLLOUT, 0};
        // Answered attempts fill the listener's queue; the first one left unanswered shows
        // that the listener takes no more.
        m_bReady = poll(&pfd, 1, static_cast<int>(kAnswerWait.count())) == 0;
    }
}

UnansweredPort::~UnansweredPort() {
    for (const int fd : m_fillers) {
        ResetConnection(fd);
    }
}

int ConnectToLoopback(std::uint16_t port, int receiveBuffer, int family) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return -1;
    }
    // Has to precede connect, since the window offered to the peer is settled in the handshake.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // On Linux the send limit bounds connect as well, so it is set before connecting.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kClientSocketLimit, sizeof kClientSocketLimit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kClientSocketLimit, sizeof kClientSocketLimit);
    sockaddr_storage address{};
    const socklen_t length = LoopbackAddressOf(family, port, address);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAllBytes(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the test process. A short send is carried on from `sent`, and a false may
        // follow bytes already sent.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// One thread can do both ends, because the system completes the connection in the listener's queue
// before Accept is called. If Accept gives -1, `client` is still open and the caller's to close.
int ConnectedPair(const LoopbackListener& listener, int& client) {
    client = ConnectToLoopback(listener.Port());
    if (client < 0) {
        return -1;
    }
    return listener.Accept(milliseconds(5000));
}

bool ReadExactly(int fd, std::size_t total, std::string& out, milliseconds timeout) {
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + timeout;
    std::string buffer(kReadStep, '\0');
    std::size_t got = 0;
    while (got < total) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        // Never asks for more than is missing, so later bytes stay in the socket. For a total of
        // 100000 the first call takes at most 65536 and, if it gets them, the next at most 34464.
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // Appends, so earlier contents of `out` stay, and after a false it holds what had arrived
        // by then.
        out.append(buffer, 0, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Rounds up, so 0.4 ms left becomes 1 and callers do not spin on zero waits. A passed deadline
// gives 0, never a negative number, which poll would take as endless; one hour is the most.
int PollTimeoutMs(SteadyDeadline deadline) {
    const auto left =
        std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

void ResetConnection(int fd) {
    // Lingering for zero seconds makes close drop unsent data and send a reset instead of the
    // orderly end.
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

}  // namespace korvanel::test

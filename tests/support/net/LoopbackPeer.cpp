#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

using std::chrono::milliseconds;

// How long a filling connection may take to be answered before the listener counts as full,
// and how many connections are tried at most.
constexpr milliseconds kAnswerWait{300};
constexpr int kMaxFillers = 8;
constexpr std::size_t kReadStep = 64 * 1024;

void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

int BoundLoopbackSocket(std::uint16_t& port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in addr = LoopbackAddress(0);
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind on loopback failed");
    }
    port = ntohs(addr.sin_port);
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

LoopbackListener::LoopbackListener(int backlog, int receiveBuffer) {
    m_fd = BoundLoopbackSocket(m_port, receiveBuffer);
    if (listen(m_fd, backlog) != 0) {
        close(m_fd);
        throw std::runtime_error("listen failed");
    }
}

LoopbackListener::~LoopbackListener() {
    close(m_fd);
}

int LoopbackListener::Accept(milliseconds timeout, int stopFd) const {
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, stopFd >= 0 ? 2 : 1, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || fds[1].revents != 0) {
            return -1;
        }
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)) {
            return fd;
        }
    }
}

RefusingPort::RefusingPort() {
    m_fd = BoundLoopbackSocket(m_port, 0);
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

int ConnectedPair(const LoopbackListener& listener, int& client) {
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    const sockaddr_in addr = listener.Address();
    if (client < 0 || connect(client, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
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
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out.append(buffer, 0, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return true;
}

int PollTimeoutMs(SteadyDeadline deadline) {
    const auto left =
        std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

void ResetConnection(int fd) {
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(fd);
}

PeerServer::PeerServer(Setup setup, std::function<void(int fd)> handle)
    : m_setup(setup),
      m_handle(std::move(handle)),
      m_listener(16, m_setup.receiveBuffer),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_resetFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_thread = std::thread([this] { Serve(); });
}

PeerServer::~PeerServer() {
    Signal(m_stopFd);
    m_thread.join();
    close(m_stopFd);
    close(m_resetFd);
}

void PeerServer::ResetNow() {
    Signal(m_resetFd);
}

bool PeerServer::WaitForFinished(int connections, milliseconds timeout) const {
    return WaitUntil([&] { return m_nFinished.load() >= connections; }, timeout);
}

void PeerServer::Serve() {
    for (int i = 0; i < m_setup.connections; ++i) {
        const int fd = m_listener.Accept(m_setup.limit, m_stopFd);
        if (fd < 0) {
            return;
        }
        ++m_nAccepted;
        m_handle(fd);
        ++m_nFinished;
    }
}

bool PeerServer::WaitFor(int fd, short events, SteadyDeadline deadline) const {
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, events, 0}};
        const int ready = poll(fds, 2, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[0].revents == 0;
    }
}

bool PeerServer::WaitForReset(SteadyDeadline deadline) const {
    if (!WaitFor(m_resetFd, POLLIN, deadline)) {
        return false;
    }
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = read(m_resetFd, &value, sizeof value);
    return true;
}

void PeerServer::WaitForStop(SteadyDeadline deadline) const {
    WaitFor(m_stopFd, POLLIN, deadline);
}

bool PeerServer::Stopped() const {
    pollfd stop{m_stopFd, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
}

LoopbackPeer::LoopbackPeer(PeerScript script)
    : m_script(std::move(script)),
      m_server({.connections = m_script.connections,
                .receiveBuffer = m_script.receiveBuffer,
                .limit = m_script.limit},
               [this](int fd) { Handle(fd); }) {}

std::string LoopbackPeer::Received() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
}

LoopbackPeer::ReadEnd LoopbackPeer::ReadUntil(int fd, std::size_t total, SteadyDeadline deadline) {
    std::string buffer(kReadStep, '\0');
    std::size_t got = 0;
    while (got < total) {
        if (!m_server.WaitFor(fd, POLLIN, deadline)) {
            return ReadEnd::kStopped;
        }
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return errno == ECONNRESET ? ReadEnd::kReset : ReadEnd::kClosed;
        }
        if (n == 0) {
            return ReadEnd::kClosed;
        }
        const std::lock_guard lock(m_mutex);
        m_received.append(buffer, 0, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return ReadEnd::kDone;
}

void LoopbackPeer::Handle(int fd) {
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + m_script.limit;
    std::size_t sent = 0;
    bool open = true;
    while (open && sent < m_script.reply.size()) {
        if (!m_server.WaitFor(fd, POLLOUT, deadline)) {
            open = false;
            break;
        }
        const ssize_t n =
            send(fd, m_script.reply.data() + sent, m_script.reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            open = false;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (open && m_script.waitForBytes > 0) {
        const ReadEnd end = ReadUntil(fd, m_script.waitForBytes, deadline);
        open = end == ReadEnd::kDone;
        m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
    }
    if (open) {
        switch (m_script.end) {
            case PeerEnd::kClose:
            case PeerEnd::kStaySilent: {
                if (m_script.end == PeerEnd::kClose) {
                    shutdown(fd, SHUT_WR);
                }
                const ReadEnd end = ReadUntil(fd, std::string::npos, deadline);
                m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
                break;
            }
            case PeerEnd::kReset:
                if (m_server.WaitForReset(deadline)) {
                    const linger abortive{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                }
                break;
            case PeerEnd::kReadNothing:
                m_server.WaitForStop(deadline);
                break;
        }
    }
    if (close(fd) != 0) {
        ++m_nCloseErrors;
    }
}

}  // namespace korvanel::test

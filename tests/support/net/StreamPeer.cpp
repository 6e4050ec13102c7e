#include "StreamPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

constexpr std::size_t kSendBlock = 64 * 1024;
constexpr std::size_t kDrainBlock = 64 * 1024;
constexpr std::uint64_t kStreamSpread = 0xD1B54A32D192ED03ull;

// SplitMix64's finaliser: a well-spread 64-bit word for every input.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

void FillPattern(std::uint64_t seed, std::uint64_t position, char* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t at = position + i;
        const std::uint64_t word = Mix((at >> 3) + seed * kStreamSpread);
        for (std::uint64_t b = at & 7; b < 8 && i < n; ++b, ++i) {
            out[i] = static_cast<char>(static_cast<unsigned char>(word >> (8 * b)));
        }
    }
}

std::string PatternText(std::uint64_t seed, std::uint64_t position, std::size_t n) {
    std::string text(n, '\0');
    FillPattern(seed, position, text.data(), n);
    return text;
}

StreamPeer::StreamPeer(StreamScript script)
    : m_script(script),
      m_listener(16, m_script.receiveBuffer),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_resetFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_thread = std::thread([this] { Serve(); });
}

StreamPeer::~StreamPeer() {
    Signal(m_stopFd);
    m_thread.join();
    close(m_stopFd);
    close(m_resetFd);
}

void StreamPeer::ResetNow() {
    Signal(m_resetFd);
}

std::string StreamPeer::Request() const {
    const std::lock_guard lock(m_mutex);
    return m_request;
}

bool StreamPeer::WaitForSent(std::uint64_t bytes, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return m_nSent.load() >= bytes; }, timeout);
}

bool StreamPeer::WaitForFinished(int connections, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return m_nFinished.load() >= connections; }, timeout);
}

void StreamPeer::Serve() {
    for (int i = 0; i < m_script.connections; ++i) {
        const int fd = m_listener.Accept(m_script.limit, m_stopFd);
        if (fd < 0) {
            return;
        }
        m_nSent = 0;
        ++m_nAccepted;
        Handle(fd);
        ++m_nFinished;
    }
}

bool StreamPeer::WaitFor(int fd, short events, SteadyDeadline deadline) const {
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd >= 0 ? fd : m_resetFd, events, 0}};
        const int ready = poll(fds, 2, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && fds[0].revents == 0;
    }
}

bool StreamPeer::Stopped() const {
    pollfd stop{m_stopFd, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
}

bool StreamPeer::SendAll(int fd, const char* bytes, std::size_t length, SteadyDeadline deadline) {
    std::size_t sent = 0;
    while (sent < length) {
        if (!WaitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        const ssize_t n = send(fd, bytes + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
        m_nSent += static_cast<std::uint64_t>(n);
    }
    return true;
}

void StreamPeer::Drain(int fd, SteadyDeadline deadline) const {
    std::vector<char> buffer(kDrainBlock);
    while (WaitFor(fd, POLLIN, deadline)) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return;
        }
    }
}

void StreamPeer::Trickle(int fd, SteadyDeadline deadline) {
    std::vector<char> buffer(kDrainBlock);
    auto next = std::chrono::steady_clock::now() + m_script.trickleInterval;
    for (;;) {
        // Until the next byte is due, watch for the client's close or reset.
        if (WaitFor(fd, POLLIN, std::min(next, deadline))) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
            continue;
        }
        if (Stopped() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        char byte = 0;
        FillPattern(m_script.seed, m_nSent.load(), &byte, 1);
        if (!SendAll(fd, &byte, 1, deadline)) {
            return;
        }
        next += m_script.trickleInterval;
    }
}

void StreamPeer::Handle(int fd) {
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + m_script.limit;
    bool open = true;
    if (m_script.requestBytes > 0) {
        std::string request;
        open = ReadExactly(fd, m_script.requestBytes, request,
                           std::chrono::milliseconds(PollTimeoutMs(deadline)));
        const std::lock_guard lock(m_mutex);
        m_request = std::move(request);
    }
    std::vector<char> block(kSendBlock);
    for (std::uint64_t at = 0; open && at < m_script.bytes; at += kSendBlock) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSendBlock, m_script.bytes - at));
        FillPattern(m_script.seed, at, block.data(), length);
        open = SendAll(fd, block.data(), length, deadline);
    }
    if (open) {
        switch (m_script.end) {
            case StreamEnd::kClose:
                shutdown(fd, SHUT_WR);
                Drain(fd, deadline);
                break;
            case StreamEnd::kResetAtOnce:
                ResetConnection(fd);
                return;
            case StreamEnd::kResetWhenTold:
                if (WaitFor(-1, POLLIN, deadline)) {
                    std::uint64_t value = 0;
                    [[maybe_unused]] const ssize_t n = read(m_resetFd, &value, sizeof value);
                    ResetConnection(fd);
                    return;
                }
                break;
            case StreamEnd::kTrickle:
                Trickle(fd, deadline);
                break;
            case StreamEnd::kHold:
                // Asking for no event still reports the client's close or reset.
                WaitFor(fd, 0, deadline);
                break;
        }
    }
    close(fd);
}

}  // namespace korvanel::test

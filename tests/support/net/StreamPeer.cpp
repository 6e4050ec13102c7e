// SPDX-License-Identifier: MIT
#include "StreamPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

// Plays a scripted byte stream to a client, with content fixed by seed and position so that a
// checker can generate it again. Handle serves a connection from start to end: it reads the
// request if one is expected, sends the bytes in blocks, then ends as the script says. A failed
// step clears `open`, which skips the rest and goes straight to the close. One deadline, set at
// the start, bounds all the steps.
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

}  // namespace

void FillPattern(std::uint64_t seed, std::uint64_t position, char* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t at = position + i;
        // Each word covers 8 positions, lowest byte first: position 13 is byte 5 of word 1,
        // however the calls are split. The multiplier keeps neighbouring seeds from giving the
        // same stream shifted by one word.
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

// m_server is built from m_script, so m_script must be declared before it in the class.
StreamPeer::StreamPeer(StreamScript script)
    : m_script(script),
      m_server({.connections = m_script.connections,
                .receiveBuffer = m_script.receiveBuffer,
                .limit = m_script.limit},
               [this](int fd) { Handle(fd); }) {}

std::string StreamPeer::Request() const {
    const std::lock_guard lock(m_mutex);
    return m_request;
}

bool StreamPeer::WaitForSent(std::uint64_t bytes, std::chrono::milliseconds timeout) const {
    return PollUntil([&] { return m_nSent.load() >= bytes; }, timeout);
}

bool StreamPeer::SendAll(int fd, const char* bytes, std::size_t length, SteadyDeadline deadline) {
    std::size_t sent = 0;
    while (sent < length) {
        if (!m_server.WaitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        // MSG_DONTWAIT keeps a full socket buffer from blocking the thread past the deadline, and
        // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE. A partial send
        // is continued by the loop.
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
    while (m_server.WaitFor(fd, POLLIN, deadline)) {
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
        if (m_server.WaitFor(fd, POLLIN, std::min(next, deadline))) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return;
            }
            // The client's bytes are discarded and `next` stays as it was, so they do not put off
            // the byte that is due.
            continue;
        }
        if (m_server.Stopped() || std::chrono::steady_clock::now() >= deadline) {
            return;
        }
        char byte = 0;
        // The trickle continues the stream: after 1000 scripted bytes, the first byte sent here is
        // the one at position 1000.
        FillPattern(m_script.seed, m_nSent.load(), &byte, 1);
        if (!SendAll(fd, &byte, 1, deadline)) {
            return;
        }
        // Counted from the previous due time, not from now, so delays do not add up.
        next += m_script.trickleInterval;
    }
}

void StreamPeer::Handle(int fd) {
    // The count starts again for each connection, and WaitForSent compares against it.
    m_nSent = 0;
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + m_script.limit;
    bool open = true;
    if (m_script.requestBytes > 0) {
        std::string request;
        open = ReadExactly(fd, m_script.requestBytes, request,
                           std::chrono::milliseconds(PollTimeoutMs(deadline)));
        // Taken only after the read, so Request() is not blocked while the client is slow.
        const std::lock_guard lock(m_mutex);
        m_request = std::move(request);
    }
    std::vector<char> block(kSendBlock);
    for (std::uint64_t at = 0; open && at < m_script.bytes; at += kSendBlock) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSendBlock, m_script.bytes - at));
        // The last block may be short: 100000 bytes go out as 65536 and then 34464.
        FillPattern(m_script.seed, at, block.data(), length);
        open = SendAll(fd, block.data(), length, deadline);
    }
    if (open) {
        switch (m_script.end) {
            case StreamEnd::kClose:
                // Closing only the sending side lets the client read to the end of the stream.
                // Drain then waits for its close, because closing with unread bytes can cause a
                // reset that costs the client the tail.
                shutdown(fd, SHUT_WR);
                Drain(fd, deadline);
                break;
            case StreamEnd::kResetAtOnce:
                ResetConnection(fd);
                // Returns past the close() below, leaving the descriptor to ResetConnection.
                return;
            case StreamEnd::kResetWhenTold:
                if (m_server.WaitForReset(deadline)) {
                    ResetConnection(fd);
                    return;
                }
                // Without the signal before the wait ends, the connection is closed in the
                // ordinary way.
                break;
            case StreamEnd::kTrickle:
                Trickle(fd, deadline);
                break;
            case StreamEnd::kHold:
                // Asking for no event still reports the client's close or reset.
                m_server.WaitFor(fd, 0, deadline);
                break;
        }
    }
    close(fd);
}

}  // namespace korvanel::test

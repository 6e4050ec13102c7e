// SPDX-License-Identifier: MIT
#include "ByteSource.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "WorkerLink.h"

namespace korvanel {

// Reads and writes a socket without waiting, and builds a send with a time limit on top of that.
// The socket calls retry on EINTR and turn errno into an outcome, with the poll flags to wait for
// when the socket is not ready. SendWithTimeout alternates a wait through the link with one send
// under its lock, until all bytes are out, the deadline passes or something fails.
ReceiveResult SocketSource::Receive(std::span<std::uint8_t> into) {
    ssize_t n = 0;
    do {
        n = recv(m_fd, into.data(), into.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        return {ReceiveResult::Outcome::kData, static_cast<std::size_t>(n), 0};
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return {ReceiveResult::Outcome::kWouldBlock, 0, POLLIN};
    }
    // The default outcome, kClosed, covers both a recv of 0 and an errno not handled above.
    return {};
}

SendResult SocketSource::Send(std::span<const std::uint8_t> bytes) {
    ssize_t n = 0;
    do {
        n = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        return {SendResult::Outcome::kSent, static_cast<std::size_t>(n), 0};
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return {SendResult::Outcome::kWouldBlock, 0, POLLOUT};
    }
    return {};
}

bool SendWithTimeout(ByteSource& stream, std::string_view bytes, std::int32_t seconds,
                     WorkerLink& link) {
    const int fd = stream.Fd();
    // A socket that could not be created fails at once, as select refuses it.
    if (seconds < 0 || fd < 0) {
        return false;
    }
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size());
    // Fixed once, so partial sends do not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::size_t sent = 0;
    short events = POLLOUT;
    do {
        // Once time is up this goes negative and is raised to 0 below, so the wait becomes a last
        // look at the descriptor.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        short revents = 0;
        // A socket that was never connected, or whose peer went away, reports a hang-up or
        // an error rather than room to write: nothing can be sent on it.
        if (link.Wait(fd, events, left < 0 ? 0 : left, &revents) !=
                WorkerLink::WaitResult::kReady ||
            (revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
        // True only for an empty text: otherwise the loop condition has already ended the loop.
        if (data.size() == sent) {
            return true;
        }
        SendResult result;
        if (!link.RunUnlessStopped([&] { result = stream.Send(data.subspan(sent)); })) {
            return false;
        }
        switch (result.outcome) {
            case SendResult::Outcome::kSent:
                // If 4 of 10 bytes were taken, the next round offers the remaining 6.
                sent += result.n;
                events = POLLOUT;
                break;
            case SendResult::Outcome::kWouldBlock:
                events = result.events;
                break;
            case SendResult::Outcome::kFailed:
                return false;
        }
    } while (sent < data.size());
    return true;
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "ByteSource.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace korvanel {

// Asks with MSG_DONTWAIT on each call, so the descriptor itself need not be non-blocking; a call
// cut short by a signal is made again.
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
    // The default result is kClosed. An empty `into` would also end here, since recv then gives 0.
    return {};
}

}  // namespace korvanel

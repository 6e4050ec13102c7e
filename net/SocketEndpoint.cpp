// SPDX-License-Identifier: MIT
#include "SocketEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "WorkerLink.h"

namespace korvanel {

namespace {

using SteadyClock = std::chrono::steady_clock;

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

SocketEndpoint::SocketEndpoint(int family) {
    hSocket = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (hSocket >= 0) {
        SetAbortiveClose(hSocket);
    }
    bOpen = true;
}

SocketEndpoint::~SocketEndpoint() {
    CloseEndpoint(*this);
}

void SetAbortiveClose(int fd) {
    const linger abortive{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

void CloseEndpoint(SocketEndpoint& endpoint) {
    if (endpoint.bOpen && endpoint.hSocket >= 0) {
        close(endpoint.hSocket);
    }
}

bool ConnectWithTimeout(SocketEndpoint& endpoint, WorkerLink* stoppable, const TickSource& ticks) {
    // A call made without a link waits on one of its own, which is never stopped.
    std::optional<WorkerLink> own;
    WorkerLink& link = stoppable != nullptr ? *stoppable : own.emplace();
    // The endpoint may be released by a stop: touch it only under the lock.
    int fd = -1;
    bool switched = false;
    if (!link.RunUnlessStopped([&] {
            fd = endpoint.hSocket;
            switched = SetBlocking(fd, false);
        }) ||
        !switched) {
        return false;
    }
    const std::uint32_t start = ticks();
    for (;;) {
        int error = 0;
        if (!link.Sleep(kConnectAttemptWaitMs) || !link.RunUnlessStopped([&] {
                // Linux reports an established connection to the first repeated connect
                // with success, and with EISCONN only from then on: both mean connected.
                const int rc = connect(fd, endpoint.addr.Data(), endpoint.addr.Length());
                error = rc == 0 ? EISCONN : errno;
                endpoint.nLastError = error;
            })) {
            return false;
        }
        if (!link.Sleep(kConnectAttemptWaitMs)) {
            return false;
        }
        // Connected is recognised by EISCONN alone; a success return was turned into it.
        const bool connected = error == EISCONN;
        if (connected || static_cast<std::uint32_t>(ticks() - start) >= kConnectLimitMs) {
            link.RunUnlessStopped([&] { SetBlocking(fd, true); });
            return connected;
        }
    }
}

bool SendWithTimeout(SocketEndpoint& endpoint, std::string_view bytes, std::int32_t seconds,
                     WorkerLink* stoppable) {
    if (seconds < 0) {
        return false;
    }
    // A call made without a link waits on one of its own, which is never stopped.
    std::optional<WorkerLink> own;
    WorkerLink& link = stoppable != nullptr ? *stoppable : own.emplace();
    int fd = -1;
    // A socket that could not be created fails at once, as select refuses it.
    if (!link.RunUnlessStopped([&] { fd = endpoint.hSocket; }) || fd < 0) {
        return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
    std::size_t sent = 0;
    do {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        short revents = 0;
        // A socket that was never connected, or whose peer went away, reports a hang-up or
        // an error rather than room to write: nothing can be sent on it.
        if (link.Wait(fd, POLLOUT, left < 0 ? 0 : left, &revents) !=
                WorkerLink::WaitResult::kReady ||
            (revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
        if (bytes.size() == sent) {
            return true;
        }
        ssize_t n = -1;
        int error = 0;
        if (!link.RunUnlessStopped([&] {
                n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                error = errno;
            })) {
            return false;
        }
        if (n < 0 && error != EAGAIN && error != EWOULDBLOCK && error != EINTR) {
            return false;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    } while (sent < bytes.size());
    return true;
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "SocketEndpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "ByteSource.h"
#include "WorkerLink.h"

namespace korvanel {

namespace {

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
    // A call made without a link waits on one of its own, which is never stopped.
    std::optional<WorkerLink> own;
    WorkerLink& link = stoppable != nullptr ? *stoppable : own.emplace();
    // The endpoint may be released by a stop: read its descriptor only under the lock.
    int fd = -1;
    if (!link.RunUnlessStopped([&] { fd = endpoint.hSocket; })) {
        return false;
    }
    SocketSource socket(fd);
    return SendWithTimeout(socket, bytes, seconds, link);
}

}  // namespace korvanel

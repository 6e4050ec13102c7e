// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string_view>

#include "TickCount.h"

namespace korvanel {

class WorkerLink;

// Timing of the polling connect: one attempt is a wait, a connect call and another wait;
// attempts go on until this many milliseconds have passed since the start.
inline constexpr int kConnectAttemptWaitMs = 200;
inline constexpr std::uint32_t kConnectLimitMs = 2000;

// An IPv4 or IPv6 socket address; it starts as an empty IPv4 one.
struct SocketAddress {
    SocketAddress() { v4.sin_family = AF_INET; }
    // Implicit, so that a plain address of either family can be assigned.
    SocketAddress(const sockaddr_in& address) { v4 = address; }
    SocketAddress(const sockaddr_in6& address) { v6 = address; }

    sa_family_t Family() const { return v4.sin_family; }
    // The port in host byte order; both families keep it at the same place.
    std::uint16_t Port() const { return ntohs(v4.sin_port); }
    void SetPort(std::uint16_t port) { v4.sin_port = htons(port); }
    const sockaddr* Data() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* Data() { return reinterpret_cast<sockaddr*>(&storage); }
    // The length of the family's address, as connect and bind take it.
    socklen_t Length() const {
        return Family() == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }

    union {
        sockaddr_in v4;
        sockaddr_in6 v6;
        sockaddr_storage storage{};
    };
};

// One TCP socket with the IPv4 or IPv6 addresses that go with it. Closing it resets the
// connection (linger on, 0 seconds). An endpoint owns its descriptor and is never copied.
struct SocketEndpoint {
    // Opens an unconnected TCP socket of `family` (AF_INET or AF_INET6); a failure leaves
    // hSocket at -1, with errno as socket() set it, and is found by the first operation on it.
    explicit SocketEndpoint(int family = AF_INET);
    // Runs CloseEndpoint.
    ~SocketEndpoint();
    SocketEndpoint(const SocketEndpoint&) = delete;
    SocketEndpoint& operator=(const SocketEndpoint&) = delete;

    std::int32_t nLastError = 0;  // errno after the latest connect attempt
    SocketAddress addr;           // where a client connects to, or a listener is bound to
    SocketAddress peerAddr;       // the last accepted peer (listener only)
    bool bOpen = false;
    int hSocket = -1;
};

// Sets linger on with a time of 0, so that closing `fd` resets its connection.
void SetAbortiveClose(int fd);

// Closes the endpoint's socket when the endpoint is open; the result is ignored.
void CloseEndpoint(SocketEndpoint& endpoint);

// Connects to endpoint.addr by repeating a non-blocking connect, each attempt between two
// 200 ms waits, until the socket reports EISCONN or 2000 ms have passed (measured with
// `ticks`, wrap-safe). Returns true when connected; the socket is blocking again whenever
// the call returns after switching it. A stop of `link` ends the call at once with false
// and no further socket call, and the endpoint is touched only under its lock; a call without
// a link waits on one of its own that is never stopped.
bool ConnectWithTimeout(SocketEndpoint& endpoint, WorkerLink* link = nullptr,
                        const TickSource& ticks = GetTickCount);

// Sends all of `bytes` within `seconds`; returns true only when every byte went out in time.
// Never blocks past the limit and never raises SIGPIPE; a negative limit fails at once. An
// empty text on a writable socket sends nothing and is true. A stop of `link` ends the call
// at once with false.
bool SendWithTimeout(SocketEndpoint& endpoint, std::string_view bytes, std::int32_t seconds,
                     WorkerLink* link = nullptr);

}  // namespace korvanel

#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

#include "TickCount.h"

namespace korvanel {

class WorkerLink;

// Timing of the polling connect: one attempt is a wait, a connect call and another wait;
// attempts go on until this many milliseconds have passed since the start.
inline constexpr int kConnectAttemptWaitMs = 200;
inline constexpr std::uint32_t kConnectLimitMs = 2000;

// One TCP socket with the IPv4 addresses that go with it. Closing it resets the connection
// (linger on, 0 seconds). An endpoint owns its descriptor and is never copied.
struct SocketEndpoint {
    // Opens an unconnected TCP socket; a failure leaves hSocket at -1 and is found by the
    // first operation on it.
    SocketEndpoint();
    // Runs CloseEndpoint.
    ~SocketEndpoint();
    SocketEndpoint(const SocketEndpoint&) = delete;
    SocketEndpoint& operator=(const SocketEndpoint&) = delete;

    std::int32_t nLastError = 0;  // errno after the latest connect attempt
    sockaddr_in addr{};           // where a client connects to, or a listener is bound to
    sockaddr_in peerAddr{};       // the last accepted peer (listener only)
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

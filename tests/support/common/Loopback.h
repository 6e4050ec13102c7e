// SPDX-License-Identifier: MIT
#pragma once

// Loopback sockets for tests: listeners, ports that refuse or never answer, and the small
// waits and reads that peers made of them need.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel::test {

using SteadyDeadline = std::chrono::steady_clock::time_point;

// The IPv4 loopback address with `port`, in network byte order.
sockaddr_in LoopbackAddress(std::uint16_t port);

// A TCP listener on the loopback address of `family`, 127.0.0.1 (AF_INET) or ::1 (AF_INET6,
// an IPv6-only socket), with a port chosen by the system. `receiveBuffer` > 0 sets SO_RCVBUF
// before listening, so that accepted connections take small buffers. Throws std::system_error
// with the failed call's errno when the listener cannot be made.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16, int receiveBuffer = 0, int family = AF_INET);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Fd() const { return m_fd; }
    std::uint16_t Port() const { return m_port; }
    // The address of an AF_INET listener.
    sockaddr_in Address() const { return LoopbackAddress(m_port); }

    // Accepts one connection within `timeout`; -1 when none came. `stopFd`, when not -1,
    // ends the wait early as soon as it becomes readable.
    int Accept(std::chrono::milliseconds timeout, int stopFd = -1) const;

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A port that another program listens on in one family only: a LoopbackListener of `family`
// that may fail without throwing. When it could not be made, Port() is 0 and Error() holds
// errno; NoIPv6() tells whether that was because the machine has no IPv6 on the loopback.
class OneFamilyListener {
public:
    explicit OneFamilyListener(int family);

    std::uint16_t Port() const { return m_listener ? m_listener->Port() : 0; }
    int Error() const { return m_error; }
    bool NoIPv6() const;

private:
    int m_family;
    std::optional<LoopbackListener> m_listener;
    int m_error = 0;
};

// A loopback port that refuses connections: a socket bound to it that never listens, so
// that no one else takes the port while it is held.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t Port() const { return m_port; }
    sockaddr_in Address() const { return LoopbackAddress(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A loopback port whose listener answers no further connection attempt: it listens with a
// backlog of 0, never accepts, and is filled by connections made here until a new attempt
// gets no answer. Ready() tells whether that state was reached.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    bool Ready() const { return m_bReady; }
    std::uint16_t Port() const { return m_listener.Port(); }
    sockaddr_in Address() const { return m_listener.Address(); }

private:
    LoopbackListener m_listener{0};
    std::vector<int> m_fillers;
    bool m_bReady = false;
};

// A blocking client socket connected to the loopback address of `family` (127.0.0.1 or ::1) at
// `port`, with SO_RCVBUF set first when `receiveBuffer` > 0, whose sends and receives each give
// up after a minute; -1 on failure.
int ConnectToLoopback(std::uint16_t port, int receiveBuffer = 0, int family = AF_INET);

// Sends all of `bytes` on the blocking socket `fd`; false when the connection failed.
bool SendAllBytes(int fd, std::string_view bytes);

// Sets up a connected socket pair over loopback: `client` connected to `listener`, the
// accepted side returned. Both are blocking; -1 on failure.
int ConnectedPair(const LoopbackListener& listener, int& client);

// Reads whatever `fd` has until `total` bytes were read or `timeout` passed; appends to
// `out`. Returns false at the timeout or when the stream ended first.
bool ReadExactly(int fd, std::size_t total, std::string& out, std::chrono::milliseconds timeout);

// Closes `fd` abortively (linger on, 0 seconds): the other side sees a reset.
void ResetConnection(int fd);

// The poll timeout that waits until `deadline`: the milliseconds left, rounded up, so that a
// timeout never comes before the deadline (the kernel may end a wait at its nominal time).
int PollTimeoutMs(SteadyDeadline deadline);

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Loopback.h"

namespace korvanel::test {

// What every scripted peer shares: a loopback listener, a thread that accepts connections one
// after another and hands each to the peer's handler, which closes it, and the two signals that
// end its waits, the peer's destruction and ResetNow(). A peer declares it as its last member,
// so that the thread starts after and stops before everything the handler uses.
class PeerServer {
public:
    struct Setup {
        int connections = 1;              // connections to accept, one after another
        int receiveBuffer = 0;            // SO_RCVBUF of the listener, 0 for the default
        std::chrono::milliseconds limit;  // bound on each wait for a connection
        int family = AF_INET;             // listen on 127.0.0.1 (AF_INET) or ::1 (AF_INET6)
    };

    PeerServer(Setup setup, std::function<void(int fd)> handle);
    // Ends every wait of the handler and joins the thread.
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    std::uint16_t Port() const { return m_listener.Port(); }
    // The address of an AF_INET server.
    sockaddr_in Address() const { return m_listener.Address(); }

    void ResetNow();
    // Connections accepted, and connections finished (the handler returned).
    int Accepted() const { return m_nAccepted.load(); }
    int Finished() const { return m_nFinished.load(); }
    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const;

    // Waits for `events` on `fd` until `deadline`; false on the peer's destruction or at the
    // deadline.
    bool WaitFor(int fd, short events, SteadyDeadline deadline) const;
    // Waits for ResetNow() and takes it; false on the peer's destruction or at the deadline.
    bool WaitForReset(SteadyDeadline deadline) const;
    // Waits for the peer's destruction or the deadline.
    void WaitForStop(SteadyDeadline deadline) const;
    // True once the peer is being destroyed.
    bool Stopped() const;

private:
    void Serve();

    Setup m_setup;
    std::function<void(int fd)> m_handle;
    LoopbackListener m_listener;
    int m_stopFd = -1;
    int m_resetFd = -1;
    std::atomic<int> m_nAccepted{0};
    std::atomic<int> m_nFinished{0};
    std::thread m_thread;
};

// What a scripted peer does with each connection it accepts.
enum class PeerEnd {
    kClose,        // shut its side down (the client sees the end), read until the client closes
    kStaySilent,   // keep the connection open and read until the client closes
    kReset,        // wait for ResetNow(), then close abortively (the client sees a reset)
    kReadNothing,  // read nothing; hold the connection until the peer is destroyed
    kRepeat,       // send the reply over and over until the client goes or the peer ends
};

struct PeerScript {
    std::string reply;             // sent as soon as a connection is accepted (may be empty)
    std::string replyAfter{};      // when set, the reply waits until the client has sent this text
    std::size_t waitForBytes = 0;  // bytes to receive after the reply, before the end action
    PeerEnd end = PeerEnd::kClose;
    int connections = 1;                      // connections to accept, one after another
    int receiveBuffer = 0;                    // SO_RCVBUF of the listener, 0 for the default
    std::chrono::milliseconds limit{15000};   // bound on every wait of the peer
    std::chrono::milliseconds replyDelay{0};  // a slow server: the reply waits this long first
};

// A peer on 127.0.0.1 that runs `script` in a thread of its own, connection by connection.
// Every wait is bounded by the script's limit and ends when the peer is destroyed.
class LoopbackPeer {
public:
    explicit LoopbackPeer(PeerScript script);
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t Port() const { return m_server.Port(); }
    sockaddr_in Address() const { return m_server.Address(); }

    // Lets a kReset connection reset now.
    void ResetNow() { m_server.ResetNow(); }

    // Everything received so far, from all connections in order.
    std::string Received() const;
    // Connections accepted, and connections finished (closed by the peer).
    int Accepted() const { return m_server.Accepted(); }
    int Finished() const { return m_server.Finished(); }
    // In kReadNothing: the bytes that wait unread on the connection, as last looked at.
    std::size_t Unread() const { return m_nUnread.load(); }
    // Connections whose client ended with a reset rather than an orderly close.
    int ClientResets() const { return m_nClientResets.load(); }
    // close() calls of the peer that failed: a descriptor closed by someone else first.
    int CloseErrors() const { return m_nCloseErrors.load(); }

    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const {
        return m_server.WaitForFinished(connections, timeout);
    }

private:
    void Handle(int fd);
    enum class ReadEnd { kDone, kClosed, kReset, kStopped };
    // Reads into Received() until `total` more bytes came (npos: until the stream ends),
    // the client closed or reset, the deadline passed or the peer is being destroyed.
    ReadEnd ReadUntil(int fd, std::size_t total, SteadyDeadline deadline);
    // Reads into Received() until it holds `text` after what it held at `from`.
    ReadEnd ReadUntilText(int fd, const std::string& text, std::size_t from,
                          SteadyDeadline deadline);
    // Sends all of `bytes`; false when the connection failed, the deadline passed or the peer
    // is being destroyed.
    bool SendAll(int fd, const std::string& bytes, SteadyDeadline deadline);
    // Holds the connection unread, watching how much waits, until the deadline passes or the
    // peer is being destroyed.
    void HoldUnread(int fd, SteadyDeadline deadline);

    PeerScript m_script;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::atomic<std::size_t> m_nUnread{0};
    std::atomic<int> m_nClientResets{0};
    std::atomic<int> m_nCloseErrors{0};
    PeerServer m_server;
};

}  // namespace korvanel::test

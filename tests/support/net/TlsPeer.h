// SPDX-License-Identifier: MIT
#pragma once

// A TLS server on loopback for tests, on OpenSSL and the common peer server: it accepts
// connections one after another on 127.0.0.1 or ::1, runs the handshake with a certificate made
// at test time, reads the request and sends a scripted reply. It can also answer in plain text
// or never answer at all.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "TestPki.h"
#include "common/LoopbackPeer.h"

namespace korvanel::test {

enum class TlsPeerMode {
    kTls,        // a TLS server
    kPlainText,  // answers the client's first bytes with `reply` (or an HTTP 400) and closes
    kStall,      // accepts and then never sends a byte, until the client closes
};

// How a TLS connection ends after the reply.
enum class TlsPeerEnd {
    kCloseNotify,  // close_notify, then the TCP close
    kTcpClose,     // the TCP close without close_notify
    kBadRecord,    // a record that no TLS stack takes (bytes not encrypted), then the TCP close
    kStaySilent,   // keep the connection open until the client closes it
};

struct TlsPeerScript {
    PemIdentity identity{};  // the server's certificate and key
    TlsPeerMode mode = TlsPeerMode::kTls;
    std::size_t waitForBytes = 0;  // request bytes to read before the reply
    std::string reply{};           // sent after the request
    TlsPeerEnd end = TlsPeerEnd::kCloseNotify;
    int family = AF_INET;  // listen on 127.0.0.1 (AF_INET) or ::1 (AF_INET6)
    int connections = 1;
    std::chrono::milliseconds limit{15000};  // bound on every wait of the peer
};

// Every wait of the peer is bounded by the script's limit and ends when the peer is destroyed.
// Throws std::system_error when it cannot listen (on ::1, a machine without IPv6).
class TlsPeer {
public:
    explicit TlsPeer(TlsPeerScript script);
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::uint16_t Port() const { return m_server.Port(); }

    // The decrypted bytes received, from all connections in order.
    std::string Received() const;
    // The server name the client sent (SNI), empty when none; and the ALPN list it offered in
    // wire form, empty when none. Both from the last handshake that got so far.
    std::string ServerName() const;
    std::string OfferedAlpn() const;
    int Accepted() const { return m_server.Accepted(); }
    int Handshakes() const { return m_nHandshakes.load(); }
    int Finished() const { return m_server.Finished(); }
    // Bytes of the reply that went out on the last connection.
    std::size_t ReplySent() const { return m_nReplySent.load(); }
    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const {
        return m_server.WaitForFinished(connections, timeout);
    }

private:
    void Handle(int fd);
    // The TLS server's part of Handle: handshake, request, reply and end.
    void ServeTls(int fd, SteadyDeadline deadline);

    TlsPeerScript m_script;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::string m_serverName;
    std::string m_offeredAlpn;
    std::atomic<int> m_nHandshakes{0};
    std::atomic<std::size_t> m_nReplySent{0};
    PeerServer m_server;
};

}  // namespace korvanel::test

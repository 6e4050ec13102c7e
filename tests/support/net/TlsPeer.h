// SPDX-License-Identifier: MIT
#pragma once

// A TLS server on loopback for tests, on OpenSSL: it accepts connections one after another on
// 127.0.0.1 or ::1, runs the handshake with a certificate made at test time, reads the request
// and sends a scripted reply. It can also answer in plain text or never answer at all.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "TestPki.h"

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

class TlsPeer {
public:
    explicit TlsPeer(TlsPeerScript script);
    // Ends every wait and joins the peer's thread.
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    std::uint16_t Port() const { return m_port; }
    bool Listening() const { return m_listenFd >= 0; }

    // The decrypted bytes received, from all connections in order.
    std::string Received() const;
    // The server name the client sent (SNI), empty when none; and the ALPN list it offered in
    // wire form, empty when none. Both from the last handshake that got so far.
    std::string ServerName() const;
    std::string OfferedAlpn() const;
    int Accepted() const { return m_nAccepted.load(); }
    int Handshakes() const { return m_nHandshakes.load(); }
    int Finished() const { return m_nFinished.load(); }
    // Bytes of the reply that went out on the last connection.
    std::size_t ReplySent() const { return m_nReplySent.load(); }
    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const;

private:
    void Serve();
    void Handle(int fd);
    bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) const;

    TlsPeerScript m_script;
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::string m_serverName;
    std::string m_offeredAlpn;
    std::atomic<int> m_nAccepted{0};
    std::atomic<int> m_nHandshakes{0};
    std::atomic<int> m_nFinished{0};
    std::atomic<std::size_t> m_nReplySent{0};
    std::thread m_thread;
};

}  // namespace korvanel::test

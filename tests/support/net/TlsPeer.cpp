// SPDX-License-Identifier: MIT
#include "TlsPeer.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "common/Loopback.h"

namespace korvanel::test {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Plays one side of a scripted conversation for each connection that the peer server hands to
// Handle. Handle picks the silent, plain-text or TLS branch by the script's mode and closes the
// descriptor at the end. The TLS branch goes through handshake, request, reply and ending in that
// order, and skips the rest once a step fails. The socket is non-blocking, and waits go through
// the peer server with one deadline per connection. What a test may read meanwhile is kept in
// strings under m_mutex and in atomic counters.
constexpr std::size_t kWriteStep = 64 * 1024;
constexpr char kPlainReply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";

// Runs inside SSL_accept on the thread that serves the connection, so it can write to ServeTls's
// local string without a lock. Any name is accepted, and a client that sends none leaves the
// string empty.
int ServerNameSeen(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *static_cast<std::string*>(arg) = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

// Carries the pointers that SelectAlpn needs through OpenSSL's single callback argument. It lives
// in ServeTls, which outlasts the handshake.
struct AlpnSeen {
    std::mutex* mutex;
    std::string* offered;
};

// OpenSSL calls this only when the client offers ALPN, so without an offer the list stays as
// ServeTls cleared it. The offer is recorded before the choice, so it can be read even when
// nothing matches.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void* arg) {
    auto* seen = static_cast<AlpnSeen*>(arg);
    {
        const std::lock_guard lock(*seen->mutex);
        seen->offered->assign(reinterpret_cast<const char*>(in), inLength);
    }
    // Wire form: a length byte, 8, then the 8 characters of the name. It is static because the
    // selected pointer may point into it after this function returns.
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outLength, kHttp11, sizeof kHttp11, in, inLength) !=
        OPENSSL_NPN_NEGOTIATED) {
        // The handshake goes on without ALPN, for instance when the client offers h2 alone.
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

// The certificate goes in before the key, so that OpenSSL checks the key against it. The context
// takes its own references, which is why everything is freed here on success too. Empty PEM texts
// parse to null and give false, and the free functions accept null.
bool LoadIdentity(SSL_CTX* context, const PemIdentity& identity) {
    BIO* certBio =
        BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
    BIO* keyBio = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    const bool loaded = cert != nullptr && key != nullptr &&
                        SSL_CTX_use_certificate(context, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    return loaded;
}

}  // namespace

// m_server is declared last in the class, so it is built after the members that Handle uses and
// destroyed before them. The server options read m_script, not the parameter, which has been moved
// from by then.
TlsPeer::TlsPeer(TlsPeerScript script)
    : m_script(std::move(script)),
      m_server(
          {.connections = m_script.connections, .limit = m_script.limit, .family = m_script.family},
          [this](int fd) { Handle(fd); }) {}

std::string TlsPeer::Received() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
}

std::string TlsPeer::ServerName() const {
    const std::lock_guard lock(m_mutex);
    return m_serverName;
}

std::string TlsPeer::OfferedAlpn() const {
    const std::lock_guard lock(m_mutex);
    return m_offeredAlpn;
}

void TlsPeer::Handle(int fd) {
    // OpenSSL's own socket BIO writes with write(): a client's reset must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Without this, OpenSSL would block inside read or write, where neither the deadline nor the
    // peer's destruction could end the wait.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The reply count starts again for each connection, while m_received and m_nHandshakes add up
    // over all of them.
    m_nReplySent = 0;
    // One deadline covers the whole connection: with a limit of 15 seconds, a handshake that takes
    // 4 leaves 11 for everything after it.
    const SteadyDeadline deadline = SteadyClock::now() + m_script.limit;
    if (m_script.mode == TlsPeerMode::kStall) {
        // Takes what the client sends without a word, until the client closes.
        char buffer[4096];
        while (m_server.WaitFor(fd, POLLIN, deadline) && recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    } else if (m_script.mode == TlsPeerMode::kPlainText) {
        char buffer[4096];
        ssize_t got = 0;
        // Only one chunk is read, at most 4096 bytes, and a client that closes without sending
        // gets no reply.
        if (m_server.WaitFor(fd, POLLIN, deadline) &&
            (got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            {
                const std::lock_guard lock(m_mutex);
                m_received.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string_view reply =
                m_script.reply.empty() ? std::string_view(kPlainReply) : m_script.reply;
            [[maybe_unused]] const ssize_t n = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    } else {
        ServeTls(fd, deadline);
    }
    close(fd);
}

void TlsPeer::ServeTls(int fd, SteadyDeadline deadline) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    std::string serverName;
    AlpnSeen alpn{&m_mutex, &m_offeredAlpn};
    {
        // Clears what the last connection left, so a client that sends neither name nor ALPN is
        // not reported with old values.
        const std::lock_guard lock(m_mutex);
        m_serverName.clear();
        m_offeredAlpn.clear();
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Partial writes let SSL_write return after one record, so m_nReplySent grows while a long
    // reply is still going out.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_tlsext_servername_callback(context, ServerNameSeen);
    SSL_CTX_set_tlsext_servername_arg(context, &serverName);
    SSL_CTX_set_alpn_select_cb(context, SelectAlpn, &alpn);
    SSL* ssl = nullptr;
    // With an identity that does not load, `ssl` stays null, the handshake is skipped and the
    // connection is simply closed.
    if (LoadIdentity(context, m_script.identity)) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
    }
    // Runs `step` until it succeeds (> 0), waiting for what OpenSSL asks; false on a failure,
    // the peer's destruction or the deadline.
    const auto drive = [&](auto step) {
        for (;;) {
            // SSL_get_error also looks at this thread's error queue, so an old entry would make a
            // plain request to wait look like a failure.
            ERR_clear_error();
            const int rc = step();
            if (rc > 0) {
                return true;
            }
            const int error = SSL_get_error(ssl, rc);
            // Any step can ask for either direction; even a read may have to wait until the socket
            // is writable. Every other outcome, a close by the client included, leaves 0 and ends
            // the step.
            const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                                 : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                                 : 0;
            if (events == 0 || !m_server.WaitFor(fd, events, deadline)) {
                return false;
            }
        }
    };
    bool open = ssl != nullptr && drive([&] { return SSL_accept(ssl); });
    {
        // Published even when the handshake failed, so a test can see the name sent by a client
        // that then refused the certificate.
        const std::lock_guard lock(m_mutex);
        m_serverName = serverName;
    }
    if (open) {
        ++m_nHandshakes;
        std::string buffer(kWriteStep, '\0');
        std::size_t got = 0;
        while (open && got < m_script.waitForBytes) {
            int n = 0;
            open = drive([&] {
                // Never asks for more than is still missing: with waitForBytes at 100 and 60 read,
                // it asks for at most 40. A waitForBytes of 0 skips the loop and the reply goes
                // out at once.
                n = SSL_read(
                    ssl, buffer.data(),
                    static_cast<int>(std::min(buffer.size(), m_script.waitForBytes - got)));
                return n;
            });
            if (open) {
                const std::lock_guard lock(m_mutex);
                m_received.append(buffer, 0, static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
            }
        }
        std::size_t sent = 0;
        while (open && sent < m_script.reply.size()) {
            int n = 0;
            open = drive([&] {
                n = SSL_write(ssl, m_script.reply.data() + sent,
                              static_cast<int>(std::min(kWriteStep, m_script.reply.size() - sent)));
                return n;
            });
            // After a failure `n` is zero or negative, so it is not added and the count keeps what
            // was written before.
            sent += open ? static_cast<std::size_t>(n) : 0;
            m_nReplySent = sent;
        }
        if (open) {
            switch (m_script.end) {
                case TlsPeerEnd::kCloseNotify:
                    // Called once: it sends the peer's close_notify and does not wait for the
                    // client's.
                    SSL_shutdown(ssl);
                    break;
                case TlsPeerEnd::kTcpClose:
                    break;
                case TlsPeerEnd::kBadRecord: {
                    // Application data whose bytes were never encrypted: its check fails.
                    const std::string record =
                        std::string("\x17\x03\x03\x00\x20") + std::string(32, '\x5a');
                    SendAllBytes(fd, record);
                    break;
                }
                case TlsPeerEnd::kStaySilent: {
                    // Holds the connection until the client closes it.
                    drive([&] {
                        return SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                    });
                    break;
                }
            }
        }
    }
    // Does not close the socket, which SSL_set_fd attached without giving up ownership; Handle
    // closes it. A null `ssl` is accepted.
    SSL_free(ssl);
    SSL_CTX_free(context);
}

}  // namespace korvanel::test

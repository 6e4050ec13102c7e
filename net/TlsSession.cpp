// SPDX-License-Identifier: MIT
#include "TlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "HostTarget.h"
#include "WorkerLink.h"

namespace korvanel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// ALPN wire format: a length byte, then that many characters. There is no closing zero, so sizeof
// is exactly the 9 bytes to send.
constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
constexpr char16_t kTimeLimitReason[] = u"超时";
constexpr char16_t kPeerClosedReason[] = u"连接被对方关闭";

// OpenSSL's messages are ASCII: each byte becomes the code unit of the same value.
std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// A socket BIO of our own: it sends with MSG_NOSIGNAL, so a peer's reset never raises
// SIGPIPE, and never blocks, whatever the descriptor's mode.
int SocketBioWrite(BIO* bio, const char* data, int length) {
    // The descriptor itself is stored in the BIO's data pointer, where Handshake puts it; nothing
    // is allocated for it.
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = 0;
    do {
        n = send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Without this flag SSL_get_error would report a full socket buffer as a failed system
        // call instead of SSL_ERROR_WANT_WRITE.
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

// Mirrors SocketBioWrite. A return of 0, when the peer has closed, carries no retry flag, so
// OpenSSL treats it as the end of the stream and not as a reason to wait.
int SocketBioRead(BIO* bio, char* data, int length) {
    const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
    BIO_clear_retry_flags(bio);
    ssize_t n = 0;
    do {
        n = recv(fd, data, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(n);
}

// OpenSSL flushes the BIO during the handshake and needs success for it. Nothing is buffered here,
// so 1 is the true answer; other commands get 0 as unsupported.
long SocketBioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL refuses to read or write through a BIO that is not marked as initialised. The descriptor
// is attached afterwards, by Handshake.
int SocketBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* g_pSocketBioMethod = nullptr;

// Starts OpenSSL once for the process, without an exit handler: a worker cut off from a
// closing window may still free its session while the process ends.
void InitOpenSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr);
        g_pSocketBioMethod =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvanel socket");
        BIO_meth_set_write(g_pSocketBioMethod, SocketBioWrite);
        BIO_meth_set_read(g_pSocketBioMethod, SocketBioRead);
        BIO_meth_set_ctrl(g_pSocketBioMethod, SocketBioCtrl);
        BIO_meth_set_create(g_pSocketBioMethod, SocketBioCreate);
    });
}

// Gives 0 once the deadline has passed, so a wait never gets a negative time. The cast truncates,
// so 0.9 ms left also counts as 0.
long long MillisecondsLeft(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    return left < 0 ? 0 : left;
}

// What a non-blocking call that wants more I/O waits for; 0 for a real failure.
short WaitEventsFor(int sslError) {
    switch (sslError) {
        case SSL_ERROR_WANT_READ:
            return POLLIN;
        case SSL_ERROR_WANT_WRITE:
            return POLLOUT;
        default:
            return 0;
    }
}

}  // namespace

// Reports no failure itself: if the context or the SSL object cannot be made, Handshake finds
// m_pSsl null and fails with a text. Everything set here has to be in place before the handshake
// starts.
TlsSession::TlsSession(const TlsOptions& options) : m_options(options) {
    InitOpenSsl();
    m_pContext = SSL_CTX_new(TLS_client_method());
    if (m_pContext == nullptr) {
        return;
    }
    SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION);
    // Partial writes let SSL_write_ex return after a record went out, so Send can advance and
    // leave the link's Run between records.
    SSL_CTX_set_mode(m_pContext,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // With automatic retry off, a read that met only a non-application record, such as a TLS 1.3
    // session ticket, returns SSL_ERROR_WANT_READ instead of reading on.
    SSL_CTX_clear_mode(m_pContext, SSL_MODE_AUTO_RETRY);
    if (options.bVerify) {
        // Read at every session, so that the environment of the moment counts.
        SSL_CTX_set_default_verify_paths(m_pContext);
        // With no callback, OpenSSL's own verdict stands and a bad certificate ends the handshake.
        // Without bVerify the client default applies, which carries on whatever the certificate
        // check finds.
        SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    }
    m_pSsl = SSL_new(m_pContext);
    if (m_pSsl == nullptr) {
        return;
    }
    const bool address = IsIPLiteral(options.name);
    // The server name extension carries DNS names only, so an IP literal is not sent in it.
    if (!address) {
        SSL_set_tlsext_host_name(m_pSsl, options.name.c_str());
    }
    if (options.bVerify) {
        // The parameters belong to m_pSsl and must not be freed here. Setting a host or address in
        // them makes a mismatch fail verification, like an untrusted chain.
        X509_VERIFY_PARAM* param = SSL_get0_param(m_pSsl);
        // A wildcard must be a whole label: *.example.com can match, w*.example.com cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (address) {
            X509_VERIFY_PARAM_set1_ip_asc(param, options.name.c_str());
        } else {
            X509_VERIFY_PARAM_set1_host(param, options.name.c_str(), options.name.size());
        }
    }
    if (options.bOfferHttp11) {
        SSL_set_alpn_protos(m_pSsl, kAlpnHttp11, sizeof kAlpnHttp11);
    }
}

TlsSession::~TlsSession() {
    // SSL_free frees the BIO too; the BIO never closes the descriptor.
    if (m_pSsl != nullptr) {
        SSL_free(m_pSsl);
    }
    if (m_pContext != nullptr) {
        SSL_CTX_free(m_pContext);
    }
}

// Picks the text from the most specific source: the queued OpenSSL error, then errno for a failed
// system call, else a close by the peer. OpenSSL's error queue is kept per thread, so this must
// run on the thread that made the failing call.
void TlsSession::KeepError(int sslError, int savedErrno) {
    const unsigned long queued = ERR_peek_last_error();
    if (queued != 0) {
        const char* reason = ERR_reason_error_string(queued);
        // OpenSSL may have no text for a reason code; the number is shown then.
        m_strError = Widen(reason != nullptr ? std::string(reason)
                                             : "error " + std::to_string(ERR_GET_REASON(queued)));
    } else if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0) {
        m_strError = Widen(std::strerror(savedErrno));
    } else {
        m_strError = kPeerClosedReason;
    }
    ERR_clear_error();
}

// Attaches `fd` to the session and drives the handshake without blocking, with one limit for the
// whole exchange. Each OpenSSL step runs inside link.Run, while the waits between steps are made
// outside it. On kFailed and kVerifyFailed m_strError holds the reason.
TlsHandshakeResult TlsSession::Handshake(WorkerLink& link, int fd, int limitMs) {
    m_strError.clear();
    if (m_pSsl == nullptr) {
        m_strError = u"SSL_new failed";
        return TlsHandshakeResult::kFailed;
    }
    if (!link.Run([&] {
            BIO* bio = BIO_new(g_pSocketBioMethod);
            if (bio != nullptr) {
                BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
                // One BIO serves both directions, and m_pSsl owns it from here on.
                SSL_set_bio(m_pSsl, bio, bio);
                // Set only once the BIO is attached: Send and Receive take a negative m_fd to mean
                // that there is no usable session.
                m_fd = fd;
            }
        })) {
        return TlsHandshakeResult::kStopped;
    }
    if (m_fd < 0) {
        m_strError = u"BIO_new failed";
        return TlsHandshakeResult::kFailed;
    }
    SSL_set_connect_state(m_pSsl);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int rc = 0;
        int sslError = SSL_ERROR_NONE;
        int savedErrno = 0;
        if (!link.Run([&] {
                // SSL_get_error also looks at the error queue, so a stale entry could turn a plain
                // wait into a failure. Clearing errno likewise lets KeepError tell a real system
                // error from a close.
                ERR_clear_error();
                errno = 0;
                rc = SSL_do_handshake(m_pSsl);
                sslError = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(m_pSsl, rc);
                savedErrno = errno;
                if (rc != 1 && WaitEventsFor(sslError) == 0) {
                    KeepError(sslError, savedErrno);
                }
            })) {
            return TlsHandshakeResult::kStopped;
        }
        if (rc == 1) {
            return TlsHandshakeResult::kDone;
        }
        const short events = WaitEventsFor(sslError);
        if (events == 0) {
            // A rejected certificate surfaces as a general handshake failure, so the verify result
            // is asked for separately and its text replaces the one KeepError stored.
            const long verify = SSL_get_verify_result(m_pSsl);
            if (m_options.bVerify && verify != X509_V_OK) {
                m_strError = Widen(X509_verify_cert_error_string(verify));
                return TlsHandshakeResult::kVerifyFailed;
            }
            return TlsHandshakeResult::kFailed;
        }
        switch (link.Wait(fd, events, MillisecondsLeft(deadline))) {
            case WorkerLink::WaitResult::kReady:
                break;
            case WorkerLink::WaitResult::kStopped:
                return TlsHandshakeResult::kStopped;
            case WorkerLink::WaitResult::kTimeout:
                m_strError = kTimeLimitReason;
                return TlsHandshakeResult::kFailed;
            case WorkerLink::WaitResult::kFailed:
                m_strError = kPeerClosedReason;
                return TlsHandshakeResult::kFailed;
        }
        // Checked after a successful wait as well: a peer that sends a few bytes at a time keeps
        // the socket ready and would otherwise stretch the handshake past the limit.
        if (SteadyClock::now() >= deadline) {
            m_strError = kTimeLimitReason;
            return TlsHandshakeResult::kFailed;
        }
    }
}

std::string TlsSession::AlpnProtocol() const {
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    if (m_pSsl != nullptr) {
        SSL_get0_alpn_selected(m_pSsl, &protocol, &length);
    }
    // The name is not zero-terminated and belongs to the SSL object, so it is copied by length.
    // The result is empty when no protocol was agreed.
    return protocol != nullptr ? std::string(reinterpret_cast<const char*>(protocol), length)
                               : std::string();
}

std::string TlsSession::Version() const {
    return m_pSsl != nullptr ? SSL_get_version(m_pSsl) : "";
}

// Returns true once OpenSSL has taken every byte, and at once for an empty text. The deadline is
// looked at only when a write has to wait, so with 0 seconds whatever fits immediately still goes
// out. After false, part of the text may already have been sent.
bool TlsSession::Send(WorkerLink& link, std::string_view bytes, std::int32_t seconds) {
    if (seconds < 0 || m_fd < 0) {
        return false;
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(seconds);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t written = 0;
        int sslError = SSL_ERROR_NONE;
        if (!link.Run([&] {
                ERR_clear_error();
                if (SSL_write_ex(m_pSsl, bytes.data() + sent, bytes.size() - sent, &written) == 0) {
                    // Must follow the write on the same thread, before another OpenSSL call
                    // changes the error queue it reads.
                    sslError = SSL_get_error(m_pSsl, 0);
                    ERR_clear_error();
                }
            })) {
            return false;
        }
        sent += written;
        if (sslError == SSL_ERROR_NONE) {
            continue;
        }
        // A write can also need to read first, so the wait follows OpenSSL's request and is not
        // fixed to POLLOUT.
        const short events = WaitEventsFor(sslError);
        if (events == 0 || SteadyClock::now() >= deadline ||
            link.Wait(m_fd, events, MillisecondsLeft(deadline)) != WorkerLink::WaitResult::kReady) {
            return false;
        }
    }
    return true;
}

// Neither waits nor uses a link; the caller waits for result.events when the outcome is
// kWouldBlock.
ReceiveResult TlsSession::Receive(std::span<std::uint8_t> into) {
    ReceiveResult result;
    if (m_fd < 0) {
        return result;
    }
    // Reads on until `into` is full or OpenSSL has no more. Bytes already decrypted inside OpenSSL
    // do not make the socket readable, so stopping early could leave data that a poll does not
    // announce.
    while (result.n < into.size()) {
        std::size_t got = 0;
        ERR_clear_error();
        if (SSL_read_ex(m_pSsl, into.data() + result.n, into.size() - result.n, &got) == 1) {
            result.n += got;
            continue;
        }
        const int sslError = SSL_get_error(m_pSsl, 0);
        ERR_clear_error();
        result.events = WaitEventsFor(sslError);
        break;
    }
    // Data takes precedence over whatever ended the loop. If 600 bytes arrive and then the
    // connection ends, this call returns kData with 600, and the next one meets the end with n =
    // 0.
    if (result.n > 0) {
        result.outcome = ReceiveResult::Outcome::kData;
        result.events = 0;
    } else if (result.events != 0) {
        result.outcome = ReceiveResult::Outcome::kWouldBlock;
    }
    return result;
}

}  // namespace korvanel

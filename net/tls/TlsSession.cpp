// SPDX-License-Identifier: MIT
#include "TlsSession.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "HostTarget.h"
#include "TrustStore.h"
#include "WorkerLink.h"

namespace korvanel {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr unsigned char kAlpnHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
// The most bytes that one OpenSSL call made under the run's lock may read or hand to be written,
// so that a peer sending without end cannot keep a call (and the lock) for long: past it the
// call returns as though the socket had nothing more, and the loop around it checks its time
// limit and the stop before the next one.
constexpr std::size_t kBytesPerCall = 256 * 1024;

// A socket BIO of our own: it sends with MSG_NOSIGNAL, so a peer's reset never raises
// SIGPIPE, never blocks, whatever the descriptor's mode, and reads at most its budget.
int SocketBioWrite(BIO* bio, const char* data, int length) {
    const int fd = static_cast<const TlsSocketBio*>(BIO_get_data(bio))->fd;
    BIO_clear_retry_flags(bio);
    ssize_t n = 0;
    do {
        n = send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(n);
}

int SocketBioRead(BIO* bio, char* data, int length) {
    auto* state = static_cast<TlsSocketBio*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (state->nReadBudget == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    const std::size_t wanted = std::min(static_cast<std::size_t>(length), state->nReadBudget);
    ssize_t n = 0;
    do {
        n = recv(state->fd, data, wanted, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        BIO_set_retry_read(bio);
    }
    if (n > 0) {
        state->nReadBudget -= static_cast<std::size_t>(n);
    }
    return static_cast<int>(n);
}

long SocketBioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int SocketBioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* g_pSocketBioMethod = nullptr;

// Starts OpenSSL once for the process, without an exit handler: a worker cut off from a
// closing window may still free its session while the process ends.
// Without the BIO method no session gets a socket, and its handshake fails.
void InitOpenSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_LOAD_SSL_STRINGS |
                                 OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                             nullptr) != 1) {
            return;
        }
        BIO_METHOD* method =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "korvanel socket");
        if (method == nullptr) {
            return;
        }
        if (BIO_meth_set_write(method, SocketBioWrite) != 1 ||
            BIO_meth_set_read(method, SocketBioRead) != 1 ||
            BIO_meth_set_ctrl(method, SocketBioCtrl) != 1 ||
            BIO_meth_set_create(method, SocketBioCreate) != 1) {
            BIO_meth_free(method);
            return;
        }
        g_pSocketBioMethod = method;
    });
}

// The results of the certificate check that a user meets most, with reasons of their own.
struct VerifyReason {
    long code;
    TlsReason reason;
};

constexpr VerifyReason kVerifyReasons[] = {
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, TlsReason::kSelfSigned},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, TlsReason::kSelfSignedRoot},
    {X509_V_ERR_CERT_HAS_EXPIRED, TlsReason::kExpired},
    {X509_V_ERR_CERT_NOT_YET_VALID, TlsReason::kNotYetValid},
    {X509_V_ERR_HOSTNAME_MISMATCH, TlsReason::kNameMismatch},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, TlsReason::kAddressMismatch},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, TlsReason::kUnknownIssuer},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, TlsReason::kUnknownIssuer},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, TlsReason::kUnknownIssuer},
};

// The reasons of OpenSSL's own library (ERR_LIB_SSL) that a user meets most.
struct HandshakeReason {
    int code;
    TlsReason reason;
};

constexpr HandshakeReason kHandshakeReasons[] = {
    // A record that is no TLS record: the peer answered in plain text (an HTTP reply, say).
    {SSL_R_WRONG_VERSION_NUMBER, TlsReason::kPlainText},
    {SSL_R_PACKET_LENGTH_TOO_LONG, TlsReason::kPlainText},
    {SSL_R_HTTP_REQUEST, TlsReason::kPlainText},
    {SSL_R_HTTPS_PROXY_REQUEST, TlsReason::kPlainText},
    {SSL_R_UNEXPECTED_EOF_WHILE_READING, TlsReason::kPeerClosed},
};

// The reason of a failed check of the certificate, from its verify result.
TlsError VerifyError(long code) {
    for (const VerifyReason& known : kVerifyReasons) {
        if (known.code == code) {
            return {known.reason, {}, {}};
        }
    }
    return {TlsReason::kOther, X509_verify_cert_error_string(code), {}};
}

// The reason of the error that OpenSSL queued for a failed handshake.
TlsError QueuedError(unsigned long error) {
    const int code = ERR_GET_REASON(error);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL) {
        // An alert that the peer sent: its reason is the alert's number past the offset.
        if (code >= SSL_AD_REASON_OFFSET && code < SSL_AD_REASON_OFFSET + 256) {
            return {TlsReason::kAlert, SSL_alert_desc_string_long(code - SSL_AD_REASON_OFFSET), {}};
        }
        for (const HandshakeReason& known : kHandshakeReasons) {
            if (known.code == code) {
                return {known.reason, {}, {}};
            }
        }
    }
    const char* text = ERR_reason_error_string(error);
    return {TlsReason::kOther,
            text != nullptr ? std::string(text) : "error " + std::to_string(code),
            {}};
}

// The reason of a failed system call under the handshake.
TlsError SystemError(int error) {
    if (error == ECONNRESET || error == EPIPE) {
        return {TlsReason::kPeerReset, {}, {}};
    }
    // The description in the C locale, which is ASCII whatever the user's language.
    const char* text = strerrordesc_np(error);
    return {TlsReason::kOther,
            text != nullptr ? std::string(text) : "errno " + std::to_string(error),
            {}};
}

// The address to match against the certificate's: an IPv6 address without its zone, which
// names a link of this machine and is no part of the address.
std::string WithoutZone(const std::string& address) {
    return IsIPv6Literal(address) ? address.substr(0, address.find('%')) : address;
}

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

TlsSession::TlsSession(const TlsOptions& options) : m_options(options) {
    InitOpenSsl();
    // Every step that a safe session needs is checked: a failure leaves a reason, and the
    // handshake then ends before the first byte goes out.
    m_pContext = SSL_CTX_new(TLS_client_method());
    if (m_pContext == nullptr) {
        m_setupError.reason = TlsReason::kSetupFailed;
        return;
    }
    SSL_CTX_set_mode(m_pContext,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_clear_mode(m_pContext, SSL_MODE_AUTO_RETRY);
    if (SSL_CTX_set_min_proto_version(m_pContext, TLS1_2_VERSION) != 1) {
        m_setupError.reason = TlsReason::kSetupFailed;
        return;
    }
    if (options.bVerify) {
        // Read at every session, so that the environment of the moment counts.
        const TrustStoreResult store = LoadTrustStore(SSL_CTX_get_cert_store(m_pContext));
        if (store.fault != TrustStoreFault::kNone) {
            m_setupError = TlsError{TlsReason::kStoreUnreadable, {}, store};
            m_bSetupIsVerification = true;
            return;
        }
        SSL_CTX_set_verify(m_pContext, SSL_VERIFY_PEER, nullptr);
    }
    m_pSsl = SSL_new(m_pContext);
    if (m_pSsl == nullptr) {
        m_setupError.reason = TlsReason::kSetupFailed;
        return;
    }
    const bool address = IsIPLiteral(options.name);
    if (!address && SSL_set_tlsext_host_name(m_pSsl, options.name.c_str()) != 1) {
        m_setupError.reason = TlsReason::kSetupFailed;
        return;
    }
    if (options.bVerify) {
        X509_VERIFY_PARAM* param = SSL_get0_param(m_pSsl);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        const int set =
            address ? X509_VERIFY_PARAM_set1_ip_asc(param, WithoutZone(options.name).c_str())
                    : X509_VERIFY_PARAM_set1_host(param, options.name.c_str(), options.name.size());
        if (set != 1) {
            m_setupError.reason = TlsReason::kNameNotSettable;
            m_bSetupIsVerification = true;
            return;
        }
    }
    // SSL_set_alpn_protos returns 0 on success.
    if (options.bOfferHttp11 && SSL_set_alpn_protos(m_pSsl, kAlpnHttp11, sizeof kAlpnHttp11) != 0) {
        m_setupError.reason = TlsReason::kSetupFailed;
        return;
    }
    ERR_clear_error();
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

void TlsSession::KeepError(int sslError, int savedErrno) {
    const unsigned long queued = ERR_peek_last_error();
    if (queued != 0) {
        m_error = QueuedError(queued);
    } else if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0) {
        m_error = SystemError(savedErrno);
    } else {
        KeepError(TlsReason::kPeerClosed);
    }
    ERR_clear_error();
}

TlsHandshakeResult TlsSession::Handshake(WorkerLink& link, int fd, int limitMs) {
    m_error = {};
    if (m_setupError.reason != TlsReason::kNone || m_pSsl == nullptr) {
        m_error = m_setupError;
        if (m_error.reason == TlsReason::kNone) {
            m_error.reason = TlsReason::kSetupFailed;
        }
        return m_bSetupIsVerification ? TlsHandshakeResult::kVerifyFailed
                                      : TlsHandshakeResult::kFailed;
    }
    if (!link.RunUnlessStopped([&] {
            BIO* bio = g_pSocketBioMethod != nullptr ? BIO_new(g_pSocketBioMethod) : nullptr;
            if (bio != nullptr) {
                m_bio.fd = fd;
                BIO_set_data(bio, &m_bio);
                SSL_set_bio(m_pSsl, bio, bio);
                m_fd = fd;
            }
        })) {
        return TlsHandshakeResult::kStopped;
    }
    if (m_fd < 0) {
        KeepError(TlsReason::kSetupFailed);
        return TlsHandshakeResult::kFailed;
    }
    SSL_set_connect_state(m_pSsl);
    // The limit is the wall clock's, checked after every call however much the peer sends.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int rc = 0;
        int sslError = SSL_ERROR_NONE;
        int savedErrno = 0;
        if (!link.RunUnlessStopped([&] {
                ERR_clear_error();
                errno = 0;
                m_bio.nReadBudget = kBytesPerCall;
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
            const long verify = SSL_get_verify_result(m_pSsl);
            if (m_options.bVerify && verify != X509_V_OK) {
                m_error = VerifyError(verify);
                return TlsHandshakeResult::kVerifyFailed;
            }
            return TlsHandshakeResult::kFailed;
        }
        if (SteadyClock::now() >= deadline) {
            KeepError(TlsReason::kTimeLimit);
            return TlsHandshakeResult::kFailed;
        }
        switch (link.Wait(fd, events, MillisecondsLeft(deadline))) {
            case WorkerLink::WaitResult::kReady:
                break;
            case WorkerLink::WaitResult::kStopped:
                return TlsHandshakeResult::kStopped;
            case WorkerLink::WaitResult::kTimeout:
                KeepError(TlsReason::kTimeLimit);
                return TlsHandshakeResult::kFailed;
            case WorkerLink::WaitResult::kFailed:
                KeepError(TlsReason::kPeerClosed);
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
    return protocol != nullptr ? std::string(reinterpret_cast<const char*>(protocol), length)
                               : std::string();
}

std::string TlsSession::Version() const {
    return m_pSsl != nullptr ? SSL_get_version(m_pSsl) : "";
}

ReceiveResult TlsSession::Receive(std::span<std::uint8_t> into) {
    ReceiveResult result;
    if (m_fd < 0) {
        return result;
    }
    m_bio.nReadBudget = kBytesPerCall;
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
        if (result.events == 0) {
            // Only the peer's close_notify ends a reply whole; an EOF without it or a bad
            // record cuts it.
            m_bCutShort = sslError != SSL_ERROR_ZERO_RETURN;
        }
        break;
    }
    if (result.n > 0) {
        result.outcome = ReceiveResult::Outcome::kData;
        result.events = 0;
    } else if (result.events != 0) {
        result.outcome = ReceiveResult::Outcome::kWouldBlock;
    }
    return result;
}

SendResult TlsSession::Send(std::span<const std::uint8_t> bytes) {
    if (m_fd < 0) {
        return {};
    }
    ERR_clear_error();
    // A write may need to read first (a key update, say): that read is bounded as well.
    m_bio.nReadBudget = kBytesPerCall;
    std::size_t written = 0;
    if (SSL_write_ex(m_pSsl, bytes.data(), std::min(bytes.size(), kBytesPerCall), &written) == 1) {
        return {SendResult::Outcome::kSent, written, 0};
    }
    const int sslError = SSL_get_error(m_pSsl, 0);
    ERR_clear_error();
    const short events = WaitEventsFor(sslError);
    if (events == 0) {
        return {};
    }
    return {SendResult::Outcome::kWouldBlock, 0, events};
}

}  // namespace korvanel

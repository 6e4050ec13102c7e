// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ByteSource.h"
#include "TrustStore.h"

// OpenSSL's types, named here so that users of this header need not include OpenSSL's.
struct ssl_st;
struct ssl_ctx_st;

namespace korvanel {

class WorkerLink;

// The limit for a TLS handshake, from its first message to its end.
inline constexpr int kTlsHandshakeLimitMs = 5000;

// What a TLS client asks for: the name it expects (host name or IP address), whether the
// certificate is checked, and whether ALPN offers "http/1.1".
struct TlsOptions {
    std::string name;
    bool bVerify = true;
    bool bOfferHttp11 = false;
};

enum class TlsHandshakeResult { kDone, kVerifyFailed, kFailed, kStopped };

// Why a handshake failed. The window words it (ui/StatusWording).
enum class TlsReason {
    kNone,
    // What the certificate check found.
    kSelfSigned,
    kSelfSignedRoot,
    kExpired,
    kNotYetValid,
    kNameMismatch,
    kAddressMismatch,
    kUnknownIssuer,
    // What the handshake met.
    kPlainText,   // a record that is no TLS record: the peer answered in plain text
    kAlert,       // the peer's alert, named in `words`
    kTimeLimit,   // the handshake's time limit passed
    kPeerClosed,  // the peer closed the connection
    kPeerReset,   // the peer reset the connection
    kOther,       // any other reason, in OpenSSL's or the system's words
    // What could not be set up before the first byte.
    kSetupFailed,      // the session itself
    kNameNotSettable,  // the name to check the certificate against
    kStoreUnreadable,  // the trust store, as `store` says
};

// A failed handshake's reason as a value.
struct TlsError {
    TlsReason reason = TlsReason::kNone;
    std::string words;       // kAlert and kOther: OpenSSL's (or the system's) words, ASCII
    TrustStoreResult store;  // kStoreUnreadable: the part at fault and why

    bool operator==(const TlsError&) const = default;
};

// What a session's socket BIO reads from: the descriptor, and how many more bytes the OpenSSL
// call under way may read from it.
struct TlsSocketBio {
    int fd = -1;
    std::size_t nReadBudget = 0;
};

// A TLS 1.2 or 1.3 client session over a connected TCP descriptor that it does not own. It
// drives OpenSSL without blocking: every call that touches the descriptor runs under the
// worker link's lock and handles a bounded number of bytes, every wait is the link's, so that
// a stop ends any phase at once. The descriptor's own blocking mode is left alone. The
// certificate is checked against the trust store of OpenSSL's default paths ($SSL_CERT_FILE
// and $SSL_CERT_DIR are honoured, read by LoadTrustStore, which never blocks) and against the
// name (an IPv6 address without its zone); SNI carries the name unless it is an IP address.
// When anything that the check needs cannot be set up, the handshake fails as a verification
// failure before any byte is sent.
// Destroying a session frees everything OpenSSL holds for it and never touches the
// descriptor, so it is safe after the descriptor was closed by a stop.
class TlsSession final : public ByteSource {
public:
    explicit TlsSession(const TlsOptions& options);
    ~TlsSession() override;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Runs the handshake on `fd` within `limitMs` of wall-clock time, however much the peer
    // sends. kVerifyFailed and kFailed leave the reason in Error(): the common results of the
    // certificate check and reasons of OpenSSL (read from its codes, never from its English
    // words), a peer's alert with OpenSSL's name for it, a session that could not be set up, a
    // trust store that could not be read, the time limit, a peer that closed or reset the
    // connection; any other reason with OpenSSL's words. A session that could not be set up
    // fails without touching `fd`.
    TlsHandshakeResult Handshake(WorkerLink& link, int fd, int limitMs = kTlsHandshakeLimitMs);
    // Why the last handshake failed; kNone when it did not.
    const TlsError& Error() const { return m_error; }
    // The protocol ALPN agreed on; empty when none.
    std::string AlpnProtocol() const;
    // The TLS version agreed on, as OpenSSL names it ("TLSv1.3").
    std::string Version() const;

    // Takes decrypted bytes that are ready into `into` without waiting; called under the
    // link's lock. kWouldBlock names what to wait for; a close_notify, the peer's close of the
    // connection and every error are kClosed.
    ReceiveResult Receive(std::span<std::uint8_t> into) override;

    // Encrypts and hands on up to 256 KiB of `bytes` without waiting; called under the link's
    // lock, after the handshake. kWouldBlock names what to wait for (a read, when OpenSSL
    // needs the peer's bytes first); the peer's reset and every error are kFailed.
    SendResult Send(std::span<const std::uint8_t> bytes) override;

    // The descriptor the session runs on, -1 before the handshake.
    int Fd() const override { return m_fd; }

    // Whether the connection ended without the peer's close_notify: a TCP close, a reset or a
    // bad record, after which the bytes received may be only part of the reply. False while
    // it has not ended.
    bool CutShort() const { return m_bCutShort; }

private:
    // Records the reason of a failed call, from OpenSSL's error queue when it holds one.
    void KeepError(int sslError, int savedErrno);
    void KeepError(TlsReason reason) { m_error = TlsError{reason, {}, {}}; }

    ssl_ctx_st* m_pContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    TlsOptions m_options;
    TlsSocketBio m_bio;
    int m_fd = -1;
    TlsError m_error;
    // Why the session could not be set up, kNone when it could; and whether it was a part of
    // the certificate check that failed.
    TlsError m_setupError;
    bool m_bSetupIsVerification = false;
    bool m_bCutShort = false;
};

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ByteSource.h"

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

// A TLS 1.2 or 1.3 client session over a connected TCP descriptor that it does not own. It
// drives OpenSSL without blocking: every call that touches the descriptor runs under the
// worker link's lock, every wait is the link's, so that a stop ends any phase at once. The
// descriptor's own blocking mode is left alone. The certificate is checked against the
// system's trust store through OpenSSL's default paths ($SSL_CERT_FILE and $SSL_CERT_DIR
// are honoured) and against the name; SNI carries the name unless it is an IP address.
// Destroying a session frees everything OpenSSL holds for it and never touches the
// descriptor, so it is safe after the descriptor was closed by a stop.
class TlsSession final : public ByteSource {
public:
    explicit TlsSession(const TlsOptions& options);
    ~TlsSession() override;
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Runs the handshake on `fd` within `limitMs`. kVerifyFailed and kFailed leave OpenSSL's
    // words for the reason in Error() (a note of our own for the time limit and for a peer
    // that closed without a word).
    TlsHandshakeResult Handshake(WorkerLink& link, int fd, int limitMs = kTlsHandshakeLimitMs);
    const std::u16string& Error() const { return m_strError; }
    // The protocol ALPN agreed on; empty when none.
    std::string AlpnProtocol() const;
    // The TLS version agreed on, as OpenSSL names it ("TLSv1.3").
    std::string Version() const;

    // Sends all of `bytes` within `seconds`; true only when every byte went out in time. An
    // empty text is true. A stop ends the call at once with false.
    bool Send(WorkerLink& link, std::string_view bytes, std::int32_t seconds);

    // Takes decrypted bytes that are ready into `into` without waiting; called under the
    // link's lock. kWouldBlock names what to wait for; a close_notify, the peer's close of the
    // connection and every error are kClosed.
    ReceiveResult Receive(std::span<std::uint8_t> into) override;

    // The descriptor the session runs on, -1 before the handshake.
    int Fd() const override { return m_fd; }

private:
    // Records the reason of a failed call, from OpenSSL's error queue when it holds one.
    void KeepError(int sslError, int savedErrno);

    ssl_ctx_st* m_pContext = nullptr;
    ssl_st* m_pSsl = nullptr;
    TlsOptions m_options;
    int m_fd = -1;
    std::u16string m_strError;
};

}  // namespace korvanel

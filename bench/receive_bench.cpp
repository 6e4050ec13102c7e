// SPDX-License-Identifier: MIT
// The client worker's receive path without a window: a loopback peer sends SIZE MiB and
// closes, the worker reports to a window that does nothing. Prints MB/s from the first chunk
// shown to the final status. With "tls", the peer is a TLS server (a self-signed certificate
// made at start, so the request does not verify it) and the worker decrypts what it receives.
// Usage: receive_bench [MiB] [tls]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ClientRequest.h"
#include "ResponseText.h"
#include "WindowOps.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps only what main prints. The fields have no lock: main reads them after ClientRequestThread
// has returned.
class TimingWindow : public korvanel::WindowOps {
public:
    void Report(const korvanel::WorkerLink*, const korvanel::TransferFact& fact) override {
        const auto* ended = std::get_if<korvanel::RequestEnded>(&fact);
        // An end other than kDone leaves `received` at 0, which main turns into exit status 1 for
        // any total above zero.
        if (ended != nullptr && ended->how == korvanel::RequestEnd::kDone) {
            done = Clock::now();
            received = ended->received;
        }
    }
    void ShowResponseText(const korvanel::WorkerLink*,
                          const std::shared_ptr<const korvanel::ResponseText>& text) override {
        // Only the first call sets the start time, so connecting and the TLS handshake stay out of
        // the measured span.
        if (!started) {
            started = true;
            first = Clock::now();
        }
        shownChars = text->Appended();
    }
    void ShowTlsState(const korvanel::WorkerLink*,
                      const std::optional<korvanel::TlsState>&) override {}
    void EnableSubmit(const korvanel::WorkerLink*, bool) override {}
    // There is no event loop here to hand the call to, so it runs at once on the caller's thread.
    void RunOnWindowThread(const korvanel::WorkerLink*, const std::function<void()>& fn) override {
        fn();
    }

    bool started = false;
    Clock::time_point first;
    Clock::time_point done;
    std::size_t shownChars = 0;
    std::int64_t received = 0;
};

// A TLS server context with a fresh self-signed certificate for "localhost"; null on failure.
SSL_CTX* NewServerContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (key == nullptr || cert == nullptr || context == nullptr) {
        return nullptr;
    }
    // The version field counts from zero: 2 means X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour before now to an hour after.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject, and a signature by the certificate's own key, make it self-signed.
    // The signature covers the fields above, so X509_sign must come after they are set.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    const bool ready = X509_sign(cert, key, EVP_sha256()) != 0 &&
                       SSL_CTX_use_certificate(context, cert) == 1 &&
                       SSL_CTX_use_PrivateKey(context, key) == 1;
    // The context took its own references to the certificate and key, so these are released
    // whether or not the setup succeeded.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ready) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Sends `total` bytes of `block` over `fd`, in TLS records when `context` is given, then ends
// the stream (close_notify first over TLS).
void Serve(int fd, SSL_CTX* context, const std::vector<char>& block, std::size_t total) {
    // Stays null for plain TCP, and the code below tests it to choose between the two ways of
    // sending.
    SSL* ssl = nullptr;
    if (context != nullptr) {
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            // Freeing the SSL object does not close `fd`, since SSL_set_fd leaves it with the
            // caller; the peer thread closes it on this path too.
            SSL_free(ssl);
            return;
        }
    }
    for (std::size_t sent = 0; sent < total;) {
        // Each step starts again at the block's beginning, even after a short send, so the byte
        // count is exact but the pattern may restart anywhere. With full sends, 1 MiB takes 16
        // steps of 65536 bytes.
        const std::size_t step = std::min(block.size(), total - sent);
        const long n = ssl != nullptr ? SSL_write(ssl, block.data(), static_cast<int>(step))
                                      : send(fd, block.data(), step, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    if (ssl != nullptr) {
        // One call sends close_notify without waiting for the other side's; the caller's close()
        // then ends the connection.
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    // MiB to bytes: the default 64 gives 67108864.
    const std::size_t total = mebibytes << 20;
    const bool tls = argc > 2 && std::strcmp(argv[2], "tls") == 0;
    // SSL_write has no counterpart to send's MSG_NOSIGNAL, so the signal is ignored for the whole
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* context = tls ? NewServerContext() : nullptr;
    if (tls && context == nullptr) {
        std::fprintf(stderr, "no TLS server context\n");
        return 1;
    }

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname writes it back into
    // `address`, which the worker's endpoint copies below. Listening before the worker starts lets
    // its connection queue even if the peer thread has not reached accept yet.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listener");
        return 1;
    }
    // Captures main's locals by reference, so they must outlive the thread; the join below ensures
    // it.
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> block(1 << 16);
        for (std::size_t i = 0; i < block.size(); ++i) {
            // As 7 is odd, every 256 bytes in a row hold each byte value once: index 36 gives 252,
            // index 37 gives 259, which wraps to 3.
            block[i] = static_cast<char>(i * 7);
        }
        Serve(fd, context, block, total);
        close(fd);
    });

    auto window = std::make_shared<TimingWindow>();
    auto run = std::make_shared<korvanel::WorkerRun>();
    run->endpoint = std::make_unique<korvanel::SocketEndpoint>();
    run->endpoint->addr = address;
    const char* capture = std::getenv("KORVANEL_CAPTURE_FILE");
    korvanel::ClientJob job{run, window, "", std::nullopt, capture ? capture : "", [] {}};
    if (tls) {
        // The same name that NewServerContext puts in the certificate.
        job.tls = korvanel::TlsOptions{"localhost", false, true};
    }
    // Called directly, not on a thread of its own, so main waits here while the peer thread sends.
    korvanel::ClientRequestThread(std::move(job));
    peer.join();
    close(listener);
    // Freed only after the join, since Serve uses it; null, as in a plain run, is accepted.
    SSL_CTX_free(context);

    // The rate divides the whole total by the time since the first text shown, in units of a
    // million bytes: 64 MiB in 0.5 s prints 134.2 MB/s.
    const double seconds = std::chrono::duration<double>(window->done - window->first).count();
    std::printf("%sreceived %zu bytes, %zu characters shown, %.3f s, %.1f MB/s\n",
                tls ? "over TLS: " : "", static_cast<std::size_t>(window->received),
                window->shownChars, seconds, static_cast<double>(total) / seconds / 1e6);
    return static_cast<std::size_t>(window->received) == total ? 0 : 1;
}

// SPDX-License-Identifier: MIT
#include "ClientRequest.h"

#include <system_error>
#include <thread>

#include "ByteSource.h"
#include "CaptureFile.h"
#include "HostTarget.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "StatusTexts.h"
#include "WindowOps.h"

namespace korvanel {

namespace {

// The TLS handshake on the connected socket `fd`, with its status texts. Returns false when it
// failed (its text shown) or was stopped.
bool ShakeHands(ClientJob& job, int fd, std::unique_ptr<TlsSession>& tls) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    job.window->SetStatusText(link, kStatusTlsHandshaking);
    tls = std::make_unique<TlsSession>(*job.tls);
    switch (tls->Handshake(run.link, fd)) {
        case TlsHandshakeResult::kDone:
            job.window->SetStatusText(link,
                                      job.tls->bVerify ? kStatusTlsVerified : kStatusTlsUnverified);
            job.window->ShowTlsState(link, TlsStateText(tls->Version(), job.tls->bVerify, false),
                                     !job.tls->bVerify);
            return true;
        case TlsHandshakeResult::kVerifyFailed:
            job.window->SetStatusText(link, std::u16string(kStatusTlsVerifyFailed) +
                                                TlsErrorText(tls->Error()) +
                                                std::u16string(kStatusTlsInsecureHint));
            return false;
        case TlsHandshakeResult::kFailed:
            job.window->SetStatusText(
                link, std::u16string(kStatusTlsHandshakeFailed) + TlsErrorText(tls->Error()));
            return false;
        case TlsHandshakeResult::kStopped:
            return false;
    }
    return false;
}

// The stream of a connected request: its socket, or a TLS session over it once its handshake
// is done. Null when the handshake failed (its text shown) or the run was stopped.
ByteSource* OpenStream(ClientJob& job, SocketEndpoint& endpoint,
                       std::optional<SocketSource>& socket, std::unique_ptr<TlsSession>& tls) {
    // The endpoint may be released by a stop: its descriptor is read only under the lock.
    int fd = -1;
    if (!job.run->link.RunUnlessStopped([&] { fd = endpoint.hSocket; })) {
        return nullptr;
    }
    if (!job.tls.has_value()) {
        return &socket.emplace(fd);
    }
    return ShakeHands(job, fd, tls) ? tls.get() : nullptr;
}

// Sends the request, then the data when there is any, through `stream`, each within its limit,
// with their status texts; false when one did not go out whole.
bool SendRequest(const ClientJob& job, ByteSource& stream) {
    WorkerLink& link = job.run->link;
    if (!SendWithTimeout(stream, job.request, kRequestSendLimitSeconds, link)) {
        job.window->SetStatusText(&link, kStatusSendFailed);
        return false;
    }
    job.window->SetStatusText(&link, kStatusRequestSent);
    if (!job.data.has_value()) {
        return true;
    }
    const bool sent = SendWithTimeout(stream, *job.data, kRequestSendLimitSeconds, link);
    job.window->SetStatusText(&link, sent ? kStatusDataSent : kStatusSendFailed);
    return sent;
}

// Receives from the request's stream until silence, the peer's close, an error, a stop or a
// chunk that the response text has no memory for, writing the capture through `capture`;
// returns why it ended.
ReceiveEnd ReceiveReply(const ClientJob& job, CaptureWriter& capture, ByteSource& stream) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    const auto responseText = std::make_shared<ResponseText>();
    ReceiveBatch batch;
    const auto count = [](std::size_t n) {
        g_nTotalReceived.fetch_add(static_cast<std::int64_t>(n));
    };
    const ReceiveEnd end = ReceiveChunks(
        run.link, stream, job.firstByteWaitMs, kReplySilenceMs, batch,
        [&](std::span<const std::uint8_t> chunk) {
            if (!HandleReceivedChunk(chunk, count, responseText, *job.window, link)) {
                return false;
            }
            job.window->SetCountText(link, FormatStatus(kStatusReceiving, g_nTotalReceived.load()));
            return true;
        },
        // The file gets the bytes as they came, before any of them is shown.
        [&](std::span<const std::uint8_t> received) {
            capture.Append(received.data(), received.size());
        });
    return end;
}

// The status text that tells why a host field names no host.
std::u16string_view HostTextStatus(HostTextError error) {
    switch (error) {
        case HostTextError::kUnknownScheme:
            return kStatusHostUnknownScheme;
        case HostTextError::kPath:
            return kStatusHostHasPath;
        case HostTextError::kQuery:
            return kStatusHostHasQuery;
        case HostTextError::kUserInfo:
            return kStatusHostHasUserInfo;
        case HostTextError::kBadPort:
            return kStatusHostBadPort;
        case HostTextError::kEmptyName:
            return kStatusHostEmpty;
        case HostTextError::kBadBrackets:
            return kStatusHostBadBrackets;
        case HostTextError::kBadIdna:
            return kStatusHostBadIdna;
        case HostTextError::kNone:
            break;
    }
    return kStatusLookupFailed;
}

// The steps of Submit after the lookup, on the window thread: its status text, then the
// endpoint and the worker for the address found. `run` is the request's run while its lookup
// ran off the window thread, otherwise null; a failed lookup ends it and enables Submit.
void StartAfterLookup(TransferState& state, const ClientParams& params,
                      const std::string& capturePath, const std::optional<SocketAddress>& address,
                      RunHandle run, const std::shared_ptr<WindowOps>& window) {
    const HostTarget& target = params.host.target;
    // A name written in other letters was looked up in its IDNA form: the status says which.
    const std::string_view lookedUpForm = target.bIdna ? std::string_view(target.name) : "";
    if (!address) {
        window->SetStatusText(nullptr, LookupStatusText(kStatusLookupFailed, lookedUpForm));
        if (run) {
            EndClientRequest(state);
            window->EnableSubmit(nullptr, true);
        }
        return;
    }
    // The socket's family follows the address found. The run owns the endpoint from the
    // start; the window knows it before the worker runs.
    auto endpoint = std::make_unique<SocketEndpoint>(address->Family());
    SocketEndpoint* const heldEndpoint = endpoint.get();
    endpoint->addr = *address;
    endpoint->addr.SetPort(params.port);
    if (!run) {
        run = std::make_shared<WorkerRun>();
    }
    run->link.RunUnlessStopped([&] { run->endpoint = std::move(endpoint); });
    SetClientEndpoint(state, heldEndpoint);
    window->SetStatusText(nullptr, LookupStatusText(kStatusLookupSucceeded, lookedUpForm));
    ClientJob job{run,         window,      params.request,
                  params.data, capturePath, [&state] { EndClientRequest(state); }};
    job.firstByteWaitMs = params.firstByteWaitMs;
    if (target.bTls) {
        job.tls = TlsOptions{target.name, target.bVerify, target.bOfferHttp11};
    }
    try {
        std::thread(ClientRequestThread, std::move(job)).detach();
    } catch (const std::system_error&) {
        // The worker could not start: nothing runs, so nothing is left running.
        if (state.m_hClientThread == run) {
            EndClientRequest(state);
            window->EnableSubmit(nullptr, true);
        } else {
            ReleaseRun(*run);
            SetClientEndpoint(state, nullptr);
        }
        return;
    }
    BeginClientRequest(state, run);
}

}  // namespace

std::optional<std::uint16_t> StartClientRequest(TransferState& state,
                                                const ClientRequestTexts& texts,
                                                const std::shared_ptr<WindowOps>& window,
                                                const std::string& capturePath) {
    const ClientParams params = ReadClientParams(texts);
    // A malformed escape sends nothing: the request ends before it begins.
    if (!params.escapeFault.empty()) {
        window->SetStatusText(nullptr, params.escapeFault);
        return std::nullopt;
    }
    if (params.host.error != HostTextError::kNone) {
        window->SetStatusText(nullptr, HostTextStatus(params.host.error));
        return std::nullopt;
    }
    // The count is this request's from here on, also for a Stop before its worker runs.
    g_nTotalReceived.store(0);
    const HostTarget& target = params.host.target;
    // A text that no name could match, and an address written as digits, need no resolver:
    // they are settled at once.
    if (params.bUnmatchable || IsIPLiteral(target.name)) {
        StartAfterLookup(state, params, capturePath,
                         params.bUnmatchable ? std::nullopt : LookUpHost(target.name), nullptr,
                         window);
        return target.port;
    }
    // A name goes to the resolver on a thread of its own, which may take long or never
    // answer: the request runs (Stop ends it, closing the window forgets it) with Submit
    // disabled, and the lookup's answer reaches the window only while the request still runs.
    auto run = std::make_shared<WorkerRun>();
    BeginClientRequest(state, run);
    window->EnableSubmit(nullptr, false);
    const auto lookUp = [&state, run, window, params, capturePath, resolve = state.m_lookUpHost] {
        const std::optional<SocketAddress> address = resolve(params.host.target.name);
        window->RunOnWindowThread(&run->link, [&] {
            StartAfterLookup(state, params, capturePath, address, run, window);
        });
    };
    try {
        std::thread(lookUp).detach();
    } catch (const std::system_error&) {
        lookUp();  // no thread to spare: the lookup holds the window
    }
    return target.port;
}

void ClientRequestThread(ClientJob job) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    WindowOps& window = *job.window;
    SocketEndpoint* endpoint = nullptr;
    if (!run.link.RunUnlessStopped([&] { endpoint = run.endpoint.get(); })) {
        return;
    }

    window.EnableSubmit(link, false);
    // The capture's folder is opened and checked once, outside the lock (the walk may take a
    // while on a slow file system), and used by the delete and the capture of this request;
    // it is closed when the worker returns, whichever way the request ends.
    const CaptureFolder captureFolder(job.capturePath);
    if (!run.link.RunUnlessStopped([&] {
            DeleteCaptureFile(captureFolder);
            g_nTotalReceived.store(0);
        })) {
        return;
    }
    window.SetStatusText(link, kStatusConnecting);

    // The request and the reply go through one stream: the socket, or a TLS session over it,
    // freed by this thread whichever way the request ends (it never closes the descriptor).
    std::optional<SocketSource> socket;
    std::unique_ptr<TlsSession> tls;
    ByteSource* stream = nullptr;
    if (!ConnectWithTimeout(*endpoint, &run.link)) {
        window.SetStatusText(link, kStatusConnectFailed);
    } else {
        stream = OpenStream(job, *endpoint, socket, tls);
    }
    if (stream != nullptr && SendRequest(job, *stream)) {
        CaptureWriter capture(captureFolder);
        const ReceiveEnd end = ReceiveReply(job, capture, *stream);
        if (end == ReceiveEnd::kStopped) {
            return;
        }
        // The counts and the capture stay as they are; the TLS field tells that the reply may
        // be only a part.
        if (end == ReceiveEnd::kClosed && tls != nullptr && tls->CutShort()) {
            window.ShowTlsState(link, TlsStateText(tls->Version(), job.tls->bVerify, true), true);
        }
        // A capture that is missing or cut short is told after the count.
        window.SetStatusText(link, FormatStatus(end == ReceiveEnd::kNoMemory ? kStatusOutOfMemory
                                                                             : kStatusReceiveDone,
                                                g_nTotalReceived.load()) +
                                       CaptureNoteText(capture.Outcome()));
    }
    if (run.link.IsStopped()) {
        return;
    }
    window.EnableSubmit(link, true);
    // The end of the request, on the window thread unless Stop came first: the endpoint is
    // released and the window forgets it in one step, so the window never holds a pointer to
    // a released endpoint. Without a window, the endpoint goes with the last hold on the run.
    window.RunOnWindowThread(link, [&] {
        if (ReleaseRun(run)) {
            job.onEnd();
        }
    });
}

void StopClientRequest(TransferState& state, WindowOps& window) {
    if (!state.m_bRequestRunning) {
        return;
    }
    EndClientRequest(state);
    window.EnableSubmit(nullptr, true);
    window.SetStatusText(nullptr, FormatStatus(kStatusRequestStopped, g_nTotalReceived.load()));
}

}  // namespace korvanel

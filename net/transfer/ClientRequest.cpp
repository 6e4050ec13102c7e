// SPDX-License-Identifier: MIT
#include "ClientRequest.h"

#include <system_error>
#include <thread>

#include "ByteSource.h"
#include "CaptureFile.h"
#include "HostTarget.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "WindowOps.h"

namespace korvanel {

namespace {

// The TLS handshake on the connected socket `fd`, with its facts. Returns false when it failed
// (its failure reported) or was stopped.
bool ShakeHands(ClientJob& job, int fd, std::unique_ptr<TlsSession>& tls) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    job.window->Report(link, Phase::kTlsHandshaking);
    tls = std::make_unique<TlsSession>(*job.tls);
    switch (tls->Handshake(run.link, fd)) {
        case TlsHandshakeResult::kDone:
            job.window->Report(link,
                               job.tls->bVerify ? Phase::kTlsVerified : Phase::kTlsUnverified);
            job.window->ShowTlsState(link, TlsState{tls->Version(), job.tls->bVerify, false});
            return true;
        case TlsHandshakeResult::kVerifyFailed:
            job.window->Report(link, TlsFailed{true, tls->Error()});
            return false;
        case TlsHandshakeResult::kFailed:
            job.window->Report(link, TlsFailed{false, tls->Error()});
            return false;
        case TlsHandshakeResult::kStopped:
            return false;
    }
    return false;
}

// The stream of a connected request: its socket, or a TLS session over it once its handshake
// is done. Null when the handshake failed (its failure reported) or the run was stopped.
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
// with their facts; false when one did not go out whole (the request's end reported).
bool SendRequest(const ClientJob& job, ByteSource& stream) {
    WorkerLink& link = job.run->link;
    if (!SendWithTimeout(stream, job.request, kRequestSendLimitSeconds, link)) {
        job.window->Report(&link, RequestEnded{RequestEnd::kSendFailed, 0, {}});
        return false;
    }
    job.window->Report(&link, Phase::kRequestSent);
    if (!job.data.has_value()) {
        return true;
    }
    const bool sent = SendWithTimeout(stream, *job.data, kRequestSendLimitSeconds, link);
    job.window->Report(&link, sent ? TransferFact(Phase::kDataSent)
                                   : TransferFact(RequestEnded{RequestEnd::kSendFailed, 0, {}}));
    return sent;
}

// Receives from the request's stream until silence, the peer's close, an error, a stop or a
// chunk that the response text has no memory for, writing the capture through `capture` and
// counting the bytes in the run; returns why it ended.
ReceiveEnd ReceiveReply(const ClientJob& job, CaptureWriter& capture, ByteSource& stream) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    const auto responseText = std::make_shared<ResponseText>();
    ReceiveBatch batch;
    const auto count = [&run](std::size_t n) {
        run.nReceived.fetch_add(static_cast<std::int64_t>(n));
    };
    const ReceiveEnd end = ReceiveChunks(
        run.link, stream, job.firstByteWaitMs, kReplySilenceMs, batch,
        [&](std::span<const std::uint8_t> chunk) {
            if (!HandleReceivedChunk(chunk, count, responseText, *job.window, link)) {
                return false;
            }
            job.window->Report(link, BytesReceived{run.nReceived.load()});
            return true;
        },
        // The file gets the bytes as they came, before any of them is shown.
        [&](std::span<const std::uint8_t> received) {
            capture.Append(received.data(), received.size());
        });
    return end;
}

// The steps of Submit after the lookup, on the window thread: its fact, then the
// endpoint and the worker for the address found. `run` is the request's run while its lookup
// ran off the window thread, otherwise null; a failed lookup ends it and enables Submit.
void StartAfterLookup(TransferState& state, const ClientParams& params,
                      const std::string& capturePath, const std::optional<SocketAddress>& address,
                      RunHandle run, const std::shared_ptr<WindowOps>& window) {
    const HostTarget& target = params.host.target;
    // A name written in other letters was looked up in its IDNA form: the fact says which.
    const std::string lookedUpForm = target.bIdna ? target.name : std::string();
    if (!address) {
        window->Report(nullptr, LookedUp{false, lookedUpForm});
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
    window->Report(nullptr, LookedUp{true, lookedUpForm});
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
    if (params.escapeFault) {
        window->Report(nullptr, *params.escapeFault);
        return std::nullopt;
    }
    if (params.host.error != HostTextError::kNone) {
        window->Report(nullptr, HostFault{params.host.error});
        return std::nullopt;
    }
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
    if (!run.link.RunUnlessStopped([&] { DeleteCaptureFile(captureFolder); })) {
        return;
    }
    window.Report(link, Phase::kConnecting);

    // The request and the reply go through one stream: the socket, or a TLS session over it,
    // freed by this thread whichever way the request ends (it never closes the descriptor).
    std::optional<SocketSource> socket;
    std::unique_ptr<TlsSession> tls;
    ByteSource* stream = nullptr;
    if (!ConnectWithTimeout(*endpoint, &run.link)) {
        window.Report(link, RequestEnded{RequestEnd::kConnectFailed, 0, {}});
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
            window.ShowTlsState(link, TlsState{tls->Version(), job.tls->bVerify, true});
        }
        window.Report(link, RequestEnded{end == ReceiveEnd::kNoMemory ? RequestEnd::kOutOfMemory
                                                                      : RequestEnd::kDone,
                                         run.nReceived.load(), capture.Outcome()});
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
    if (!state.IsRequestRunning()) {
        return;
    }
    const std::int64_t received = state.m_hClientThread->nReceived.load();
    EndClientRequest(state);
    window.EnableSubmit(nullptr, true);
    window.Report(nullptr, RequestEnded{RequestEnd::kStopped, received, {}});
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "ListenWorker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "Listener.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "WindowOps.h"

namespace korvanel {

namespace {

// Errors after which accept is simply tried again (the connection went away first).
bool IsPassingAcceptError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

// Watches the connection `fd` until it is silent for the wait time, closes or fails.
// Returns false when the run was stopped.
bool WatchConnection(const ListenJob& job, int fd,
                     const std::shared_ptr<ResponseText>& responseText) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    std::int64_t connectionCount = 0;
    ReceiveBatch batch;
    const auto count = [&](std::size_t n) {
        connectionCount += static_cast<std::int64_t>(n);
        run.nReceived.fetch_add(static_cast<std::int64_t>(n));
    };
    const long long waitMs = static_cast<long long>(job.nWaitSeconds) * 1000;
    const ReceiveEnd end =
        ReceiveChunks(run.link, fd, waitMs, batch, [&](std::span<const std::uint8_t> chunk) {
            if (!HandleReceivedChunk(chunk, count, responseText, *job.window, link)) {
                return false;
            }
            job.window->Report(link, PeerBytesReceived{connectionCount, run.nReceived.load()});
            return true;
        });
    if (end == ReceiveEnd::kNoMemory) {
        // This connection is no longer shown; the next one is accepted as usual.
        job.window->Report(link,
                           ConnectionEnded{ConnectionEnd::kOutOfMemory, run.nReceived.load()});
    }
    return end != ReceiveEnd::kStopped;
}

}  // namespace

void ListenThread(ListenJob job) {
    WorkerRun& run = *job.run;
    const WorkerLink* link = &run.link;
    int listenFd = -1;
    if (!run.link.RunUnlessStopped([&] { listenFd = run.endpoint->hSocket; })) {
        return;
    }
    const auto responseText = std::make_shared<ResponseText>();
    for (;;) {
        const auto ready = run.link.Wait(listenFd, POLLIN, WorkerLink::kForever);
        if (ready == WorkerLink::WaitResult::kStopped) {
            return;
        }
        int fd = -1;
        int error = 0;
        socklen_t addressLength = sizeof run.endpoint->peerAddr.storage;
        if (ready == WorkerLink::WaitResult::kReady && !run.link.RunUnlessStopped([&] {
                fd = accept4(listenFd, run.endpoint->peerAddr.Data(), &addressLength, SOCK_CLOEXEC);
                error = errno;
            })) {
            return;
        }
        if (fd < 0 && ready == WorkerLink::WaitResult::kReady && IsPassingAcceptError(error)) {
            continue;
        }
        if (fd < 0) {
            // The listener is gone for good: release it (unless a stop already did) and let
            // the window forget it. The window shows nothing of this.
            run.link.RunUnlessStopped([&] { run.endpoint.reset(); });
            job.window->RunOnWindowThread(link, job.onListenerReleased);
            return;
        }
        job.window->Report(link, Phase::kNewConnection);
        if (!run.link.RunUnlessStopped([&] { job.peer->Replace(fd); })) {
            close(fd);  // never handed over: the stop came between accept and here
            return;
        }
        if (!WatchConnection(job, fd, responseText)) {
            return;
        }
    }
}

bool StartListening(TransferState& state, const std::u16string& listenPort,
                    const std::u16string& waitSeconds, const std::shared_ptr<WindowOps>& window) {
    const ListenParams params = ReadListenParams(listenPort, waitSeconds);
    // All local addresses, IPv6 and IPv4 alike where the system has IPv6.
    std::unique_ptr<SocketEndpoint> listener = OpenListener(params.port, kListenBacklog);
    if (!listener) {
        window->Report(nullptr, ListenFailed{});
        SetListener(state, nullptr);
        return false;
    }
    SetListener(state, listener.get());
    // Accept is only called once poll says a connection waits; never let it block.
    fcntl(listener->hSocket, F_SETFL, fcntl(listener->hSocket, F_GETFL) | O_NONBLOCK);
    window->Report(nullptr, Listening{params.port, params.nWaitSeconds});

    auto run = std::make_shared<WorkerRun>();
    run->endpoint = std::move(listener);
    ListenJob job{run, window, &state.m_peer, params.nWaitSeconds,
                  [&state] { SetListener(state, nullptr); }};
    try {
        std::thread(ListenThread, std::move(job)).detach();
    } catch (const std::system_error&) {
        // Not reported: the window shows listening, and the next press stops it.
    }
    BeginListening(state, run);
    return true;
}

void StopListening(TransferState& state, WindowOps& window) {
    EndListening(state);
    window.Report(nullptr, Phase::kListenEnded);
}

void ReplyToPeer(PeerConnection& peer, const std::u16string& request, WindowOps& window,
                 bool bEscapes) {
    const EscapedBytes bytes = RequestBytes(request, bEscapes);
    if (bytes.fault) {
        window.Report(nullptr, EscapeFaultAt{EscapedText::kRequest, *bytes.fault});
        return;
    }
    const bool sent = peer.Send(bytes.bytes, kReplySendLimitSeconds);
    window.Report(nullptr, PeerReplied{sent});
}

}  // namespace korvanel

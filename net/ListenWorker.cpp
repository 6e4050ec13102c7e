#include "ListenWorker.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "AnsiText.h"
#include "Listener.h"
#include "NumberText.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "StatusTexts.h"
#include "WindowOps.h"

namespace korvanel {

namespace {

// Errors after which accept is simply tried again (the connection went away first).
bool IsPassingAcceptError(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED ||
           error == EPROTO;
}

void ReleaseListener(ListenRun& run) {
    run.listener.reset();
}

// Watches the connection `fd` until it is silent for the wait time, closes or fails.
// Returns false when the run was stopped.
bool WatchConnection(const ListenJob& job, int fd, ResponseText& responseText) {
    ListenRun& run = *job.run;
    const WorkerLink* link = &run.link;
    std::int64_t connectionCount = 0;
    ReceiveBatch batch;
    const auto count = [&](std::size_t n) {
        connectionCount += static_cast<std::int64_t>(n);
        g_nTotalReceived.fetch_add(static_cast<std::int64_t>(n));
    };
    const long long waitMs = static_cast<long long>(job.nWaitSeconds) * 1000;
    const ReceiveEnd end =
        ReceiveChunks(run.link, fd, waitMs, batch, [&](std::span<const std::uint8_t> chunk) {
            HandleReceivedChunk(chunk, count, responseText, *job.window, link);
            job.window->SetStatusText(link, FormatStatus(kStatusServerReceived, connectionCount,
                                                         g_nTotalReceived.load()));
        });
    return end != ReceiveEnd::kStopped;
}

}  // namespace

void ListenThread(ListenJob job) {
    ListenRun& run = *job.run;
    const WorkerLink* link = &run.link;
    int listenFd = -1;
    if (!run.link.Run([&] {
            listenFd = run.listener->hSocket;
            g_nTotalReceived.store(0);
        })) {
        return;
    }
    ResponseText responseText;
    for (;;) {
        const auto ready = run.link.Wait(listenFd, POLLIN, WorkerLink::kForever);
        if (ready == WorkerLink::WaitResult::kStopped) {
            return;
        }
        int fd = -1;
        int error = 0;
        socklen_t addressLength = sizeof run.listener->peerAddr.storage;
        if (ready == WorkerLink::WaitResult::kReady && !run.link.Run([&] {
                fd = accept4(listenFd, run.listener->peerAddr.Data(), &addressLength, SOCK_CLOEXEC);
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
            run.link.Run([&] { ReleaseListener(run); });
            job.window->RunOnWindowThread(link, job.onListenerReleased);
            return;
        }
        job.window->SetStatusText(link, kStatusNewConnection);
        if (!run.link.Run([&] { job.peer->Replace(fd); })) {
            close(fd);  // never handed over: the stop came between accept and here
            return;
        }
        if (!WatchConnection(job, fd, responseText)) {
            return;
        }
    }
}

bool StartListening(ListenMembers dlg, const std::u16string& listenPort,
                    const std::u16string& waitSeconds, const std::shared_ptr<WindowOps>& window) {
    const std::uint16_t port = ReadPort(listenPort);
    const std::int32_t wait = ReadDecimal(waitSeconds);
    // All local addresses, IPv6 and IPv4 alike where the system has IPv6.
    std::unique_ptr<SocketEndpoint> listener = OpenListener(port, kListenBacklog);
    if (!listener) {
        window->SetStatusText(nullptr, kStatusListenFailed);
        dlg.m_pListener = nullptr;
        return false;
    }
    dlg.m_pListener = listener.get();
    // Accept is only called once poll says a connection waits; never let it block.
    fcntl(listener->hSocket, F_SETFL, fcntl(listener->hSocket, F_GETFL) | O_NONBLOCK);
    window->SetStatusText(nullptr, FormatStatus(kStatusListening, port, wait));

    dlg.m_params = WorkerParams{};
    dlg.m_params.pEndpoint = listener.get();
    dlg.m_params.pResponseView = window.get();
    dlg.m_params.pButton = window.get();
    dlg.m_params.pStatusBar = window.get();
    dlg.m_params.pPeer = &dlg.m_peer;
    dlg.m_params.nWaitSeconds = wait;

    auto run = std::make_shared<ListenRun>();
    run->listener = std::move(listener);
    SocketEndpoint*& heldListener = dlg.m_pListener;
    ListenJob job{run, window, dlg.m_params.pPeer, dlg.m_params.nWaitSeconds,
                  [&heldListener] { heldListener = nullptr; }};
    try {
        std::thread(ListenThread, std::move(job)).detach();
    } catch (const std::system_error&) {
        // Not reported: the window shows listening, and the next press stops it.
    }
    dlg.m_hListenThread = run;
    dlg.m_bListening = true;
    dlg.m_bServing = true;
    return true;
}

void StopListening(ListenMembers dlg, WindowOps& window) {
    if (const ListenThreadHandle run = dlg.m_hListenThread) {
        run->link.Stop([&] { ReleaseListener(*run); });
    }
    dlg.m_hListenThread.reset();
    dlg.m_pListener = nullptr;
    dlg.m_bListening = false;
    dlg.m_bServing = false;
    window.SetStatusText(nullptr, kStatusListenEnded);
}

void ReplyToPeer(PeerConnection& peer, const std::u16string& request, WindowOps& window) {
    const bool sent = peer.Send(ToWireBytes(request), kReplySendLimitSeconds);
    window.SetStatusText(nullptr, sent ? kStatusReplySent : kStatusReplyFailed);
}

}  // namespace korvanel

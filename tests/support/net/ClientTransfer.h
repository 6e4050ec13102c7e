// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ClientRequest.h"
#include "RecordingWindowOps.h"

namespace korvanel::test {

// The client request's state at one moment, read on the window thread.
struct ClientSnapshot {
    bool running = false;
    bool hasEndpoint = false;
    bool hasThread = false;
};

// What Stop met and left, all seen in the one window-thread action that stopped.
struct StopResult {
    bool wasRunning = false;    // a request was running when Stop came
    std::size_t opsAtStop = 0;  // the window's operation count right after Stop
    ClientSnapshot state;       // the request state that Stop left
};

// The transfers' state (TransferState) with a recording window in place of the dialog, running
// client requests: Submit and Stop run on the (modelled) window thread. The destructor stops a
// request that still runs and waits, bounded, until its worker has returned.
class ClientTransfer {
public:
    explicit ClientTransfer(std::string capturePath);
    ~ClientTransfer();
    ClientTransfer(const ClientTransfer&) = delete;
    ClientTransfer& operator=(const ClientTransfer&) = delete;

    RecordingWindowOps& Window() { return *m_window; }
    // The transfers' state; touch it only on the window thread (OnWindowThread, an observer,
    // or a WaitSignalled predicate).
    TransferState& State() { return m_state; }

    // StartClientRequest on the window thread with `texts`.
    void Submit(const ClientRequestTexts& texts);
    // StopClientRequest on the window thread; what it met and left.
    StopResult Stop();
    ClientSnapshot Snapshot();
    // The state as an observer or predicate sees it, already on the window thread.
    ClientSnapshot SnapshotOnWindowThread() const;

    // Waits until the request has ended (IsRequestRunning() false).
    bool WaitForIdle(std::chrono::milliseconds timeout);
    // Waits until the worker of the last Submit has returned and freed its run.
    bool WaitForWorkerGone(std::chrono::milliseconds timeout);
    // Submit, then wait until the request has ended and its worker has returned.
    bool RunToEnd(const ClientRequestTexts& texts, std::chrono::milliseconds timeout);
    // Whether the last Submit started a worker.
    bool StartedWorker() const { return m_bStarted; }

private:
    std::shared_ptr<RecordingWindowOps> m_window = std::make_shared<RecordingWindowOps>();
    TransferState m_state;
    std::string m_capturePath;
    std::weak_ptr<WorkerRun> m_lastRun;
    bool m_bStarted = false;
};

// The texts of a request to 127.0.0.1 at `port`. The wait-time field holds the least wait for
// the reply's first byte, two seconds, unless the test asks for another.
ClientRequestTexts LoopbackRequest(std::uint16_t port, std::u16string request,
                                   std::u16string method = u"GET", std::u16string data = u"",
                                   std::u16string waitSeconds = u"2");

// A port number as the user types it.
std::u16string PortText(long long port);

}  // namespace korvanel::test

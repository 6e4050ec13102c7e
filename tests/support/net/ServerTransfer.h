// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ListenWorker.h"
#include "RecordingWindowOps.h"
#include "common/Loopback.h"

namespace korvanel::test {

// The transfers' state (TransferState) with a recording window in place of the dialog,
// listening: Start, Stop and Reply run on the (modelled) window thread. The destructor stops
// listening if needed and waits, bounded, until the worker has let go of its run.
class ServerTransfer {
public:
    ServerTransfer();
    ~ServerTransfer();
    ServerTransfer(const ServerTransfer&) = delete;
    ServerTransfer& operator=(const ServerTransfer&) = delete;

    RecordingWindowOps& Window() { return *m_window; }

    // StartListening on the window thread; returns what it returns.
    bool Start(const std::u16string& port, const std::u16string& waitSeconds = u"10");
    // StopListening on the window thread.
    void Stop();
    // ReplyToPeer on the window thread; returns the fact it reported, read in the same window
    // action (a worker may report another right after).
    std::optional<TransferFact> Reply(const std::u16string& text);
    // The port the listener is bound to, as the system reports it; 0 when none is held.
    std::uint16_t BoundPort();
    // Whether the window is listening (a listening period's run held).
    bool Listening();
    // The bytes that the run of the last start has counted so far; 0 once it is gone.
    std::int64_t Received() const;
    // Whether the window holds a listener object.
    bool HoldsListener();
    // Waits until an accepted connection has replaced the peer connection `previous` (by
    // default the never-connected socket it starts with).
    bool WaitForPeer(std::chrono::milliseconds timeout, int previous = -2);
    int PeerFd() const { return m_state.m_peer.Descriptor(); }
    // Waits until the worker of the last start has returned and freed its run.
    bool WaitForWorkerGone(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<RecordingWindowOps> m_window = std::make_shared<RecordingWindowOps>();
    TransferState m_state;
    int m_initialPeerFd = m_state.m_peer.Descriptor();
    std::weak_ptr<WorkerRun> m_lastRun;
};

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "HostTarget.h"
#include "PeerConnection.h"
#include "SocketEndpoint.h"
#include "WorkerLink.h"
#include "WorkerParams.h"

namespace korvanel {

// One run of a worker: the tie to it and the endpoint it owns (a client request's socket or a
// listening period's listener).
struct WorkerRun {
    WorkerLink link;
    std::unique_ptr<SocketEndpoint> endpoint;
};
// A hold on a run: the window's (m_hClientThread, m_hListenThread, named after the thread
// handles they stand for) and its worker's job each keep one, so the run lives until both let
// go. It holds no thread: a worker is never joined, only cut off through the run's link.
using RunHandle = std::shared_ptr<WorkerRun>;

// Ends `run` from the window thread: releases its endpoint and stops its worker in one step
// under the link's lock, unless the run has ended already. Returns whether this call ended it.
bool ReleaseRun(WorkerRun& run);

// Threads, owners and locks are described in docs/architecture.md.
//
// The state that the transfers share with the window: at most one client request and one
// listening period, and the peer connection. The window owns it (the dialog derives from it)
// and touches it on the window thread only; workers reach it only through their end, run on
// the window thread, and a stopped run never reaches it.
struct TransferState {
    SocketEndpoint* m_pClientEndpoint = nullptr;
    SocketEndpoint* m_pListener = nullptr;
    PeerConnection m_peer;
    bool m_bServing = false;
    WorkerParams m_params;
    RunHandle m_hListenThread;
    RunHandle m_hClientThread;
    bool m_bListening = false;
    bool m_bRequestRunning = false;
    // How a client request looks a host name up, on a thread of its own.
    HostResolver m_lookUpHost = [](const std::string& name) { return LookUpHost(name); };
};

// Ends the client request, if one runs, and forgets it; never waits for its worker.
void EndClientRequest(TransferState& state);

// Ends the listening period, if one runs, and forgets it and the serving mode; never waits for
// its worker. The peer connection stays open.
void EndListening(TransferState& state);

// Cuts every worker off from the window: both of the above.
void CutOffWorkers(TransferState& state);

}  // namespace korvanel

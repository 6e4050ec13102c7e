// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "HostTarget.h"
#include "PeerConnection.h"
#include "SocketEndpoint.h"
#include "WorkerLink.h"
#include "WorkerParams.h"

namespace korvanel {

// One run of a worker: the tie to it, the endpoint it owns (a client request's socket or a
// listening period's listener) and the bytes it has received (a request's reply, or every peer's
// of a listening period), which its worker counts and the window reads at Stop.
struct WorkerRun {
    WorkerLink link;
    std::unique_ptr<SocketEndpoint> endpoint;
    std::atomic<std::int64_t> nReceived{0};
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
// the window thread, and a stopped run never reaches it. Its fields change only through the
// transitions below, which keep TransferStateHolds true; whether a request runs and whether a
// listening period (and serving mode with it) runs are read from the runs held.
struct TransferState {
    SocketEndpoint* m_pClientEndpoint = nullptr;
    SocketEndpoint* m_pListener = nullptr;
    PeerConnection m_peer;
    RunHandle m_hListenThread;
    RunHandle m_hClientThread;
    // How a client request looks a host name up, on a thread of its own.
    HostResolver m_lookUpHost = [](const std::string& name) { return LookUpHost(name); };

    // A client request runs: its run is held.
    bool IsRequestRunning() const { return m_hClientThread != nullptr; }
    // A listening period runs: its run is held.
    bool IsListening() const { return m_hListenThread != nullptr; }
    // Serving mode: the window answers the peer; exactly while a listening period runs.
    bool IsServing() const { return IsListening(); }
};

// Records the endpoint of the client request being started, made for the address found: the
// window knows it from then on, before the worker runs (null: forgets it, when the worker could
// not start).
void SetClientEndpoint(TransferState& state, SocketEndpoint* endpoint);

// Begins a client request: `run` becomes the request's. A request for a host name begins when
// its lookup starts, and is begun again, with its endpoint, when its worker starts.
void BeginClientRequest(TransferState& state, const RunHandle& run);

// Ends the client request, if one runs, and forgets it; never waits for its worker.
void EndClientRequest(TransferState& state);

// Records the listener of the listening period being started, as soon as it listens; null
// forgets the listener that the listen worker released after a failed accept, while the period
// goes on until it is ended.
void SetListener(TransferState& state, SocketEndpoint* listener);

// Begins a listening period in serving mode once its worker is started: `run` becomes the
// period's.
void BeginListening(TransferState& state, const RunHandle& run);

// Ends the listening period, if one runs, and forgets it and the serving mode; never waits for
// its worker. The peer connection stays open.
void EndListening(TransferState& state);

// Cuts every worker off from the window: both of the above.
void CutOffWorkers(TransferState& state);

// Whether the fields agree with the runs: a running request's endpoint is its run's, and a held
// run has not been stopped. (An endpoint or a listener is known without a run only while its
// worker is being started.) The transitions that change a run or an endpoint check it in debug
// builds.
bool TransferStateHolds(const TransferState& state);

}  // namespace korvanel

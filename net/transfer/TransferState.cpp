// SPDX-License-Identifier: MIT
#include "TransferState.h"

#include <cassert>

namespace korvanel {

namespace {

// Whether `run`, when held, has not been stopped: a stopped run is always forgotten at once.
bool HeldRunIsLive(const RunHandle& run) {
    return !run || !run->link.IsStopped();
}

}  // namespace

bool ReleaseRun(WorkerRun& run) {
    return run.link.Stop([&] { run.endpoint.reset(); });
}

void SetClientEndpoint(TransferState& state, SocketEndpoint* endpoint) {
    state.m_pClientEndpoint = endpoint;
    assert(TransferStateHolds(state));
}

void BeginClientRequest(TransferState& state, const RunHandle& run) {
    state.m_hClientThread = run;
    assert(TransferStateHolds(state));
}

void EndClientRequest(TransferState& state) {
    if (const RunHandle run = state.m_hClientThread) {
        ReleaseRun(*run);
    }
    state.m_hClientThread.reset();
    state.m_pClientEndpoint = nullptr;
}

void SetListener(TransferState& state, SocketEndpoint* listener) {
    state.m_pListener = listener;
}

void BeginListening(TransferState& state, const RunHandle& run) {
    state.m_hListenThread = run;
    assert(TransferStateHolds(state));
}

void EndListening(TransferState& state) {
    if (const RunHandle run = state.m_hListenThread) {
        ReleaseRun(*run);
    }
    state.m_hListenThread.reset();
    state.m_pListener = nullptr;
}

void CutOffWorkers(TransferState& state) {
    EndClientRequest(state);
    EndListening(state);
}

bool TransferStateHolds(const TransferState& state) {
    const bool clientHeld = state.m_hClientThread != nullptr;
    // The client's endpoint is released only on the window thread, so its run's pointer may be
    // read here; a listener may be released by its worker, and is not.
    return (state.m_pClientEndpoint == nullptr || !clientHeld ||
            state.m_pClientEndpoint == state.m_hClientThread->endpoint.get()) &&
           HeldRunIsLive(state.m_hClientThread) && HeldRunIsLive(state.m_hListenThread);
}

}  // namespace korvanel

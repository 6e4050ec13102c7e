// SPDX-License-Identifier: MIT
#include "TransferState.h"

namespace korvanel {

bool ReleaseRun(WorkerRun& run) {
    return run.link.Stop([&] { run.endpoint.reset(); });
}

void EndClientRequest(TransferState& state) {
    if (const RunHandle run = state.m_hClientThread) {
        ReleaseRun(*run);
    }
    // A worker's job may still hold the run, but ReleaseRun lets go of its endpoint, so the raw
    // pointer must not outlive this call.
    state.m_hClientThread.reset();
    state.m_pClientEndpoint = nullptr;
    state.m_bRequestRunning = false;
}

void EndListening(TransferState& state) {
    // Without a run the fields below are still cleared, so CutOffWorkers can call this whether or
    // not a period is running.
    if (const RunHandle run = state.m_hListenThread) {
        ReleaseRun(*run);
    }
    state.m_hListenThread.reset();
    state.m_pListener = nullptr;
    state.m_bListening = false;
    state.m_bServing = false;
}

void CutOffWorkers(TransferState& state) {
    EndClientRequest(state);
    EndListening(state);
}

}  // namespace korvanel

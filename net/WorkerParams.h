// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace korvanel {

class PeerConnection;
class WindowOps;
struct SocketEndpoint;

// Bytes received by both workers, shown in the status texts. Each worker resets it when it
// starts. Kept in 64 bits: a long download must not wrap it.
extern std::atomic<std::int64_t> g_nTotalReceived;

// What the window hands to a worker when it starts it; one block serves both workers and is
// refilled at every start. A worker copies what it needs, texts included, before it runs, so
// no later edit or start changes what a running worker sends or where it reports.
struct WorkerParams {
    SocketEndpoint* pEndpoint = nullptr;  // the request's endpoint, or the listener
    WindowOps* pResponseView = nullptr;
    WindowOps* pButton = nullptr;
    WindowOps* pStatusBar = nullptr;
    // Client filling.
    const std::u16string* pRequestText = nullptr;
    const std::u16string* pDataText = nullptr;  // null unless the method is exactly "POST"
    // Listener filling.
    PeerConnection* pPeer = nullptr;
    std::int32_t nWaitSeconds = 0;
};

}  // namespace korvanel

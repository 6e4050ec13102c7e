// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "PeerConnection.h"
#include "TransferState.h"

namespace korvanel {

class WindowOps;

inline constexpr int kListenBacklog = 5;
inline constexpr std::int32_t kReplySendLimitSeconds = 2;

// Everything one listen worker needs, copied when it starts. The listener is released once,
// under the run's lock, by Stop-listening or by the worker after a failed accept, whichever
// comes first.
struct ListenJob {
    RunHandle run;  // its endpoint is the listener
    std::shared_ptr<WindowOps> window;
    PeerConnection* peer = nullptr;  // touched only under the run's lock
    std::int32_t nWaitSeconds = 0;
    // Run on the window thread after a failed accept released the listener (SetListener).
    std::function<void()> onListenerReleased;
};

// The listen worker: accepts one peer at a time, makes it the peer connection, and shows
// what it sends until it is silent for the wait time or closes; the response text grows
// across all connections of the period, and the run counts the bytes of them all. Ends after a
// failed accept, releasing the listener, or at once when stopped.
void ListenThread(ListenJob job);

// Start listening, on the window thread: reads the fields (ReadListenParams), binds all local
// addresses (IPv6 and IPv4 where the system has IPv6) on the port typed in `listenPort` (low 16
// bits), listens, shows the start text, starts ListenThread and begins the listening period in
// `state` (BeginListening). Returns false after reporting ListenFailed, with nothing else changed.
// The caller sets the caption.
bool StartListening(TransferState& state, const std::u16string& listenPort,
                    const std::u16string& waitSeconds, const std::shared_ptr<WindowOps>& window);

// Stop listening, on the window thread: ends the worker at once (never waiting for it),
// releases the listener if still held, ends the period and reports Phase::kListenEnded. The caller
// sets the caption first. The peer connection stays open.
void StopListening(TransferState& state, WindowOps& window);

// The reply to the peer, on the window thread: sends `request` in the locale's bytes within
// two seconds and reports whether it went out. With `bEscapes` the text is read with escapes,
// and a malformed one sends nothing and is reported with its place.
void ReplyToPeer(PeerConnection& peer, const std::u16string& request, WindowOps& window,
                 bool bEscapes = false);

}  // namespace korvanel

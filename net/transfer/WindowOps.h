// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "TransferFacts.h"

namespace korvanel {

class ResponseText;
class WorkerLink;

// The window operations that workers (and handlers) use. Each runs on the window thread; the
// window thread never waits for a worker. An operation made for a worker run (`run` not null)
// does nothing once that run has been stopped, and nothing once the window is gone. The engine
// hands the window facts (TransferFacts.h), never texts: the window words them. A window may
// show a worker's facts, TLS states and response texts with its next display frame rather than
// at once, but always in the order they were made and before anything that the worker or a
// handler does later: every fact that is not a count is shown, after the response text and the
// TLS state that came before it; of response texts, TLS states and counts only the latest before
// the next such fact need be shown. Every other operation (Submit's state, a run on the window
// thread) has finished on the window thread when the call returns.
class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Replaces the status bar's whole text with the words for `fact`. A fact that is not a count
    // (IsCount) is shown, however soon the next one comes; a count may be replaced unseen by a
    // later text of the same frame.
    virtual void Report(const WorkerLink* run, const TransferFact& fact) = 0;
    // Makes the response view show the text (rows end in CR LF) and its last line. The view
    // keeps the text and reads it as it paints, also while the worker goes on appending.
    virtual void ShowResponseText(const WorkerLink* run,
                                  const std::shared_ptr<const ResponseText>& text) = 0;
    // Shows `state` in the status bar's TLS field, which keeps it while the status text changes,
    // until the next call; nothing empties the field. A state that is unverified or cut short is
    // marked in the warning colour.
    virtual void ShowTlsState(const WorkerLink* run, const std::optional<TlsState>& state) = 0;
    // Enables or disables the Submit button.
    virtual void EnableSubmit(const WorkerLink* run, bool enable) = 0;
    // Runs `fn` on the window thread: how a worker's own end reaches the window's state.
    virtual void RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) = 0;
};

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace korvanel {

class ResponseText;
class WorkerLink;

// The window operations that workers (and handlers) use. Each runs on the window thread; the
// window thread never waits for a worker. An operation made for a worker run (`run` not null)
// does nothing once that run has been stopped, and nothing once the window is gone. A window
// may show a worker's status texts, count texts and response texts with its next display frame
// rather than at once, but always in the order they were made and before anything that the
// worker or a handler does later: every status text is shown, after the response text that
// came before it; of response texts and count texts only the latest before the next status
// text need be shown. Every other operation has finished on the window thread when the call
// returns.
class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Replaces the status bar's whole text; each such text is shown, however soon the next
    // one comes.
    virtual void SetStatusText(const WorkerLink* run, std::u16string_view text) = 0;
    // Replaces the status bar's whole text with a count that only updates the one before it
    // ("当前接收字节数:%d"): a later text of the same frame may take its place unseen.
    virtual void SetCountText(const WorkerLink* run, std::u16string_view text) {
        SetStatusText(run, text);
    }
    // Makes the response view show the text (rows end in CR LF) and its last line. The view
    // keeps the text and reads it as it paints, also while the worker goes on appending.
    virtual void ShowResponseText(const WorkerLink* run,
                                  const std::shared_ptr<const ResponseText>& text) = 0;
    // Shows `text` in the status bar's TLS field, which keeps it while the status text
    // changes, until the next call; `bWarning` marks it in the warning colour. An empty text
    // empties the field.
    virtual void ShowTlsState(const WorkerLink* run, std::u16string_view text, bool bWarning) = 0;
    // Enables or disables the Submit button.
    virtual void EnableSubmit(const WorkerLink* run, bool enable) = 0;
    // Runs `fn` on the window thread: how a worker's own end reaches the window's state.
    virtual void RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) = 0;
};

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

namespace korvanel {

class ResponseText;
class WorkerLink;

// The window operations that workers (and handlers) use. Each runs on the window thread and
// has finished there when the call returns, so the caller may reuse its text at once; the
// window thread never waits for a worker. An operation made for a worker run (`run` not
// null) does nothing once that run has been stopped, and nothing once the window is gone.
class WindowOps {
public:
    virtual ~WindowOps() = default;

    // Replaces the status bar's whole text.
    virtual void SetStatusText(const WorkerLink* run, std::u16string_view text) = 0;
    // Makes the response view hold exactly the text (rows end in CR LF) and shows its last
    // line. A text only grows or loses rows at its front, so a view may follow its changes.
    virtual void ShowResponseText(const WorkerLink* run, const ResponseText& text) = 0;
    // Enables or disables the Submit button.
    virtual void EnableSubmit(const WorkerLink* run, bool enable) = 0;
    // Runs `fn` on the window thread: how a worker's own end reaches the window's state.
    virtual void RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) = 0;
};

}  // namespace korvanel

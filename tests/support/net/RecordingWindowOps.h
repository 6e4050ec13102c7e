// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ResponseText.h"
#include "WindowOps.h"

namespace korvanel::test {

enum class OpKind { kStatus, kResponse, kSubmit, kWindowThread, kTls };

// One window operation as the window saw it.
struct RecordedOp {
    OpKind kind = OpKind::kStatus;
    std::u16string text;  // the status, TLS or response text (no response text when keeping
                          // only the latest operations)
    std::uint64_t viewLength = 0;  // characters the response view holds after the operation
    // The response text shown, for kResponse: the view keeps it and reads it as it paints.
    std::shared_ptr<const ResponseText> responseText;
    // For kResponse, what the text reports changed since the view showed it last (since nothing
    // when the view showed another text).
    ResponseText::Changes changes;
    bool enabled = false;  // the Submit state, for kSubmit; the warning colour, for kTls
    bool fromRun = false;  // made for a worker run (not by a handler)
    std::chrono::steady_clock::time_point at;
};

// A window for the transfer engine that records every operation, in order. It models the
// window thread with one lock (the "window lock"): every operation, every RunOnWindowThread
// callback and every action the test runs through OnWindowThread is serialised by it. An
// operation made for a run that has been stopped is dropped, decided under the lock, as the
// real window does. The window starts with Submit enabled and empty texts.
//
// For long streams the window can keep only the latest operations (KeepLatestOps): it then
// keeps no copy of the response text, only the text itself as the real view does, and counts
// the operations it no longer keeps.
class RecordingWindowOps final : public WindowOps {
public:
    // From now on no operation holds a copy of the response text, ViewText() reads the text
    // shown last, and only the last `keptOps` operations are kept for Ops() and Statuses();
    // OpCount() and CountOf() still count every operation.
    void KeepLatestOps(std::size_t keptOps);
    // Operations of one kind recorded so far (all of them, kept or not).
    std::size_t CountOf(OpKind kind) const;
    // The most characters the view held at once.
    std::uint64_t LargestView() const;

    void SetStatusText(const WorkerLink* run, std::u16string_view text) override;
    void ShowResponseText(const WorkerLink* run,
                          const std::shared_ptr<const ResponseText>& text) override;
    void ShowTlsState(const WorkerLink* run, std::u16string_view text, bool bWarning) override;
    void EnableSubmit(const WorkerLink* run, bool enable) override;
    void RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) override;

    // Runs `fn` as the window thread: under the window lock. Operations that `fn` makes
    // run inline, as a handler's do. Must not be called from inside another window action.
    void OnWindowThread(const std::function<void()>& fn);

    // Called under the window lock after each recorded operation (and after the callback of
    // a RunOnWindowThread has run), to look at the window's state as it was then.
    void SetObserver(std::function<void(const RecordedOp&)> observer);

    // Called after each recorded operation, outside the window lock, on the thread that made
    // it, before that thread goes on: a place where a test can hold a worker back a moment.
    void SetAfterOpHook(std::function<void(const RecordedOp&)> hook);

    // Puts text into the response view as a person typing would; records nothing.
    void SetViewText(std::u16string_view text);

    // The operations kept (all of them unless following), oldest first.
    std::vector<RecordedOp> Ops() const;
    // Every operation recorded, kept or not.
    std::size_t OpCount() const;
    // The status texts in the order they were set.
    std::vector<std::u16string> Statuses() const;
    std::u16string StatusText() const;
    // The TLS field's text and whether it shows in the warning colour.
    std::u16string TlsText() const;
    bool TlsWarning() const;
    std::u16string ViewText() const;
    bool SubmitEnabled() const;

    // Sleeps on the window's change signal, which every operation and window action gives,
    // until `pred`, evaluated under the window lock, holds; false at the timeout.
    bool WaitSignalled(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Waits until some status set so far equals `text`.
    bool WaitForStatus(std::u16string_view text, std::chrono::milliseconds timeout);
    // Waits until at least `count` operations have been recorded.
    bool WaitForOpCount(std::size_t count, std::chrono::milliseconds timeout);

private:
    // Records `op` unless it is for a stopped run; `apply` changes the window's state and may
    // complete `op`.
    void Record(const WorkerLink* run, RecordedOp op,
                const std::function<void(RecordedOp&)>& apply);

    mutable std::recursive_mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<RecordedOp> m_ops;
    std::u16string m_strStatus;
    std::u16string m_strTls;
    bool m_bTlsWarning = false;
    std::u16string m_strView;
    bool m_bSubmitEnabled = true;
    std::function<void(const RecordedOp&)> m_observer;
    std::function<void(const RecordedOp&)> m_afterOp;
    std::size_t m_nOpCount = 0;
    std::array<std::size_t, 5> m_counts{};
    // Keeping only the latest operations, and the text shown last.
    bool m_bKeepingLatest = false;
    std::size_t m_nKeptOps = 0;
    std::shared_ptr<const ResponseText> m_pShownText;
    ResponseText::Held m_shownHeld;  // what the view shows of that text
    bool m_bTyped = false;           // the view holds what SetViewText put there
    std::uint64_t m_nLargestView = 0;
};

// Each operation in a short form that a test can compare with what it expects:
// "status:<text>", "view:<length>", "submit:on", "submit:off", "tls:<text>" ("tls!:<text>" in
// the warning colour) or "end" (a callback run on the window thread), prefixed with "window " for
// operations not made for a worker run.
std::vector<std::string> Shape(const std::vector<RecordedOp>& ops);
// The last `count` entries of Shape(ops) (all of them when there are fewer).
std::vector<std::string> ShapeTail(const std::vector<RecordedOp>& ops, std::size_t count);

// The text of a status, a response or a Submit state, for readable test failures.
std::string Describe(const RecordedOp& op);
std::string Describe(const std::vector<RecordedOp>& ops);
std::string Utf8(std::u16string_view text);

// The Shape() entries of a client request's status texts: the lookup's (made by the window
// itself), then the worker's.
std::string LookedUpShape();
std::string StatusShape(std::u16string_view text);
// The Shape() entry of the view's operation for a reply of `bytes` in one chunk.
std::string ViewShape(std::size_t bytes);
// "当前接收字节数:N" and "接收数据完成!共接收字节数:N" as Shape() writes them.
std::string Receiving(std::int64_t total);
std::string Done(std::int64_t total);

}  // namespace korvanel::test

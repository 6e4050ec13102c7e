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
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ResponseText.h"
#include "WindowOps.h"

namespace korvanel::test {

enum class OpKind { kStatus, kResponse, kSubmit, kWindowThread, kTls };

// One window operation as the window saw it.
struct RecordedOp {
    OpKind kind = OpKind::kStatus;
    std::optional<TransferFact> fact;  // the fact reported, for kStatus
    std::optional<TlsState> tls;       // the TLS state shown, for kTls (none: emptied)
    std::u16string text;  // the response text (none when keeping only the latest operations)
    std::uint64_t viewLength = 0;  // characters the response view holds after the operation
    // The response text shown, for kResponse: the view keeps it and reads it as it paints.
    std::shared_ptr<const ResponseText> responseText;
    // For kResponse, what the text reports changed since the view showed it last (since nothing
    // when the view showed another text).
    ResponseText::Changes changes;
    bool enabled = false;  // the Submit state, for kSubmit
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

    void Report(const WorkerLink* run, const TransferFact& fact) override;
    void ShowResponseText(const WorkerLink* run,
                          const std::shared_ptr<const ResponseText>& text) override;
    void ShowTlsState(const WorkerLink* run, const std::optional<TlsState>& state) override;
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
    // The facts reported (kept), in the order they were reported.
    std::vector<TransferFact> Statuses() const;
    // The fact reported last; none before the first.
    std::optional<TransferFact> Status() const;
    // The TLS field's state; none while it is empty.
    std::optional<TlsState> Tls() const;
    std::u16string ViewText() const;
    bool SubmitEnabled() const;

    // Sleeps on the window's change signal, which every operation and window action gives,
    // until `pred`, evaluated under the window lock, holds; false at the timeout.
    bool WaitSignalled(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
    // Waits until some fact reported so far (and kept) equals `fact`.
    bool WaitForStatus(const TransferFact& fact, std::chrono::milliseconds timeout);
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
    std::optional<TransferFact> m_status;
    std::optional<TlsState> m_tls;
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
// "status:<fact>" (Describe), "view:<length>", "submit:on", "submit:off", "tls:<state>" (Describe;
// "tls:" alone for an empty field) or "end" (a callback run on the window thread), prefixed with
// "window " for operations not made for a worker run.
std::vector<std::string> Shape(const std::vector<RecordedOp>& ops);
// The last `count` entries of Shape(ops) (all of them when there are fewer).
std::vector<std::string> ShapeTail(const std::vector<RecordedOp>& ops, std::size_t count);

// A fact or a TLS state in a short form: "connecting", "received 4", "done 4", "stopped 0",
// "looked up", "lookup failed (xn--...)", "tls failed: reason 7", "TLSv1.3 verified, cut short" ...
std::string Describe(const TransferFact& fact);
std::string Describe(const TlsState& state);
std::string Describe(const TlsError& error);

// The fact, a response or a Submit state of an operation, for readable test failures.
std::string Describe(const RecordedOp& op);
std::string Describe(const std::vector<RecordedOp>& ops);
std::string Utf8(std::u16string_view text);

// The Shape() entries of a client request's facts: the lookup's (made by the window itself),
// then the worker's.
std::string LookedUpShape();
std::string StatusShape(const TransferFact& fact);
// The Shape() entry of the TLS field showing `state`.
std::string TlsShape(const TlsState& state);
// The Shape() entry of the view's operation for a reply of `bytes` in one chunk.
std::string ViewShape(std::size_t bytes);
// A client request's count and its end after a reply, as Shape() writes them.
std::string Receiving(std::int64_t total);
std::string Done(std::int64_t total);

// A client request's end: the reply received whole (with what became of its capture), stopped,
// no connection, a send that failed.
TransferFact ReplyDone(std::int64_t received, CaptureOutcome capture = {});
TransferFact RequestStopped(std::int64_t received);
TransferFact ConnectFailed();
TransferFact SendFailed();

}  // namespace korvanel::test

namespace korvanel {

// A fact reported compared with a fact of one kind, as tests write what they expect:
// EXPECT_EQ(window.Status(), Phase::kConnecting).
template <class Fact>
requires(!std::is_same_v<Fact, TransferFact> && std::is_constructible_v<TransferFact, Fact>) bool
operator==(const TransferFact& reported, const Fact& fact) {
    return reported == TransferFact(fact);
}
template <class Fact>
requires(!std::is_same_v<Fact, TransferFact> && std::is_constructible_v<TransferFact, Fact>) bool
operator==(const std::optional<TransferFact>& reported, const Fact& fact) {
    return reported.has_value() && *reported == TransferFact(fact);
}

// How GoogleTest prints a fact and a TLS state (Describe).
void PrintTo(const TransferFact& fact, std::ostream* out);
void PrintTo(const TlsState& state, std::ostream* out);
void PrintTo(const TlsError& error, std::ostream* out);

}  // namespace korvanel

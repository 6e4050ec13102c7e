// SPDX-License-Identifier: MIT
#include "RecordingWindowOps.h"

#include <algorithm>

#include "AnsiText.h"
#include "HexDump.h"
#include "NetTestSupport.h"
#include "ResponseText.h"
#include "WorkerLink.h"

namespace korvanel::test {

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// Long response texts are cut in descriptions, keeping the start.
constexpr std::size_t kDescribedTextLimit = 80;

}  // namespace

// The one path by which operations enter the record. Holding the recursive mutex stands for being
// on the window thread: the stop check, the state change, the bookkeeping and the observer form
// one step for other threads, and code running inside that step may call back into this object.
void RecordingWindowOps::Record(const WorkerLink* run, RecordedOp op,
                                const std::function<void(RecordedOp&)>& apply) {
    std::function<void(const RecordedOp&)> afterOp;
    {
        const Lock lock(m_mutex);
        // Checked under the lock. ClientTransfer::Stop stops the run under the same lock, so once
        // it has returned, an operation of the stopped run is dropped here without being counted,
        // stored or applied.
        if (run != nullptr && run->IsStopped()) {
            return;
        }
        op.fromRun = run != nullptr;
        op.at = std::chrono::steady_clock::now();
        // Runs before the operation is stored, so `apply` can still fill in its fields, as
        // ShowResponseText does. Operations that `apply` itself causes are recorded ahead of this
        // one.
        apply(op);
        // The totals keep growing when old operations are discarded, so they can exceed the size
        // of m_ops.
        ++m_nOpCount;
        ++m_counts[static_cast<std::size_t>(op.kind)];
        // While following, the oldest operations go in batches, so that keeping the last ones
        // costs little per operation.
        if (m_bKeepingLatest && m_ops.size() >= 2 * m_nKeptOps + 1) {
            // With 3 kept operations, the list is cut to 3 when it holds 7, and the push below
            // makes 4. After the first cut it therefore holds between 4 and 7.
            m_ops.erase(m_ops.begin(), m_ops.end() - static_cast<long>(m_nKeptOps));
        }
        m_ops.push_back(op);
        // The observer runs under the lock and sees the state exactly as this operation left it.
        // It must not wait for another thread that needs the window.
        if (m_observer) {
            m_observer(m_ops.back());
        }
        // Copied under the lock and called after its release, so the hook may block or wait for
        // other threads, and SetAfterOpHook may replace it meanwhile.
        afterOp = m_afterOp;
    }
    m_changed.notify_all();
    if (afterOp) {
        // Passes the local copy, since another thread may have changed m_ops by now.
        afterOp(op);
    }
}

void RecordingWindowOps::Report(const WorkerLink* run, const TransferFact& fact) {
    RecordedOp op;
    op.kind = OpKind::kStatus;
    op.fact = fact;
    // The status changes inside Record, so a report from a stopped run leaves the old one
    // standing.
    Record(run, op, [&](RecordedOp&) { m_status = fact; });
}

void RecordingWindowOps::ShowResponseText(const WorkerLink* run,
                                          const std::shared_ptr<const ResponseText>& text) {
    RecordedOp op;
    op.kind = OpKind::kResponse;
    op.responseText = text;
    // When only the latest operations are kept, the widened copy is left out; copying a long text
    // at every update would be costly.
    if (!m_bKeepingLatest) {
        op.text = Widen(text->Text());
    }
    Record(run, op, [&](RecordedOp& shown) {
        // Texts are compared by identity, not content. The same object is asked for its changes
        // since the range last shown; a different one starts from a default Held.
        shown.changes =
            text->ChangesSince(text == m_pShownText ? m_shownHeld : ResponseText::Held{});
        // The length follows from the held range, so it is known without a copy of the text: a
        // range from 132 to 660 gives 528.
        shown.viewLength = shown.changes.held.end - shown.changes.held.begin;
        m_pShownText = text;
        m_shownHeld = shown.changes.held;
        // A shown response replaces what SetViewText put in the view.
        m_bTyped = false;
        if (!m_bKeepingLatest) {
            m_strView = shown.text;
        }
        // Kept apart from the operations, so the maximum outlives their discarding.
        m_nLargestView = std::max(m_nLargestView, shown.viewLength);
    });
}

void RecordingWindowOps::EnableSubmit(const WorkerLink* run, bool enable) {
    RecordedOp op;
    op.kind = OpKind::kSubmit;
    op.enabled = enable;
    Record(run, op, [&](RecordedOp&) { m_bSubmitEnabled = enable; });
}

void RecordingWindowOps::ShowTlsState(const WorkerLink* run, const std::optional<TlsState>& state) {
    RecordedOp op;
    op.kind = OpKind::kTls;
    op.tls = state;
    Record(run, op, [&](RecordedOp&) { m_tls = state; });
}

void RecordingWindowOps::RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) {
    RecordedOp op;
    op.kind = OpKind::kWindowThread;
    // `fn` runs within Record, under the lock, and not at all if the run has been stopped. What it
    // records comes before this entry, which therefore marks its end.
    Record(run, op, [&](RecordedOp&) { fn(); });
}

void RecordingWindowOps::KeepLatestOps(std::size_t keptOps) {
    const Lock lock(m_mutex);
    m_bKeepingLatest = true;
    // At least one operation is kept even for 0. Nothing is discarded here; the next Record that
    // finds the list too long does it.
    m_nKeptOps = std::max<std::size_t>(keptOps, 1);
}

std::size_t RecordingWindowOps::CountOf(OpKind kind) const {
    const Lock lock(m_mutex);
    // Counts operations since the start, including those no longer in m_ops.
    return m_counts[static_cast<std::size_t>(kind)];
}

std::uint64_t RecordingWindowOps::LargestView() const {
    const Lock lock(m_mutex);
    return m_nLargestView;
}

void RecordingWindowOps::OnWindowThread(const std::function<void()>& fn) {
    {
        const Lock lock(m_mutex);
        fn();
    }
    // `fn` may have changed state that a waiting predicate reads without recording an operation,
    // so waiters are woken here as well.
    m_changed.notify_all();
}

void RecordingWindowOps::SetObserver(std::function<void(const RecordedOp&)> observer) {
    const Lock lock(m_mutex);
    m_observer = std::move(observer);
}

void RecordingWindowOps::SetAfterOpHook(std::function<void(const RecordedOp&)> hook) {
    const Lock lock(m_mutex);
    m_afterOp = std::move(hook);
}

void RecordingWindowOps::SetViewText(std::u16string_view text) {
    const Lock lock(m_mutex);
    m_strView = text;
    // Marks m_strView as current, so that ViewText returns it even while only the latest
    // operations are kept. No operation is recorded for it.
    m_bTyped = true;
}

std::vector<RecordedOp> RecordingWindowOps::Ops() const {
    const Lock lock(m_mutex);
    return m_ops;
}

std::size_t RecordingWindowOps::OpCount() const {
    const Lock lock(m_mutex);
    return m_nOpCount;
}

// Built from the stored operations, so statuses that were discarded are missing; Status still has
// the latest one.
std::vector<TransferFact> RecordingWindowOps::Statuses() const {
    const Lock lock(m_mutex);
    std::vector<TransferFact> statuses;
    for (const RecordedOp& op : m_ops) {
        if (op.kind == OpKind::kStatus) {
            statuses.push_back(*op.fact);
        }
    }
    return statuses;
}

std::optional<TransferFact> RecordingWindowOps::Status() const {
    const Lock lock(m_mutex);
    return m_status;
}

std::optional<TlsState> RecordingWindowOps::Tls() const {
    const Lock lock(m_mutex);
    return m_tls;
}

std::u16string RecordingWindowOps::ViewText() const {
    const Lock lock(m_mutex);
    // In this mode ShowResponseText leaves m_strView alone, so the view is rendered from the shown
    // text on demand, and is empty if none was shown. Typed text is in m_strView in both modes.
    if (m_bKeepingLatest && !m_bTyped) {
        return m_pShownText != nullptr ? Widen(m_pShownText->Text()) : std::u16string();
    }
    return m_strView;
}

bool RecordingWindowOps::SubmitEnabled() const {
    const Lock lock(m_mutex);
    return m_bSubmitEnabled;
}

bool RecordingWindowOps::WaitSignalled(const std::function<bool()>& pred,
                                       std::chrono::milliseconds timeout) {
    Lock lock(m_mutex);
    // The predicate runs under the lock, and its last value is the result at the timeout. The wait
    // releases only one level of the recursive mutex, so a caller that already holds it, such as
    // an observer, would keep other threads out for the whole wait.
    return m_changed.wait_for(lock, timeout, pred);
}

bool RecordingWindowOps::WaitForStatus(const TransferFact& fact,
                                       std::chrono::milliseconds timeout) {
    return WaitSignalled(
        [&] {
            // Searches the stored operations and not just the current status, so a fact reported
            // before the call, or already replaced by a later one, still counts.
            return std::any_of(m_ops.begin(), m_ops.end(), [&](const RecordedOp& op) {
                return op.kind == OpKind::kStatus && op.fact == fact;
            });
        },
        timeout);
}

bool RecordingWindowOps::WaitForOpCount(std::size_t count, std::chrono::milliseconds timeout) {
    // Uses the running total, which discarding does not lower.
    return WaitSignalled([&] { return m_nOpCount >= count; }, timeout);
}

std::string Utf8(std::u16string_view text) {
    return ToUtf8(text);
}

// Turns operations into short strings that tests can compare with the helpers below. The prefix
// appears only for operations without a run: a worker's response of length 66 is "view:66", while
// the window's own disabling is "window submit:off".
std::vector<std::string> Shape(const std::vector<RecordedOp>& ops) {
    std::vector<std::string> shape;
    for (const RecordedOp& op : ops) {
        std::string item = op.fromRun ? "" : "window ";
        switch (op.kind) {
            case OpKind::kStatus:
                item += "status:" + Describe(*op.fact);
                break;
            case OpKind::kResponse:
                item += "view:" + std::to_string(op.viewLength);
                break;
            case OpKind::kSubmit:
                item += op.enabled ? "submit:on" : "submit:off";
                break;
            case OpKind::kWindowThread:
                item += "end";
                break;
            case OpKind::kTls:
                // An emptied field gives just "tls:".
                item += "tls:" + (op.tls ? Describe(*op.tls) : std::string());
                break;
        }
        shape.push_back(item);
    }
    return shape;
}

std::vector<std::string> ShapeTail(const std::vector<RecordedOp>& ops, std::size_t count) {
    std::vector<std::string> shape = Shape(ops);
    // Asking for more than there is returns everything; with 5 entries and a count of 2, the first
    // 3 go.
    shape.erase(shape.begin(), shape.end() - static_cast<long>(std::min(count, shape.size())));
    return shape;
}

std::string Describe(const RecordedOp& op) {
    std::string origin = op.fromRun ? "worker " : "window ";
    switch (op.kind) {
        case OpKind::kStatus:
            return origin + "status " + Describe(*op.fact);
        case OpKind::kResponse: {
            // Cut before the conversion, so the limit counts UTF-16 units. The text is empty for
            // operations recorded while only the latest are kept, but the length is still right.
            std::string text = Utf8(op.text.substr(0, kDescribedTextLimit));
            // Line ends become "~" so that the description stays on one line.
            std::replace(text.begin(), text.end(), '\r', '~');
            std::replace(text.begin(), text.end(), '\n', '~');
            return origin + "response(" + std::to_string(op.viewLength) + ") \"" + text + "\"";
        }
        case OpKind::kSubmit:
            return origin + (op.enabled ? "enable Submit" : "disable Submit");
        case OpKind::kWindowThread:
            return origin + "run on window thread";
        case OpKind::kTls:
            return origin + "TLS field " + (op.tls ? Describe(*op.tls) : "emptied");
    }
    return origin + "?";
}

std::string Describe(const std::vector<RecordedOp>& ops) {
    std::string out;
    for (const RecordedOp& op : ops) {
        out += "  " + Describe(op) + "\n";
    }
    return out;
}

std::string LookedUpShape() {
    // Gives "window status:looked up": the prefix matches a lookup reported without a run.
    return "window " + StatusShape(LookedUp{true, ""});
}

// The form Shape gives a worker's status; a window's status needs "window " put in front.
std::string StatusShape(const TransferFact& fact) {
    return "status:" + Describe(fact);
}

std::string TlsShape(const TlsState& state) {
    return "tls:" + Describe(state);
}

std::string ViewShape(std::size_t bytes) {
    // Shape prints the length of the held text, so this matches a view that holds the complete
    // dump of `bytes` bytes.
    return "view:" + std::to_string(HexDumpRows(bytes) * kHexDumpRowLength);
}

std::string Receiving(std::int64_t total) {
    return StatusShape(BytesReceived{total});
}

std::string Done(std::int64_t total) {
    // Done(277) gives "status:done 277".
    return StatusShape(ReplyDone(total));
}

TransferFact ReplyDone(std::int64_t received, CaptureOutcome capture) {
    return RequestEnded{RequestEnd::kDone, received, capture};
}

TransferFact RequestStopped(std::int64_t received) {
    return RequestEnded{RequestEnd::kStopped, received, {}};
}

TransferFact ConnectFailed() {
    return RequestEnded{RequestEnd::kConnectFailed, 0, {}};
}

TransferFact SendFailed() {
    return RequestEnded{RequestEnd::kSendFailed, 0, {}};
}

std::string Describe(const TlsError& error) {
    std::string text = "reason " + std::to_string(static_cast<int>(error.reason));
    if (!error.words.empty()) {
        text += " (" + error.words + ")";
    }
    if (error.store.fault != TrustStoreFault::kNone) {
        // The path is named only along with a store fault.
        text += " store fault " + std::to_string(static_cast<int>(error.store.fault)) + " at " +
                error.store.path;
    }
    return text;
}

namespace {

std::string Describe(Phase phase) {
    switch (phase) {
        case Phase::kConnecting:
            return "connecting";
        case Phase::kTlsHandshaking:
            return "tls handshaking";
        case Phase::kTlsVerified:
            return "tls verified";
        case Phase::kTlsUnverified:
            return "tls unverified";
        case Phase::kRequestSent:
            return "request sent";
        case Phase::kDataSent:
            return "data sent";
        case Phase::kNewConnection:
            return "new connection";
        case Phase::kListenEnded:
            return "listen ended";
    }
    // A value without a case above still prints, as its number.
    return "phase " + std::to_string(static_cast<int>(phase));
}

std::string Describe(const LookedUp& lookedUp) {
    std::string text = lookedUp.bFound ? "looked up" : "lookup failed";
    if (!lookedUp.idnaName.empty()) {
        text += " (" + lookedUp.idnaName + ")";
    }
    return text;
}

std::string Describe(const HostFault& fault) {
    return "host fault " + std::to_string(static_cast<int>(fault.error));
}

std::string Describe(const EscapeFaultAt& fault) {
    return std::string(fault.which == EscapedText::kRequest ? "request" : "data") +
           " escape fault at " + std::to_string(fault.fault.line) + ":" +
           std::to_string(fault.fault.column) + " " + Utf8(fault.fault.sequence);
}

std::string Describe(const TlsFailed& failed) {
    return (failed.bVerification ? "tls verify failed: " : "tls failed: ") +
           test::Describe(failed.error);
}

std::string Describe(const BytesReceived& count) {
    return "received " + std::to_string(count.total);
}

std::string Describe(const PeerBytesReceived& count) {
    return "peer received " + std::to_string(count.connection) + " of " +
           std::to_string(count.total);
}

std::string Describe(const RequestEnded& ended) {
    // Indexed by the numeric value of RequestEnd, so the order must follow the enumerators, and a
    // new one needs an entry here.
    static constexpr const char* kHow[] = {"done", "out of memory", "stopped", "connect failed",
                                           "send failed"};
    std::string text = kHow[static_cast<int>(ended.how)];
    // The byte count is printed only for these ends; connect and send failures print their words
    // alone.
    if (ended.how == RequestEnd::kDone || ended.how == RequestEnd::kOutOfMemory ||
        ended.how == RequestEnd::kStopped) {
        text += " " + std::to_string(ended.received);
    }
    if (ended.capture.problem != CaptureProblem::kNone) {
        text += " (capture problem " + std::to_string(static_cast<int>(ended.capture.problem)) +
                ", error " + std::to_string(ended.capture.error) + ")";
    }
    return text;
}

std::string Describe(const Listening& listening) {
    return "listening on " + std::to_string(listening.port) + " for " +
           std::to_string(listening.waitSeconds) + " s";
}

std::string Describe(const ListenFailed&) {
    return "listen failed";
}

std::string Describe(const ConnectionEnded& ended) {
    return "connection out of memory " + std::to_string(ended.total);
}

std::string Describe(const PeerReplied& replied) {
    return replied.bSent ? "reply sent" : "reply failed";
}

}  // namespace

std::string Describe(const TransferFact& fact) {
    // Picks the overload for the fact's current alternative. An alternative without its own
    // overload above would convert back to TransferFact and call this function again without end,
    // so a new one needs its overload first.
    return std::visit([](const auto& f) { return Describe(f); }, fact);
}

std::string Describe(const TlsState& state) {
    // A verified connection that was cut short reads as the protocol followed by " verified, cut
    // short".
    return state.protocol + (state.bVerified ? " verified" : " unverified") +
           (state.bCutShort ? ", cut short" : "");
}

}  // namespace korvanel::test

namespace korvanel {

// GoogleTest finds PrintTo through the namespace of the printed type, so these overloads stand in
// korvanel and not in korvanel::test. Failed comparisons then show the same wording as the shapes.
void PrintTo(const TransferFact& fact, std::ostream* out) {
    *out << test::Describe(fact);
}

void PrintTo(const TlsState& state, std::ostream* out) {
    *out << test::Describe(state);
}

void PrintTo(const TlsError& error, std::ostream* out) {
    *out << test::Describe(error);
}

}  // namespace korvanel

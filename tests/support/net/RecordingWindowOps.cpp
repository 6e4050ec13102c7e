// SPDX-License-Identifier: MIT
#include "RecordingWindowOps.h"

#include <algorithm>

#include "AnsiText.h"
#include "HexDump.h"
#include "NetTestSupport.h"
#include "ResponseText.h"
#include "StatusTexts.h"
#include "WorkerLink.h"

namespace korvanel::test {

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// Long response texts are cut in descriptions, keeping the start.
constexpr std::size_t kDescribedTextLimit = 80;

}  // namespace

void RecordingWindowOps::Record(const WorkerLink* run, RecordedOp op,
                                const std::function<void(RecordedOp&)>& apply) {
    std::function<void(const RecordedOp&)> afterOp;
    {
        const Lock lock(m_mutex);
        if (run != nullptr && run->IsStopped()) {
            return;
        }
        op.fromRun = run != nullptr;
        op.at = std::chrono::steady_clock::now();
        apply(op);
        ++m_nOpCount;
        ++m_counts[static_cast<std::size_t>(op.kind)];
        // While following, the oldest operations go in batches, so that keeping the last ones
        // costs little per operation.
        if (m_bKeepingLatest && m_ops.size() >= 2 * m_nKeptOps + 1) {
            m_ops.erase(m_ops.begin(), m_ops.end() - static_cast<long>(m_nKeptOps));
        }
        m_ops.push_back(op);
        if (m_observer) {
            m_observer(m_ops.back());
        }
        afterOp = m_afterOp;
    }
    m_changed.notify_all();
    if (afterOp) {
        afterOp(op);
    }
}

void RecordingWindowOps::SetStatusText(const WorkerLink* run, std::u16string_view text) {
    RecordedOp op;
    op.kind = OpKind::kStatus;
    op.text = text;
    Record(run, op, [&](RecordedOp&) { m_strStatus = text; });
}

void RecordingWindowOps::ShowResponseText(const WorkerLink* run,
                                          const std::shared_ptr<const ResponseText>& text) {
    RecordedOp op;
    op.kind = OpKind::kResponse;
    op.responseText = text;
    if (!m_bKeepingLatest) {
        op.text = Widen(text->Text());
    }
    Record(run, op, [&](RecordedOp& shown) {
        shown.changes =
            text->ChangesSince(text == m_pShownText ? m_shownHeld : ResponseText::Held{});
        shown.viewLength = shown.changes.held.end - shown.changes.held.begin;
        m_pShownText = text;
        m_shownHeld = shown.changes.held;
        m_bTyped = false;
        if (!m_bKeepingLatest) {
            m_strView = shown.text;
        }
        m_nLargestView = std::max(m_nLargestView, shown.viewLength);
    });
}

void RecordingWindowOps::EnableSubmit(const WorkerLink* run, bool enable) {
    RecordedOp op;
    op.kind = OpKind::kSubmit;
    op.enabled = enable;
    Record(run, op, [&](RecordedOp&) { m_bSubmitEnabled = enable; });
}

void RecordingWindowOps::ShowTlsState(const WorkerLink* run, std::u16string_view text,
                                      bool bWarning) {
    RecordedOp op;
    op.kind = OpKind::kTls;
    op.text = text;
    op.enabled = bWarning;
    Record(run, op, [&](RecordedOp&) {
        m_strTls = text;
        m_bTlsWarning = bWarning;
    });
}

void RecordingWindowOps::RunOnWindowThread(const WorkerLink* run, const std::function<void()>& fn) {
    RecordedOp op;
    op.kind = OpKind::kWindowThread;
    Record(run, op, [&](RecordedOp&) { fn(); });
}

void RecordingWindowOps::KeepLatestOps(std::size_t keptOps) {
    const Lock lock(m_mutex);
    m_bKeepingLatest = true;
    m_nKeptOps = std::max<std::size_t>(keptOps, 1);
}

std::size_t RecordingWindowOps::CountOf(OpKind kind) const {
    const Lock lock(m_mutex);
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

std::vector<std::u16string> RecordingWindowOps::Statuses() const {
    const Lock lock(m_mutex);
    std::vector<std::u16string> statuses;
    for (const RecordedOp& op : m_ops) {
        if (op.kind == OpKind::kStatus) {
            statuses.push_back(op.text);
        }
    }
    return statuses;
}

std::u16string RecordingWindowOps::StatusText() const {
    const Lock lock(m_mutex);
    return m_strStatus;
}

std::u16string RecordingWindowOps::TlsText() const {
    const Lock lock(m_mutex);
    return m_strTls;
}

bool RecordingWindowOps::TlsWarning() const {
    const Lock lock(m_mutex);
    return m_bTlsWarning;
}

std::u16string RecordingWindowOps::ViewText() const {
    const Lock lock(m_mutex);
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
    return m_changed.wait_for(lock, timeout, pred);
}

bool RecordingWindowOps::WaitForStatus(std::u16string_view text,
                                       std::chrono::milliseconds timeout) {
    return WaitSignalled(
        [&] {
            return std::any_of(m_ops.begin(), m_ops.end(), [&](const RecordedOp& op) {
                return op.kind == OpKind::kStatus && op.text == text;
            });
        },
        timeout);
}

bool RecordingWindowOps::WaitForOpCount(std::size_t count, std::chrono::milliseconds timeout) {
    return WaitSignalled([&] { return m_nOpCount >= count; }, timeout);
}

std::string Utf8(std::u16string_view text) {
    return ToUtf8(text);
}

std::vector<std::string> Shape(const std::vector<RecordedOp>& ops) {
    std::vector<std::string> shape;
    for (const RecordedOp& op : ops) {
        std::string item = op.fromRun ? "" : "window ";
        switch (op.kind) {
            case OpKind::kStatus:
                item += "status:" + Utf8(op.text);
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
                item += (op.enabled ? "tls!:" : "tls:") + Utf8(op.text);
                break;
        }
        shape.push_back(item);
    }
    return shape;
}

std::vector<std::string> ShapeTail(const std::vector<RecordedOp>& ops, std::size_t count) {
    std::vector<std::string> shape = Shape(ops);
    shape.erase(shape.begin(), shape.end() - static_cast<long>(std::min(count, shape.size())));
    return shape;
}

std::string Describe(const RecordedOp& op) {
    std::string origin = op.fromRun ? "worker " : "window ";
    switch (op.kind) {
        case OpKind::kStatus:
            return origin + "status \"" + Utf8(op.text) + "\"";
        case OpKind::kResponse: {
            std::string text = Utf8(op.text.substr(0, kDescribedTextLimit));
            std::replace(text.begin(), text.end(), '\r', '~');
            std::replace(text.begin(), text.end(), '\n', '~');
            return origin + "response(" + std::to_string(op.viewLength) + ") \"" + text + "\"";
        }
        case OpKind::kSubmit:
            return origin + (op.enabled ? "enable Submit" : "disable Submit");
        case OpKind::kWindowThread:
            return origin + "run on window thread";
        case OpKind::kTls:
            return origin + "TLS field \"" + Utf8(op.text) + "\"" +
                   (op.enabled ? " (warning)" : "");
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
    return "window status:" + Utf8(kStatusLookupSucceeded);
}

std::string StatusShape(std::u16string_view text) {
    return "status:" + Utf8(text);
}

std::string ViewShape(std::size_t bytes) {
    return "view:" + std::to_string(HexDumpRows(bytes) * kHexDumpRowLength);
}

std::string Receiving(std::int64_t total) {
    return StatusShape(FormatStatus(kStatusReceiving, total));
}

std::string Done(std::int64_t total) {
    return StatusShape(FormatStatus(kStatusReceiveDone, total));
}

}  // namespace korvanel::test

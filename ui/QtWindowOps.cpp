// SPDX-License-Identifier: MIT
#include "QtWindowOps.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "HexDump.h"
#include "QtText.h"
#include "ResponseText.h"
#include "WorkerLink.h"

namespace {

// An operation that waits for the window thread. It lives on the stack of the thread that
// waits for it, which does not return before the operation has either run or been withdrawn.
struct PendingOp {
    const std::function<void()>* op;
    bool taken = false;  // the window thread has begun it
    bool done = false;
};

// The operations waiting for the window thread. They pass through this lock, not only
// through Qt's queued call, so that the hand-over of their data is plain to thread checkers.
std::mutex g_pendingMutex;
std::condition_variable g_pendingDone;
std::deque<PendingOp*> g_pending;

// On the window thread: runs every waiting operation, oldest first.
void RunPendingOps() {
    for (;;) {
        PendingOp* next = nullptr;
        {
            std::lock_guard lock(g_pendingMutex);
            if (g_pending.empty()) {
                return;
            }
            next = g_pending.front();
            g_pending.pop_front();
            next->taken = true;
        }
        (*next->op)();
        {
            std::lock_guard lock(g_pendingMutex);
            next->done = true;
        }
        g_pendingDone.notify_all();
    }
}

// Drops `dropRows` blocks from the view's front and adds `rows` at its end, leaving nothing
// to undo (as a replaced text does, and at no cost of undo records). The caret stays on the
// character it was on.
void AppendKeepingCaret(QPlainTextEdit& view, const QString& rows, int dropRows) {
    QTextDocument* document = view.document();
    const QTextCursor caret = view.textCursor();
    const int anchor = caret.anchor();
    const int position = caret.position();
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    int removed = 0;
    if (dropRows > 0) {
        QTextCursor front(document);
        front.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropRows);
        removed = front.selectionEnd();
        front.removeSelectedText();
    }
    if (!rows.isEmpty()) {
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText(rows);
    }
    document->setUndoRedoEnabled(undo);
    if (removed > 0 || view.textCursor().anchor() != anchor ||
        view.textCursor().position() != position) {
        QTextCursor restored(document);
        restored.setPosition(std::max(anchor - removed, 0));
        restored.setPosition(std::max(position - removed, 0), QTextCursor::KeepAnchor);
        view.setTextCursor(restored);
    }
}

void ScrollToLastLine(QPlainTextEdit& view) {
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace

QtWindowOps::QtWindowOps(QWidget* window, QStatusBar* statusBar, QPlainTextEdit* responseView,
                         QAbstractButton* submitButton)
    : m_windowThread(std::this_thread::get_id()),
      m_window(window),
      m_statusBar(statusBar),
      m_responseView(responseView),
      m_submitButton(submitButton),
      m_shown(std::make_shared<ShownText>()) {
    if (responseView != nullptr) {
        // Any change that this object did not make (the user types into the view) means the
        // view no longer holds the text shown last, so the next text replaces it whole.
        QObject::connect(responseView->document(), &QTextDocument::contentsChange, responseView,
                         [shown = m_shown](int, int, int) {
                             if (!shown->updating) {
                                 shown->valid = false;
                             }
                         });
    }
}

QtWindowOps::~QtWindowOps() = default;

void QtWindowOps::OnWindowThread(const korvanel::WorkerLink* run, const std::function<void()>& op) {
    const std::function<void()> guarded = [&] {
        if (run == nullptr || !run->IsStopped()) {
            op();
        }
    };
    if (std::this_thread::get_id() == m_windowThread) {
        guarded();
        return;
    }
    if (run != nullptr && run->IsStopped()) {
        return;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    PendingOp pending{&guarded};
    {
        std::lock_guard lock(g_pendingMutex);
        g_pending.push_back(&pending);
    }
    // Returns once the call has run on the window thread, or when the application drops it.
    QMetaObject::invokeMethod(
        app, [] { RunPendingOps(); }, Qt::BlockingQueuedConnection);
    std::unique_lock lock(g_pendingMutex);
    if (!pending.taken) {
        g_pending.erase(std::find(g_pending.begin(), g_pending.end(), &pending));
        return;
    }
    g_pendingDone.wait(lock, [&] { return pending.done; });
}

void QtWindowOps::SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text) {
    const bool fromWorker = std::this_thread::get_id() != m_windowThread;
    OnWindowThread(run, [&] {
        if (!m_statusBar) {
            return;
        }
        if (fromWorker && m_responseView) {
            // Shown with the frame, after the rows that came before it.
            m_shown->pendingStatus = ToQString(text);
            m_shown->hasPendingStatus = true;
            ScheduleFrame();
            return;
        }
        Flush();
        m_statusBar->showMessage(ToQString(text));
    });
}

void QtWindowOps::ShowResponseText(const korvanel::WorkerLink* run,
                                   const korvanel::ResponseText& text) {
    const bool fromWorker = std::this_thread::get_id() != m_windowThread;
    OnWindowThread(run, [&] {
        if (m_responseView) {
            ShowOnView(*m_responseView, text, fromWorker);
        }
    });
}

void QtWindowOps::EnableSubmit(const korvanel::WorkerLink* run, bool enable) {
    OnWindowThread(run, [&] {
        Flush();
        if (m_submitButton) {
            m_submitButton->setEnabled(enable);
        }
    });
}

void QtWindowOps::RunOnWindowThread(const korvanel::WorkerLink* run,
                                    const std::function<void()>& fn) {
    OnWindowThread(run, [&] {
        Flush();
        if (m_window) {
            fn();
        }
    });
}

void QtWindowOps::ScheduleFrame() {
    if (m_shown->frameScheduled || !m_responseView) {
        return;
    }
    m_shown->frameScheduled = true;
    // The view is the timer's context: no frame comes once it is gone.
    QTimer::singleShot(kFrameMs, m_responseView.data(),
                       [shown = m_shown, view = m_responseView, statusBar = m_statusBar] {
                           FlushFrame(*shown, view.data(), statusBar.data());
                       });
}

void QtWindowOps::Flush() {
    FlushFrame(*m_shown, m_responseView.data(), m_statusBar.data());
}

void QtWindowOps::FlushFrame(ShownText& shown, QPlainTextEdit* view, QStatusBar* statusBar) {
    shown.frameScheduled = false;
    if (view != nullptr && !shown.pendingRows.isEmpty()) {
        shown.updating = true;
        AppendKeepingCaret(*view, shown.pendingRows, 0);
        shown.updating = false;
        ScrollToLastLine(*view);
    }
    shown.pendingRows.clear();
    if (statusBar != nullptr && shown.hasPendingStatus) {
        statusBar->showMessage(shown.pendingStatus);
    }
    shown.hasPendingStatus = false;
    shown.pendingStatus.clear();
}

void QtWindowOps::ShowOnView(QPlainTextEdit& view, const korvanel::ResponseText& text,
                             bool fromWorker) {
    ShownText& shown = *m_shown;
    const std::uint64_t added = text.Appended() - shown.appended;
    const std::uint64_t dropped = text.Dropped() - shown.dropped;
    // Dropped rows leave as whole blocks; a text that ends inside a CR LF pair would split the
    // pair into two line breaks when extended. Anything else is replaced whole.
    const bool follows = shown.valid && text.Id() == shown.textId &&
                         text.Appended() >= shown.appended && text.Dropped() >= shown.dropped &&
                         dropped % korvanel::kHexDumpRowLength == 0 && added <= text.Size() &&
                         !(shown.endsInCr && added > 0);
    // Only the characters that the view does not hold yet are written out.
    const std::uint64_t from = follows ? text.Appended() - added : text.Dropped();
    const std::string fresh = text.TextSince(from);
    const QString freshText =
        QString::fromLatin1(fresh.data(), static_cast<qsizetype>(fresh.size()));
    if (!fresh.empty()) {
        shown.endsInCr = fresh.back() == '\r';
    } else if (!follows) {
        shown.endsInCr = false;
    }
    shown.textId = text.Id();
    shown.appended = text.Appended();
    shown.dropped = text.Dropped();
    shown.valid = true;
    if (follows && dropped == 0 && fromWorker) {
        // The usual case while a reply arrives: more rows, shown with the next frame, or at
        // once when they would take the view too long to lay out in one go. The worker waits
        // for that, so that rows never pile up faster than the view takes them.
        shown.pendingRows += freshText;
        if (shown.pendingRows.size() >= kMaxPendingChars) {
            Flush();
        } else {
            ScheduleFrame();
        }
        return;
    }
    Flush();
    shown.updating = true;
    if (!follows) {
        // The document takes CR LF as one paragraph break.
        view.setPlainText(freshText);
    } else if (added > 0 || dropped > 0) {
        AppendKeepingCaret(view, freshText,
                           static_cast<int>(dropped / korvanel::kHexDumpRowLength));
    }
    shown.updating = false;
    ScrollToLastLine(view);
}

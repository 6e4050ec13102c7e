#include "QtWindowOps.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "QtText.h"
#include "HexDump.h"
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
    OnWindowThread(run, [&] {
        if (m_statusBar) {
            m_statusBar->showMessage(ToQString(text));
        }
    });
}

void QtWindowOps::ShowResponseText(const korvanel::WorkerLink* run,
                                   const korvanel::ResponseText& text) {
    OnWindowThread(run, [&] {
        if (m_responseView) {
            ShowOnView(*m_responseView, text);
        }
    });
}

void QtWindowOps::EnableSubmit(const korvanel::WorkerLink* run, bool enable) {
    OnWindowThread(run, [&] {
        if (m_submitButton) {
            m_submitButton->setEnabled(enable);
        }
    });
}

void QtWindowOps::RunOnWindowThread(const korvanel::WorkerLink* run,
                                    const std::function<void()>& fn) {
    OnWindowThread(run, [&] {
        if (m_window) {
            fn();
        }
    });
}

void QtWindowOps::ShowOnView(QPlainTextEdit& view, const korvanel::ResponseText& text) {
    ShownText& shown = *m_shown;
    const std::string_view all = text.Text();
    const std::uint64_t added = text.Appended() - shown.appended;
    const std::uint64_t dropped = text.Dropped() - shown.dropped;
    // Dropped rows leave as whole blocks; a text that ends inside a CR LF pair would split the
    // pair into two line breaks when extended. Anything else is replaced whole.
    const bool follows = shown.valid && text.Id() == shown.textId &&
                         text.Appended() >= shown.appended && text.Dropped() >= shown.dropped &&
                         dropped % korvanel::kHexDumpRowLength == 0 && added <= all.size() &&
                         !(shown.endsInCr && added > 0);
    shown.updating = true;
    QTextDocument* document = view.document();
    if (!follows) {
        // The document takes CR LF as one paragraph break.
        view.setPlainText(QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size())));
    } else if (added > 0 || dropped > 0) {
        const QTextCursor caret = view.textCursor();
        const int anchor = caret.anchor();
        const int position = caret.position();
        // Like a replaced text, the changed one leaves nothing to undo (and costs no undo
        // record).
        const bool undo = document->isUndoRedoEnabled();
        document->setUndoRedoEnabled(false);
        int removed = 0;
        if (dropped > 0) {
            QTextCursor front(document);
            front.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor,
                               static_cast<int>(dropped / korvanel::kHexDumpRowLength));
            removed = front.selectionEnd();
            front.removeSelectedText();
        }
        if (added > 0) {
            const std::string_view fresh = all.substr(all.size() - added);
            QTextCursor end(document);
            end.movePosition(QTextCursor::End);
            end.insertText(
                QString::fromLatin1(fresh.data(), static_cast<qsizetype>(fresh.size())));
        }
        document->setUndoRedoEnabled(undo);
        // The caret stays on the character it was on: moved back by what left the front, and
        // kept where it was when the new text went in after it.
        if (removed > 0 || view.textCursor().anchor() != anchor ||
            view.textCursor().position() != position) {
            QTextCursor restored(document);
            restored.setPosition(std::max(anchor - removed, 0));
            restored.setPosition(std::max(position - removed, 0), QTextCursor::KeepAnchor);
            view.setTextCursor(restored);
        }
    }
    shown.textId = text.Id();
    shown.appended = text.Appended();
    shown.dropped = text.Dropped();
    shown.endsInCr = !all.empty() && all.back() == '\r';
    shown.updating = false;
    shown.valid = true;
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
}

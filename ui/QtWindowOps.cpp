// SPDX-License-Identifier: MIT
#include "QtWindowOps.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPalette>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "QtText.h"
#include "ResponseText.h"
#include "ResponseView.h"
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
// What workers ask of the window thread without waiting for it (starting a frame's timer),
// handed over under the same lock.
std::deque<std::function<void()>> g_posted;

// On the window thread: runs every posted operation, oldest first.
void RunPostedOps() {
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(g_pendingMutex);
        posted.swap(g_posted);
    }
    for (const std::function<void()>& op : posted) {
        op();
    }
}

// Runs `op` on the window thread later; returns at once.
void PostToWindowThread(QCoreApplication& app, std::function<void()> op) {
    // The queued call is made under the lock too: what it allocates here and the window
    // thread frees is then ordered by the lock that the window thread takes first.
    std::lock_guard lock(g_pendingMutex);
    g_posted.push_back(std::move(op));
    QMetaObject::invokeMethod(
        &app, [] { RunPostedOps(); }, Qt::QueuedConnection);
}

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

// Shows `text` as the status bar's message. Qt tells assistive technology of each change of
// the message (the bar's accessible name) and of none when the text is the one shown, so a
// status text that repeats the message (`bTellRepeat`) clears it first to be told again.
void ShowStatusMessage(QStatusBar& statusBar, const QString& text, bool bTellRepeat) {
    if (bTellRepeat && !text.isEmpty() && statusBar.currentMessage() == text) {
        statusBar.clearMessage();
    }
    statusBar.showMessage(text);
}

}  // namespace

// What workers left for the next frame, in order: steps of a response text to show, as far as
// it had grown then, and a status text or a count after it. A status text closes its step; rows
// and counts that come after it start the next one, and within a step the latest of each
// counts. Workers write it under its lock; the window thread takes it out when the frame comes.
struct QtWindowOps::Frame {
    struct Step {
        std::shared_ptr<const korvanel::ResponseText> text;
        std::uint64_t textEnd = 0;  // where the text ended when it was left
        bool hasText = false;
        QString status;
        bool hasStatus = false;
        bool bCount = false;  // the status is a count, which a later one may replace
    };

    std::mutex mutex;
    std::vector<Step> steps;
    std::size_t nStatus = 0;  // status texts (not counts) in `steps`
    bool scheduled = false;
    // Set on the window thread only.
    QPointer<ResponseView> view;
    QPointer<QStatusBar> statusBar;

    // Under the lock: the step that takes the next rows or status.
    Step& Open() {
        if (steps.empty() || (steps.back().hasStatus && !steps.back().bCount)) {
            steps.emplace_back();
        }
        return steps.back();
    }

    // On the window thread: shows what waits, step by step, each step's rows before its status.
    void Apply() {
        std::vector<Step> waiting;
        {
            std::lock_guard lock(mutex);
            waiting.swap(steps);
            nStatus = 0;
            scheduled = false;
        }
        for (Step& step : waiting) {
            if (step.hasText && view) {
                view->ShowText(std::move(step.text), step.textEnd);
            }
            if (step.hasStatus && statusBar) {
                ShowStatusMessage(*statusBar, step.status, !step.bCount);
            }
        }
    }
};

QtWindowOps::QtWindowOps(QWidget* window, QStatusBar* statusBar, ResponseView* responseView,
                         QAbstractButton* submitButton, QLabel* tlsField)
    : m_windowThread(std::this_thread::get_id()),
      m_window(window),
      m_statusBar(statusBar),
      m_responseView(responseView),
      m_submitButton(submitButton),
      m_tlsField(tlsField),
      m_frame(std::make_shared<Frame>()) {
    m_frame->view = responseView;
    m_frame->statusBar = statusBar;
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

void QtWindowOps::LeaveForFrame(const korvanel::WorkerLink* run,
                                const std::function<void(Frame&)>& update) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    bool schedule = false;
    const auto leave = [&] {
        std::lock_guard lock(m_frame->mutex);
        update(*m_frame);
        schedule = !std::exchange(m_frame->scheduled, true);
    };
    // Under the run's lock: a run stopped before this leaves nothing; one stopped after it
    // finds it applied by the window's next operation at the latest.
    if (run != nullptr ? !run->Run(leave) : (leave(), false)) {
        return;
    }
    if (schedule) {
        PostToWindowThread(*app, [frame = m_frame] {
            // The view is the timer's context: no frame comes once it is gone.
            if (frame->view) {
                QTimer::singleShot(kFrameMs, frame->view.data(), [frame] { frame->Apply(); });
            } else {
                std::lock_guard lock(frame->mutex);
                frame->scheduled = false;
            }
        });
    }
}

void QtWindowOps::Flush() {
    m_frame->Apply();
}

void QtWindowOps::ShowStatus(const korvanel::WorkerLink* run, std::u16string_view text,
                             bool bCount) {
    if (std::this_thread::get_id() != m_windowThread) {
        bool left = false;
        LeaveForFrame(run, [&](Frame& frame) {
            if (!bCount && frame.nStatus >= kMaxWaitingStatus) {
                return;
            }
            Frame::Step& step = frame.Open();
            if (!bCount) {
                ++frame.nStatus;
            }
            step.status = ToQString(text);
            step.hasStatus = true;
            step.bCount = bCount;
            left = true;
        });
        if (left) {
            return;
        }
    }
    // On the window thread, or a worker whose status texts would pile up: shown now, after
    // everything that waits.
    OnWindowThread(run, [&] {
        Flush();
        if (m_statusBar) {
            ShowStatusMessage(*m_statusBar, ToQString(text), !bCount);
        }
    });
}

void QtWindowOps::SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text) {
    ShowStatus(run, text, false);
}

void QtWindowOps::SetCountText(const korvanel::WorkerLink* run, std::u16string_view text) {
    ShowStatus(run, text, true);
}

void QtWindowOps::ShowResponseText(const korvanel::WorkerLink* run,
                                   const std::shared_ptr<const korvanel::ResponseText>& text) {
    if (std::this_thread::get_id() != m_windowThread) {
        LeaveForFrame(run, [&](Frame& frame) {
            Frame::Step& step = frame.Open();
            step.text = text;
            step.textEnd = text != nullptr ? text->Appended() : 0;
            step.hasText = true;
        });
        return;
    }
    OnWindowThread(run, [&] {
        Flush();
        if (m_responseView) {
            m_responseView->ShowText(text);
        }
    });
}

void QtWindowOps::ShowTlsState(const korvanel::WorkerLink* run, std::u16string_view text,
                               bool bWarning) {
    OnWindowThread(run, [&] {
        Flush();
        if (!m_tlsField) {
            return;
        }
        // A warning is black on amber whatever the desktop's colours, so that it stays
        // readable under a dark scheme too; otherwise the field takes the status bar's.
        QPalette palette = m_tlsField->parentWidget() != nullptr
                               ? m_tlsField->parentWidget()->palette()
                               : m_tlsField->palette();
        if (bWarning) {
            palette.setColor(QPalette::WindowText, QColor(0, 0, 0));
            palette.setColor(QPalette::Window, QColor(0xFF, 0xD5, 0x4F));
        }
        m_tlsField->setPalette(palette);
        m_tlsField->setAutoFillBackground(bWarning);
        m_tlsField->setText(ToQString(text));
        m_tlsField->setVisible(!text.empty());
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

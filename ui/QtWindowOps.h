// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "HexDump.h"
#include "WindowOps.h"

class QAbstractButton;
class QPlainTextEdit;
class QStatusBar;
class QWidget;

// The window operations on Qt widgets. A call from another thread is carried to the window
// thread (the thread that made this object) and returns when it has run there; a call on the
// window thread runs at once. An operation does nothing for a stopped run, and nothing on a
// widget that is gone. Held by std::shared_ptr: workers keep it after the dialog has gone.
class QtWindowOps final : public korvanel::WindowOps {
public:
    // A worker's view and status updates are applied at most this often.
    static constexpr int kFrameMs = 16;
    // Rows waiting for the frame are shown as soon as there are this many characters of them
    // (2048 rows, a few milliseconds of the view's work), so that no frame stalls the window.
    static constexpr qsizetype kMaxPendingChars =
        2048 * static_cast<qsizetype>(korvanel::kHexDumpRowLength);

    // `window` is the dialog: RunOnWindowThread does nothing once it is gone.
    QtWindowOps(QWidget* window, QStatusBar* statusBar, QPlainTextEdit* responseView,
                QAbstractButton* submitButton);
    ~QtWindowOps() override;
    QtWindowOps(const QtWindowOps&) = delete;
    QtWindowOps& operator=(const QtWindowOps&) = delete;

    void SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text) override;
    // Follows the text shown last when it is the same text, grown or with rows dropped at its
    // front, and the view has not been edited since: only the new rows go in and the dropped
    // ones go out. Otherwise replaces the view's whole text. Then shows the last line without
    // moving the caret.
    void ShowResponseText(const korvanel::WorkerLink* run,
                          const korvanel::ResponseText& text) override;
    void EnableSubmit(const korvanel::WorkerLink* run, bool enable) override;
    void RunOnWindowThread(const korvanel::WorkerLink* run,
                           const std::function<void()>& fn) override;

private:
    // What the view shows as given by this object, while nothing else has changed it.
    struct ShownText {
        std::uint64_t textId = 0;    // the text shown last
        std::uint64_t appended = 0;  // its counts when it was shown
        std::uint64_t dropped = 0;
        bool endsInCr = false;  // its last character was a CR
        bool valid = false;     // the view holds exactly that text
        bool updating = false;  // this object is changing the view right now
        // A worker's updates of the view and the status bar wait here for the next display
        // frame, so that the widgets lay out and paint once per frame, not once per chunk.
        QString pendingRows;  // rows to add at the view's end
        QString pendingStatus;
        bool hasPendingStatus = false;
        bool frameScheduled = false;
    };

    // Runs `op` on the window thread unless `run` has been stopped by then.
    void OnWindowThread(const korvanel::WorkerLink* run, const std::function<void()>& op);
    // Shows `text` in the view; a worker's plain growth of the text waits for the frame.
    void ShowOnView(QPlainTextEdit& view, const korvanel::ResponseText& text, bool fromWorker);
    // Applies what waits for the frame now, before anything else changes the window.
    void Flush();
    void ScheduleFrame();
    static void FlushFrame(ShownText& shown, QPlainTextEdit* view, QStatusBar* statusBar);

    const std::thread::id m_windowThread;
    QPointer<QWidget> m_window;
    QPointer<QStatusBar> m_statusBar;
    QPointer<QPlainTextEdit> m_responseView;
    QPointer<QAbstractButton> m_submitButton;
    std::shared_ptr<ShownText> m_shown;
};

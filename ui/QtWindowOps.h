// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include "StatusField.h"
#include "WindowHandOff.h"
#include "WindowOps.h"

class QAbstractButton;
class QStatusBar;
class QWidget;
class ResponseView;

// How workers reach the window, and the locks of that hand-over: docs/architecture.md.
//
// The window operations on Qt widgets (the hand-over itself: WindowHandOff). A call from
// another thread is an operation that waits: it is carried to the window thread (the thread
// that made this object) and returns when it has run there; a call on the window thread runs at
// once. The exceptions are a worker's facts (worded by StatusWording's FactText into status texts
// and counts), its TLS field states and its response texts, operations left for the next frame: the
// worker leaves them for the next display frame and goes on at once, so that the window lays out
// and paints once per frame however fast the bytes come. The frame shows every status text in
// order, each after the rows that came before it, and of the counts and rows between two status
// texts the latest; whatever the window does next applies them first. Each status text is a change
// of the status bar's message, which Qt tells assistive technology as a change of the bar's
// accessible name; a status text equal to the message shown is told again. An operation does
// nothing for a stopped run, and nothing on a widget that is gone. Held by std::shared_ptr: workers
// keep it after the dialog has gone.
class QtWindowOps final : public korvanel::WindowOps {
public:
    // A worker's view and status updates are applied at most this often.
    static constexpr int kFrameMs = WindowHandOff::kFrameMs;
    // At most this many status texts of workers wait for a frame: a worker that has more to
    // show waits for the window thread, as its other operations do.
    static constexpr std::size_t kMaxWaitingStatus = 64;

    // `window` is the dialog: RunOnWindowThread does nothing once it is gone. `tlsField`, a
    // permanent part of the status bar, shows the TLS state; without it that is not shown.
    QtWindowOps(QWidget* window, QStatusBar* statusBar, ResponseView* responseView,
                QAbstractButton* submitButton, StatusField* tlsField = nullptr);
    ~QtWindowOps() override;
    QtWindowOps(const QtWindowOps&) = delete;
    QtWindowOps& operator=(const QtWindowOps&) = delete;

    // Shows the words for `fact` as SetStatusText does, or as SetCountText for a count.
    void Report(const korvanel::WorkerLink* run, const korvanel::TransferFact& fact) override;
    // Replaces the status bar's whole text; each such text is shown, however soon the next one
    // comes. The dialog's own texts come this way, and the words of every fact but a count.
    void SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text);
    // Replaces the status bar's whole text with a count that only updates the one before it: a
    // later text of the same frame may take its place unseen.
    void SetCountText(const korvanel::WorkerLink* run, std::u16string_view text);
    // Hands the text to the view, which reads it as it paints, and shows its last line.
    void ShowResponseText(const korvanel::WorkerLink* run,
                          const std::shared_ptr<const korvanel::ResponseText>& text) override;
    // Shows the state's words in the TLS field (TlsStateText), black on amber when the
    // certificate was not checked or the connection was cut short; no state empties it.
    void ShowTlsState(const korvanel::WorkerLink* run,
                      const std::optional<korvanel::TlsState>& state) override;
    void EnableSubmit(const korvanel::WorkerLink* run, bool enable) override;
    void RunOnWindowThread(const korvanel::WorkerLink* run,
                           const std::function<void()>& fn) override;

private:
    // Runs `op` on the window thread unless `run` has been stopped by then: at once on the
    // window thread, otherwise as an operation that waits.
    void OnWindowThread(const korvanel::WorkerLink* run, const std::function<void()>& op);
    // Applies what waits for the frame now, before anything else changes the window.
    void Flush();
    // A status text (`bCount` false) or a count: left for the frame by a worker, otherwise
    // shown at once after what waits.
    void ShowStatus(const korvanel::WorkerLink* run, std::u16string_view text, bool bCount);

    const std::thread::id m_windowThread;
    QPointer<QWidget> m_window;
    QPointer<QStatusBar> m_statusBar;
    QPointer<ResponseView> m_responseView;
    QPointer<QAbstractButton> m_submitButton;
    QPointer<StatusField> m_tlsField;
    std::shared_ptr<WindowHandOff> m_handOff;
};

#pragma once

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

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
    // `window` is the dialog: RunOnWindowThread does nothing once it is gone.
    QtWindowOps(QWidget* window, QStatusBar* statusBar, QPlainTextEdit* responseView,
                QAbstractButton* submitButton);
    ~QtWindowOps() override;
    QtWindowOps(const QtWindowOps&) = delete;
    QtWindowOps& operator=(const QtWindowOps&) = delete;

    void SetStatusText(const korvanel::WorkerLink* run, std::u16string_view text) override;
    // Appends only what is new when `text` extends the text shown last and the view has not
    // been edited since; otherwise replaces the view's whole text. Then shows the last line
    // without moving the caret.
    void ShowResponseText(const korvanel::WorkerLink* run, std::u16string_view text) override;
    void EnableSubmit(const korvanel::WorkerLink* run, bool enable) override;
    void RunOnWindowThread(const korvanel::WorkerLink* run,
                           const std::function<void()>& fn) override;

private:
    // What the view shows as given by this object, while nothing else has changed it.
    struct ShownText {
        std::u16string text;
        bool valid = false;     // the view holds exactly `text`
        bool updating = false;  // this object is changing the view right now
    };

    // Runs `op` on the window thread unless `run` has been stopped by then.
    void OnWindowThread(const korvanel::WorkerLink* run, const std::function<void()>& op);
    void ShowOnView(QPlainTextEdit& view, std::u16string_view text);

    const std::thread::id m_windowThread;
    QPointer<QWidget> m_window;
    QPointer<QStatusBar> m_statusBar;
    QPointer<QPlainTextEdit> m_responseView;
    QPointer<QAbstractButton> m_submitButton;
    std::shared_ptr<ShownText> m_shown;
};

// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "TransferFacts.h"

class QCoreApplication;

namespace korvanel {
class ResponseText;
class WorkerLink;
}  // namespace korvanel

// What workers leave for the next display frame, in order: steps of a response text to show,
// as far as it had grown then, a state for the TLS field, and a status text or a count after
// them. A status text closes its step; what comes after it starts the next one, and within a
// step the latest of each counts.
struct WindowFrame {
    struct Step {
        std::shared_ptr<const korvanel::ResponseText> text;
        std::uint64_t textEnd = 0;  // where the text ended when it was left
        bool hasText = false;
        QString status;
        bool hasStatus = false;
        bool bCount = false;  // the status is a count, which a later one may replace
        std::optional<korvanel::TlsState> tls;  // the TLS field's state (none: emptied)
        bool hasTls = false;
    };

    std::vector<Step> steps;
    std::size_t nStatus = 0;  // status texts (not counts) in `steps`

    // The step that takes the next rows or status.
    Step& Open();
};

// How other threads hand work to the window thread, in one of two ways: an operation that
// waits (the caller returns once the window thread has run it) and an update left for the next
// display frame (the caller goes on at once; the window thread applies the frame's steps
// kFrameMs later, in order).
//
// Every hand-over passes through a lock of this class as well as through Qt's queued call, and
// the queued call itself carries no data. Qt orders the two threads through its event queue, but
// Debian's Qt is not built with ThreadSanitizer, so a thread checker cannot see that order and
// would report whatever crosses it as a race; what crosses under our own lock is ordered where
// the checker sees it.
//
// Locks (docs/architecture.md): the frame's lock is taken inside the run's link lock, never the
// other way round, so that a run stopped before the hand-over leaves nothing; the queue's lock
// is taken alone. Neither is held while an operation runs or while a thread waits.
//
// Made on the window thread and held by std::shared_ptr: a frame that is due keeps it.
class WindowHandOff : public std::enable_shared_from_this<WindowHandOff> {
public:
    // A frame is applied at most this often.
    static constexpr int kFrameMs = 16;

    // `showStep` shows one step of a frame on the window thread. The frame's timer runs in
    // `frameContext`: no frame comes once it is gone.
    WindowHandOff(QObject* frameContext, std::function<void(WindowFrame::Step&)> showStep);
    WindowHandOff(const WindowHandOff&) = delete;
    WindowHandOff& operator=(const WindowHandOff&) = delete;

    // From another thread: runs `op` on the window thread and returns once it has run there.
    // Returns without running it when there is no application or it drops the call.
    static void RunAndWait(const std::function<void()>& op);

    // From another thread: lets `update` change the frame under the frame's lock and makes sure
    // that the frame comes, unless `run` (when given) has been stopped, which is decided under
    // its link lock, or there is no application.
    void LeaveForFrame(const korvanel::WorkerLink* run,
                       const std::function<void(WindowFrame&)>& update);

    // On the window thread: shows what waits for the frame now, step by step.
    void ApplyFrame();

private:
    // An operation waiting for the window thread. It lives on the stack of the thread that
    // waits for it, which does not return before the operation has either run or been
    // withdrawn.
    struct Waiting {
        const std::function<void()>* op;
        bool taken = false;  // the window thread has begun it
        bool done = false;
    };

    // Runs `op` on the window thread later; returns at once.
    static void Post(QCoreApplication& app, std::function<void()> op);
    // On the window thread: runs every waiting operation, oldest first.
    static void RunWaiting();
    // On the window thread: runs every posted operation, oldest first.
    static void RunPosted();

    // The operations that wait and those posted, of every hand-off (there is one window
    // thread), handed over under s_queueMutex.
    static std::mutex s_queueMutex;
    static std::condition_variable s_done;
    static std::deque<Waiting*> s_waiting;
    static std::deque<std::function<void()>> s_posted;

    // What waits for the frame, and whether the frame is due.
    std::mutex m_frameMutex;
    WindowFrame m_frame;
    bool m_bScheduled = false;

    // Used on the window thread only.
    QPointer<QObject> m_frameContext;
    std::function<void(WindowFrame::Step&)> m_showStep;
};

// SPDX-License-Identifier: MIT
#include "WindowHandOff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "WorkerLink.h"

std::mutex WindowHandOff::s_queueMutex;
std::condition_variable WindowHandOff::s_done;
std::deque<WindowHandOff::Waiting*> WindowHandOff::s_waiting;
std::deque<std::function<void()>> WindowHandOff::s_posted;

WindowFrame::Step& WindowFrame::Open() {
    if (steps.empty() || (steps.back().hasStatus && !steps.back().bCount)) {
        steps.emplace_back();
    }
    return steps.back();
}

WindowHandOff::WindowHandOff(QObject* frameContext,
                             std::function<void(WindowFrame::Step&)> showStep)
    : m_frameContext(frameContext), m_showStep(std::move(showStep)) {}

void WindowHandOff::RunAndWait(const std::function<void()>& op) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    Waiting waiting{&op};
    {
        std::lock_guard lock(s_queueMutex);
        s_waiting.push_back(&waiting);
    }
    // Returns once the call has run on the window thread, or when the application drops it.
    QMetaObject::invokeMethod(
        app, [] { RunWaiting(); }, Qt::BlockingQueuedConnection);
    std::unique_lock lock(s_queueMutex);
    if (!waiting.taken) {
        s_waiting.erase(std::find(s_waiting.begin(), s_waiting.end(), &waiting));
        return;
    }
    s_done.wait(lock, [&] { return waiting.done; });
}

void WindowHandOff::RunWaiting() {
    for (;;) {
        Waiting* next = nullptr;
        {
            std::lock_guard lock(s_queueMutex);
            if (s_waiting.empty()) {
                return;
            }
            next = s_waiting.front();
            s_waiting.pop_front();
            next->taken = true;
        }
        (*next->op)();
        {
            std::lock_guard lock(s_queueMutex);
            next->done = true;
        }
        s_done.notify_all();
    }
}

void WindowHandOff::Post(QCoreApplication& app, std::function<void()> op) {
    // The queued call is made under the lock too: what it allocates here and the window
    // thread frees is then ordered by the lock that the window thread takes first.
    std::lock_guard lock(s_queueMutex);
    s_posted.push_back(std::move(op));
    QMetaObject::invokeMethod(
        &app, [] { RunPosted(); }, Qt::QueuedConnection);
}

void WindowHandOff::RunPosted() {
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard lock(s_queueMutex);
        posted.swap(s_posted);
    }
    for (const std::function<void()>& op : posted) {
        op();
    }
}

void WindowHandOff::LeaveForFrame(const korvanel::WorkerLink* run,
                                  const std::function<void(WindowFrame&)>& update) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    bool schedule = false;
    const auto leave = [&] {
        std::lock_guard lock(m_frameMutex);
        update(m_frame);
        schedule = !std::exchange(m_bScheduled, true);
    };
    // Under the run's lock: a run stopped before this leaves nothing; one stopped after it
    // finds it applied by the window's next operation at the latest.
    if (run != nullptr ? !run->Run(leave) : (leave(), false)) {
        return;
    }
    if (schedule) {
        Post(*app, [self = shared_from_this()] {
            // The frame's context is the timer's: no frame comes once it is gone.
            if (self->m_frameContext) {
                QTimer::singleShot(kFrameMs, self->m_frameContext.data(),
                                   [self] { self->ApplyFrame(); });
            } else {
                std::lock_guard lock(self->m_frameMutex);
                self->m_bScheduled = false;
            }
        });
    }
}

void WindowHandOff::ApplyFrame() {
    std::vector<WindowFrame::Step> waiting;
    {
        std::lock_guard lock(m_frameMutex);
        waiting.swap(m_frame.steps);
        m_frame.nStatus = 0;
        m_bScheduled = false;
    }
    for (WindowFrame::Step& step : waiting) {
        m_showStep(step);
    }
}

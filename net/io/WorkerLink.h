// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <mutex>

namespace korvanel {

// The tie between the window thread and one run of a worker. The window thread ends the
// run with Stop(); from then on the worker makes no socket call and no window operation.
// Every socket call of the worker runs under the link's lock through RunUnlessStopped(), and
// every wait watches the link's wake-up descriptor, so Stop() takes effect at once without
// killing a thread and without a descriptor being used after another thread closed it.
class WorkerLink {
public:
    WorkerLink();
    ~WorkerLink();
    WorkerLink(const WorkerLink&) = delete;
    WorkerLink& operator=(const WorkerLink&) = delete;

    // Ends the run; `release` runs under the lock first, at most once per link, and only
    // when the run has not ended already. Returns false when the run had already ended.
    template <class F>
    bool Stop(F&& release) {
        // Said before the lock is taken: a worker that runs call after call would otherwise
        // take the lock back each time before this thread gets it.
        m_bStopRequested.store(true, std::memory_order_relaxed);
        std::lock_guard lock(m_mutex);
        if (m_bStopped.load(std::memory_order_relaxed)) {
            return false;
        }
        release();
        m_bStopped.store(true, std::memory_order_release);
        Wake();
        return true;
    }
    bool Stop() {
        return Stop([] {});
    }

    bool IsStopped() const { return m_bStopped.load(std::memory_order_acquire); }

    // Runs `f` under the lock unless the run has been stopped, or a stop is on its way to the
    // lock; returns whether it ran.
    template <class F>
    bool RunUnlessStopped(F&& f) const {
        if (m_bStopRequested.load(std::memory_order_relaxed)) {
            return false;
        }
        std::lock_guard lock(m_mutex);
        if (m_bStopped.load(std::memory_order_relaxed)) {
            return false;
        }
        f();
        return true;
    }

    // Sleeps for `ms` milliseconds unless stopped first; returns false when stopped.
    // Only the worker sleeps and waits.
    bool Sleep(int ms) const;

    enum class WaitResult { kReady, kTimeout, kFailed, kStopped };
    // A timeout that never runs out.
    static constexpr long long kForever = -2;
    // Waits until `fd` reports one of `events` (poll flags), the time runs out, or the run
    // is stopped. A negative `timeoutMs` (other than kForever) fails at once; a wait longer
    // than poll takes is made in steps. `revents`, when given, receives what poll reported for
    // `fd`.
    WaitResult Wait(int fd, short events, long long timeoutMs, short* revents = nullptr) const;

private:
    void Wake();
    // Makes `fd` (with `events`) the one descriptor watched beside the wake-up; -1 for none.
    void Watch(int fd, short events) const;

    mutable std::mutex m_mutex;
    std::atomic<bool> m_bStopped{false};
    // Set by Stop() before it takes the lock; once set, the run is stopped or about to be.
    std::atomic<bool> m_bStopRequested{false};
    int m_wakeFd = -1;
    // Waits go through epoll rather than poll: a blocked epoll_wait holds no reference to
    // the watched socket, so a descriptor closed by Stop is released at once (its port is
    // free again, its peer sees the reset) instead of when the worker wakes up.
    int m_epollFd = -1;
    mutable int m_watchedFd = -1;
    mutable short m_watchedEvents = 0;
};

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "WorkerLink.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

namespace korvanel {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The longest single wait; longer waits are made in steps of this size.
constexpr long long kMaxWaitStepMs = INT_MAX;
// Beyond this, a deadline would overflow the clock; such a wait is as good as forever.
constexpr long long kLongestWaitMs = 1000LL * 60 * 60 * 24 * 365 * 100;

// poll's event bits have the same values as epoll's for what a worker waits on.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP);

}  // namespace

WorkerLink::WorkerLink()
    : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_epollFd(epoll_create1(EPOLL_CLOEXEC)) {
    epoll_event wake{};
    wake.events = EPOLLIN;
    wake.data.fd = m_wakeFd;
    epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &wake);
}

WorkerLink::~WorkerLink() {
    if (m_epollFd >= 0) {
        close(m_epollFd);
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
}

void WorkerLink::Wake() {
    if (m_wakeFd < 0) {
        return;
    }
    const std::uint64_t one = 1;
    // The counter stays readable, so every later wait returns at once as well.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

void WorkerLink::Watch(int fd, short events) const {
    if (fd == m_watchedFd && events == m_watchedEvents) {
        return;
    }
    if (m_watchedFd >= 0) {
        // Fails harmlessly when the descriptor was closed meanwhile (epoll dropped it).
        epoll_ctl(m_epollFd, EPOLL_CTL_DEL, m_watchedFd, nullptr);
    }
    m_watchedFd = -1;
    m_watchedEvents = 0;
    if (fd < 0) {
        return;
    }
    epoll_event event{};
    event.events = static_cast<std::uint32_t>(events);
    event.data.fd = fd;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &event) == 0 ||
        (errno == EEXIST && epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &event) == 0)) {
        m_watchedFd = fd;
        m_watchedEvents = events;
    }
}

bool WorkerLink::Sleep(int ms) const {
    return Wait(-1, 0, ms) != WaitResult::kStopped;
}

WorkerLink::WaitResult WorkerLink::Wait(int fd, short events, long long timeoutMs,
                                        short* revents) const {
    const bool forever = timeoutMs == kForever;
    if (timeoutMs < 0 && !forever) {
        return WaitResult::kFailed;
    }
    if (revents != nullptr) {
        *revents = 0;
    }
    {
        // The descriptor may be closed by a stop: name it to epoll only under the lock.
        std::lock_guard lock(m_mutex);
        if (IsStopped()) {
            return WaitResult::kStopped;
        }
        Watch(fd, events);
        if (fd >= 0 && m_watchedFd != fd) {
            return WaitResult::kFailed;  // not a descriptor that can be waited on
        }
    }
    const auto deadline =
        SteadyClock::now() +
        std::chrono::milliseconds(forever ? 0 : std::min(timeoutMs, kLongestWaitMs));
    for (;;) {
        if (IsStopped()) {
            return WaitResult::kStopped;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        const int step =
            forever ? -1 : static_cast<int>(std::clamp<long long>(left, 0, kMaxWaitStepMs));
        epoll_event ready[2];
        const int count = epoll_wait(m_epollFd, ready, 2, step);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::kFailed;
        }
        bool fdReady = false;
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == m_wakeFd) {
                return WaitResult::kStopped;
            }
            fdReady = true;
            if (revents != nullptr) {
                *revents = static_cast<short>(ready[i].events);
            }
        }
        if (IsStopped()) {
            return WaitResult::kStopped;
        }
        // An error or hang-up also counts as ready: the next call reports it.
        if (fdReady) {
            return WaitResult::kReady;
        }
        if (count == 0 && !forever && step >= left) {
            return WaitResult::kTimeout;
        }
    }
}

}  // namespace korvanel

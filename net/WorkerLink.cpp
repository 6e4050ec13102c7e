#include "WorkerLink.h"

#include <poll.h>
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

// The longest single poll; longer waits are made in steps of this size.
constexpr long long kMaxPollStepMs = INT_MAX;

}  // namespace

WorkerLink::WorkerLink() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WorkerLink::~WorkerLink() {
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

bool WorkerLink::Sleep(int ms) const {
    return Wait(-1, 0, ms) != WaitResult::kStopped;
}

WorkerLink::WaitResult WorkerLink::Wait(int fd, short events, long long timeoutMs,
                                        short* revents) const {
    const bool forever = timeoutMs == kForever;
    if (timeoutMs < 0 && !forever) {
        return WaitResult::kFailed;
    }
    // Beyond this, a deadline would overflow the clock; such a wait is as good as forever.
    constexpr long long kLongestWaitMs = 1000LL * 60 * 60 * 24 * 365 * 100;
    const auto deadline = SteadyClock::now() +
                          std::chrono::milliseconds(forever ? 0 : std::min(timeoutMs, kLongestWaitMs));
    for (;;) {
        if (IsStopped()) {
            return WaitResult::kStopped;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - SteadyClock::now())
                              .count();
        const int step = forever ? -1
                                 : static_cast<int>(left < 0 ? 0 : std::min<long long>(left, kMaxPollStepMs));
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {fd, events, 0}};
        const nfds_t count = fd >= 0 ? 2 : 1;
        const int ready = poll(fds, count, step);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::kFailed;
        }
        if (fds[0].revents != 0 || IsStopped()) {
            return WaitResult::kStopped;
        }
        if (revents != nullptr) {
            *revents = fds[1].revents;
        }
        if (count == 2 && fds[1].revents != 0) {
            // An error or hang-up also counts as ready: the next call reports it.
            return (fds[1].revents & POLLNVAL) != 0 ? WaitResult::kFailed : WaitResult::kReady;
        }
        if (ready == 0 && !forever && step >= left) {
            return WaitResult::kTimeout;
        }
    }
}

}  // namespace korvanel

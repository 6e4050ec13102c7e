// SPDX-License-Identifier: MIT
#include "PollUntil.h"

#include <thread>

namespace korvanel::test {

namespace {

// Polls a condition from the calling thread, sleeping 2 ms between looks.
constexpr std::chrono::milliseconds kPollStep{2};

}  // namespace

bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // One last look, so that a condition that came true since the check above still
            // counts.
            return pred();
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace korvanel::test

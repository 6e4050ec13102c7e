// SPDX-License-Identifier: MIT
// The tie between the window thread and a worker run: a stop that happens once, and waits
// that a stop ends at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "WorkerLink.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::SecondsSince;
using test::SteadyClock;

// For the wait that is meant to run out: long enough to measure, short enough not to slow the
// tests.
constexpr int kShortWaitMs = 150;
constexpr int kLongWaitMs = 20000;  // far longer than any bound below

TEST(WorkerLink, StopReleasesOnceAndReportsWhetherItEndedTheRun) {
    WorkerLink link;
    int releases = 0;
    EXPECT_FALSE(link.IsStopped());
    EXPECT_TRUE(link.Stop([&] { ++releases; }));
    EXPECT_TRUE(link.IsStopped());
    // The return value tells whether this call ended the run. A later Stop gives false and leaves
    // its callback unrun, so `releases` stays at 1.
    EXPECT_FALSE(link.Stop([&] { ++releases; }));
    EXPECT_FALSE(link.Stop());
    EXPECT_EQ(releases, 1);
}

TEST(WorkerLink, RunDoesNothingOnceStopped) {
    WorkerLink link;
    int runs = 0;
    EXPECT_TRUE(link.RunUnlessStopped([&] { ++runs; }));
    link.Stop();
    EXPECT_FALSE(link.RunUnlessStopped([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
}

TEST(WorkerLink, StopsRacingFromManyThreadsReleaseExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        WorkerLink link;
        std::atomic<int> releases{0};
        std::atomic<int> winners{0};
        // The threads spin on this flag until all eight exist; otherwise the early ones would be
        // done before the last had started, and few calls would race.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                // The callback counts releases and the return value counts winners. Both must come
                // to 1 of 8, so the thread told that it won is matched by a single release.
                winners += link.Stop([&] { ++releases; }) ? 1 : 0;
            });
        }
        go = true;
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(releases.load(), 1) << "round " << round;
        ASSERT_EQ(winners.load(), 1) << "round " << round;
    }
}

TEST(WorkerLink, StopCutsASleepShort) {
    WorkerLink link;
    // The flag goes up just before Sleep, so Stop may land shortly before the sleep begins or
    // during it. Either way Sleep must return false promptly.
    std::atomic<bool> sleeping{false};
    auto sleeper = std::async(std::launch::async, [&] {
        sleeping = true;
        return link.Sleep(kLongWaitMs);
    });
    ASSERT_TRUE(test::PollUntil([&] { return sleeping.load(); }, std::chrono::milliseconds(5000)));
    link.Stop();
    const auto stopped = SteadyClock::now();
    EXPECT_FALSE(sleeper.get());
    EXPECT_LE(SecondsSince(stopped), test::kPromptSeconds);
}

TEST(WorkerLink, WaitReportsReadyTimeoutFailureAndStop) {
    WorkerLink link;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);

    auto start = SteadyClock::now();
    EXPECT_EQ(link.Wait(fds[0], POLLIN, kShortWaitMs), WorkerLink::WaitResult::kTimeout);
    // The bound is 0.9 * 150 / 1000 = 0.135 s, which leaves a tenth for timer and clock
    // differences.
    EXPECT_GE(SecondsSince(start), 0.9 * kShortWaitMs / 1000.0) << "the wait took its time";

    ASSERT_EQ(write(fds[1], "x", 1), 1);
    short revents = 0;
    EXPECT_EQ(link.Wait(fds[0], POLLIN, 5000, &revents), WorkerLink::WaitResult::kReady);
    EXPECT_NE(revents & POLLIN, 0);

    start = SteadyClock::now();
    // The byte is still unread, so the descriptor is ready; the negative timeout is refused all
    // the same, not taken as an endless wait.
    EXPECT_EQ(link.Wait(fds[0], POLLIN, -1), WorkerLink::WaitResult::kFailed);
    EXPECT_TRUE(link.Sleep(0));

    link.Stop();
    // A stop outranks readiness: the unread byte would otherwise make this kReady.
    EXPECT_EQ(link.Wait(fds[0], POLLIN, 5000), WorkerLink::WaitResult::kStopped);
    EXPECT_FALSE(link.Sleep(5000));
    // The clock was restarted before the negative wait, so this one bound covers the calls since
    // then, among them a Sleep of 5 s that must be cut.
    EXPECT_LE(SecondsSince(start), test::kPromptSeconds) << "nothing waited once stopped";
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace korvanel

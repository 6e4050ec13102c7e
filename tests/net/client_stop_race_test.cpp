// SPDX-License-Identifier: MIT
// Stop pressed at random moments of many requests, above all right around the worker's own
// end: the end of a request happens once, the endpoint is closed once, and after Stop has
// returned the worker never reaches the window again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::PeerEnd;

// Dialogs run side by side, each one request after another; 200 requests in all.
constexpr int kDialogs = 8;
constexpr int kCyclesPerDialog = 25;
constexpr std::uint32_t kSeed = 20240611;
// The operations of a request that runs to its end: lookup status, Submit off, connecting,
// sent, view, receiving, done, Submit on, and the end on the window thread.
constexpr int kOpsOfAFullRequest = 9;
constexpr int kMaxDelayMicroseconds = 1500;
constexpr int kMaxWorkerDelayMicroseconds = 300;
constexpr int kMaxLateStopDelayMicroseconds = 30;
constexpr auto kWaitLimit = std::chrono::milliseconds(15000);

struct DialogOutcome {
    int stopsThatEnded = 0;  // Stop found the request running and ended it
    int stopsWhenIdle = 0;   // the request had already ended by itself
    int stopsAtTheEnd = 0;   // Stop ended a request whose worker had shown its final status
};

// Waits about `microseconds` without giving the processor away, so that Stop lands close to
// the moment chosen.
void Spin(int microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

bool SpinUntil(const std::atomic<bool>& flag, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The worker's last operations, around which its own end races a stop.
enum class LatePoint { kNone, kReceiving, kDone, kSubmitEnabled };

bool IsAt(const test::RecordedOp& op, LatePoint point) {
    switch (point) {
        case LatePoint::kNone:
            return false;
        case LatePoint::kReceiving:
            return op.kind == test::OpKind::kStatus &&
                   std::holds_alternative<BytesReceived>(*op.fact);
        case LatePoint::kDone:
            return op.kind == test::OpKind::kStatus &&
                   std::holds_alternative<RequestEnded>(*op.fact) &&
                   std::get<RequestEnded>(*op.fact).how == RequestEnd::kDone;
        case LatePoint::kSubmitEnabled:
            return op.kind == test::OpKind::kSubmit && op.enabled;
    }
    return false;
}

void RunDialog(int index, std::uint16_t port, const std::string& capture, DialogOutcome& outcome) {
    std::mt19937 random(kSeed + static_cast<std::uint32_t>(index));
    std::uniform_int_distribution<int> anyOp(1, kOpsOfAFullRequest);
    std::uniform_int_distribution<int> delay(0, kMaxDelayMicroseconds);
    std::uniform_int_distribution<int> latePoint(1, 3);
    std::uniform_int_distribution<int> workerDelay(0, kMaxWorkerDelayMicroseconds);
    std::uniform_int_distribution<int> stopDelay(0, kMaxLateStopDelayMicroseconds);

    // Every other request, the worker lingers a random moment right after one of its last
    // operations while Stop is pressed at once: the two meet in every order there.
    std::atomic<LatePoint> point{LatePoint::kNone};
    std::atomic<int> lingering{0};
    std::atomic<bool> reached{false};
    test::ClientTransfer harness(capture);
    harness.Window().SetAfterOpHook([&](const test::RecordedOp& op) {
        if (op.fromRun && IsAt(op, point.load())) {
            reached = true;
            Spin(lingering.load());
        }
    });
    const ClientRequestTexts texts = test::LoopbackRequest(port, u"GET / HTTP/1.0\r\n\r\n");

    for (int cycle = 0; cycle < kCyclesPerDialog; ++cycle) {
        SCOPED_TRACE("dialog " + std::to_string(index) + ", cycle " + std::to_string(cycle));
        const std::size_t opsBefore = harness.Window().OpCount();
        const bool late = cycle % 2 == 0;
        point = late ? static_cast<LatePoint>(latePoint(random)) : LatePoint::kNone;
        lingering = workerDelay(random);
        reached = false;
        const int trigger = anyOp(random);
        const int wait = late ? stopDelay(random) : delay(random);

        harness.Submit(texts);
        ASSERT_TRUE(harness.StartedWorker());
        if (late) {
            // Sleep through the connect, then watch closely for the chosen operation.
            ASSERT_TRUE(harness.Window().WaitForOpCount(opsBefore + 4, kWaitLimit));
            ASSERT_TRUE(SpinUntil(reached, kWaitLimit));
        } else {
            ASSERT_TRUE(harness.Window().WaitForOpCount(
                opsBefore + static_cast<std::size_t>(trigger), kWaitLimit));
        }
        Spin(wait);

        const auto [wasRunning, opsAtStop, state] = harness.Stop();
        ++(wasRunning ? outcome.stopsThatEnded : outcome.stopsWhenIdle);
        outcome.stopsAtTheEnd += wasRunning && opsAtStop >= opsBefore + 7 ? 1 : 0;

        EXPECT_FALSE(state.running || state.hasEndpoint || state.hasThread);
        EXPECT_TRUE(harness.Window().SubmitEnabled());
        ASSERT_TRUE(harness.WaitForWorkerGone(kWaitLimit)) << "the worker never returned";
        const std::vector<test::RecordedOp> ops = harness.Window().Ops();
        EXPECT_EQ(ops.size(), opsAtStop)
            << "operations after Stop returned:\n"
            << test::Describe(std::vector<test::RecordedOp>(
                   ops.begin() + static_cast<long>(std::min(opsAtStop, ops.size())), ops.end()));
        // Each request ends once: by itself ("end") or by Stop (Submit enabled by the window).
        int ends = 0;
        for (std::size_t i = opsBefore; i < ops.size(); ++i) {
            ends += ops[i].kind == test::OpKind::kWindowThread ? 1 : 0;
            ends += (ops[i].kind == test::OpKind::kSubmit && !ops[i].fromRun) ? 1 : 0;
        }
        EXPECT_EQ(ends, 1);
    }
    point = LatePoint::kNone;
}

TEST(ClientStopRace, StopAgainstTheWorkersEndReleasesOnceAndSilencesTheWorker) {
    const test::TempDir dir;
    std::vector<std::unique_ptr<test::LoopbackPeer>> peers;
    for (int i = 0; i < kDialogs; ++i) {
        peers.push_back(std::make_unique<test::LoopbackPeer>(
            test::PeerScript{.reply = "HTTP/1.0 200 OK\r\n\r\n<p>short</p>",
                             .waitForBytes = 0,
                             .end = PeerEnd::kClose,
                             .connections = kCyclesPerDialog,
                             .receiveBuffer = 0,
                             .limit = std::chrono::milliseconds(120000)}));
    }
    const int fdsBefore = test::CountOpenFds();

    std::vector<DialogOutcome> outcomes(kDialogs);
    std::vector<std::thread> dialogs;
    for (int i = 0; i < kDialogs; ++i) {
        dialogs.emplace_back(RunDialog, i, peers[static_cast<std::size_t>(i)]->Port(),
                             dir.File("capture" + std::to_string(i) + ".html"),
                             std::ref(outcomes[static_cast<std::size_t>(i)]));
    }
    for (std::thread& dialog : dialogs) {
        dialog.join();
    }

    // Every endpoint was closed, and nothing else: the count comes back to where it was once
    // the peers have closed their sides.
    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kWaitLimit))
        << "open descriptors " << test::CountOpenFds() << ", before " << fdsBefore;
    DialogOutcome total;
    for (const DialogOutcome& outcome : outcomes) {
        total.stopsThatEnded += outcome.stopsThatEnded;
        total.stopsWhenIdle += outcome.stopsWhenIdle;
        total.stopsAtTheEnd += outcome.stopsAtTheEnd;
    }
    RecordProperty("stopsThatEnded", total.stopsThatEnded);
    RecordProperty("stopsWhenIdle", total.stopsWhenIdle);
    RecordProperty("stopsAtTheEnd", total.stopsAtTheEnd);
    EXPECT_GT(total.stopsThatEnded, 0) << "Stop never met a running request";
    EXPECT_GT(total.stopsWhenIdle, 0) << "Stop never came after the end";
    EXPECT_GT(total.stopsAtTheEnd, 0) << "Stop never met a worker in its last steps";
    // A descriptor closed twice would have taken one of the peers' with it.
    for (const auto& peer : peers) {
        EXPECT_EQ(peer->CloseErrors(), 0) << "a peer's descriptor was closed by someone else";
    }
}

}  // namespace
}  // namespace korvanel

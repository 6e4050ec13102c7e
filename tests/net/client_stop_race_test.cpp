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

#include "net/ClientHarness.h"
#include "net/LoopbackPeer.h"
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
constexpr auto kWaitLimit = std::chrono::milliseconds(15000);

struct DialogOutcome {
    int stopsThatEnded = 0;  // Stop found the request running and ended it
    int stopsWhenIdle = 0;   // the request had already ended by itself
};

// Waits about `microseconds` without giving the processor away, so that Stop lands close to
// the moment chosen.
void Spin(int microseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
}

void RunDialog(int index, std::uint16_t port, const std::string& capture, DialogOutcome& outcome) {
    std::mt19937 random(kSeed + static_cast<std::uint32_t>(index));
    std::uniform_int_distribution<int> triggerOp(1, kOpsOfAFullRequest);
    std::uniform_int_distribution<int> delay(0, kMaxDelayMicroseconds);
    test::ClientHarness harness(capture);
    const ClientRequestTexts texts = test::LoopbackRequest(port, u"GET / HTTP/1.0\r\n\r\n");

    for (int cycle = 0; cycle < kCyclesPerDialog; ++cycle) {
        SCOPED_TRACE("dialog " + std::to_string(index) + ", cycle " + std::to_string(cycle));
        const std::size_t opsBefore = harness.Window().OpCount();
        const int trigger = triggerOp(random);
        const int wait = delay(random);

        harness.Submit(texts);
        ASSERT_TRUE(harness.StartedWorker());
        ASSERT_TRUE(harness.Window().WaitForOpCount(opsBefore + static_cast<std::size_t>(trigger),
                                                    kWaitLimit));
        Spin(wait);

        bool wasRunning = false;
        std::size_t opsAtStop = 0;
        test::DialogSnapshot state;
        harness.Window().OnWindowThread([&] {
            wasRunning = harness.Dialog().m_bRequestRunning;
            StopClientRequest(harness.Dialog().Members(), harness.Window());
            opsAtStop = harness.Window().OpCount();
            state = harness.SnapshotOnWindowThread();
        });
        ++(wasRunning ? outcome.stopsThatEnded : outcome.stopsWhenIdle);

        EXPECT_FALSE(state.running || state.hasEndpoint || state.hasThread);
        EXPECT_TRUE(harness.Window().SubmitEnabled());
        ASSERT_TRUE(harness.WaitForWorkerGone(kWaitLimit)) << "the worker never returned";
        const std::vector<test::RecordedOp> ops = harness.Window().Ops();
        EXPECT_EQ(ops.size(), opsAtStop) << "operations after Stop returned:\n"
                                         << test::Describe(std::vector<test::RecordedOp>(
                                                ops.begin() + static_cast<long>(std::min(opsAtStop, ops.size())),
                                                ops.end()));
        // Each request ends once: by itself ("end") or by Stop (Submit enabled by the window).
        int ends = 0;
        for (std::size_t i = opsBefore; i < ops.size(); ++i) {
            ends += ops[i].kind == test::OpKind::kWindowThread ? 1 : 0;
            ends += (ops[i].kind == test::OpKind::kSubmit && !ops[i].fromRun) ? 1 : 0;
        }
        EXPECT_EQ(ends, 1);
    }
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
    }
    RecordProperty("stopsThatEnded", total.stopsThatEnded);
    RecordProperty("stopsWhenIdle", total.stopsWhenIdle);
    EXPECT_GT(total.stopsThatEnded, 0) << "Stop never met a running request";
    EXPECT_GT(total.stopsWhenIdle, 0) << "Stop never came after the end";
    // A descriptor closed twice would have taken one of the peers' with it.
    for (const auto& peer : peers) {
        EXPECT_EQ(peer->CloseErrors(), 0) << "a peer's descriptor was closed by someone else";
    }
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// A thousand Submit/Stop cycles with Stop at random moments against peers of every kind, and
// a thousand listen/stop cycles while a client keeps connecting: nothing crashes or hangs, no
// descriptor is left open, and every run ends in a usable state.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"
#include "net/ServerTransfer.h"
#include "net/StreamCheck.h"
#include "net/StreamPeer.h"

namespace korvanel::test {
namespace {

constexpr auto kWaitLimit = std::chrono::milliseconds(30000);
constexpr char kSeedVariable[] = "KORVANEL_RACE_SEED";
constexpr std::size_t kKeptOps = 64;

// The seed of a run: $KORVANEL_RACE_SEED to repeat one, otherwise a fresh one. Printed, so
// that a failure can be replayed.
std::uint32_t RaceSeed(const char* test) {
    std::uint32_t seed = 0;
    if (const char* text = std::getenv(kSeedVariable); text != nullptr && *text != '\0') {
        seed = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    } else {
        seed = std::random_device{}();
    }
    std::cout << test << ": " << kSeedVariable << "=" << seed << std::endl;
    ::testing::Test::RecordProperty("seed", std::to_string(seed));
    return seed;
}

// Waits about `microseconds` without giving the processor away, so that Stop lands close to
// the moment chosen.
void Spin(int microseconds) {
    const auto until = SteadyClock::now() + std::chrono::microseconds(microseconds);
    while (SteadyClock::now() < until) {
        std::this_thread::yield();
    }
}

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A client socket connected to 127.0.0.1:`port` within `timeout`, blocking again once
// connected; -1 when the attempt failed or was not answered in time (a connection attempt
// that meets a listener just as it closes can go unanswered for a second).
int ConnectWithin(std::uint16_t port, std::chrono::milliseconds timeout) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) {
        return -1;
    }
    const sockaddr_in address = LoopbackAddress(port);
    int error = 0;
    socklen_t length = sizeof error;
    pollfd pfd{fd, POLLOUT, 0};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || poll(&pfd, 1, static_cast<int>(timeout.count())) != 1 ||
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The peers that the Submit/Stop cycles meet, one kind per dialog in turn.
struct RacePeer {
    const char* name;
    StreamScript script;
    bool post;  // the request carries a data text far larger than the socket buffers
};

const RacePeer kRacePeers[] = {
    {"ShortReplyThenClose", {.bytes = 40, .end = StreamEnd::kClose}, false},
    {"HalfAMiBThenClose", {.bytes = 512 * 1024, .end = StreamEnd::kClose}, false},
    {"TrickleForever", {.bytes = 1, .end = StreamEnd::kTrickle, .trickleInterval = 100ms}, false},
    {"ResetAfter64KiB", {.bytes = 64 * 1024, .end = StreamEnd::kResetAtOnce}, false},
    {"NeverReadsAPost", {.bytes = 0, .end = StreamEnd::kHold}, true},
};
constexpr int kDialogs = 25;
constexpr int kCyclesPerDialog = 40;  // a thousand in all
// A request may connect more than once: when the peer resets before the polling connect has
// seen the connection established, the next attempt makes a new one.
constexpr int kConnectionsPerCycle = 10;
// Stop comes either some time after Submit (through the connect and beyond), or a moment
// after a chosen operation of the request.
constexpr int kLatestStopMs = 900;
constexpr int kLatestOp = 12;
constexpr int kLargestDelayMicroseconds = 2000;
constexpr std::size_t kPostDataSize = 8 * 1024 * 1024;

struct DialogOutcome {
    int stopsThatEnded = 0;
    int stopsWhenIdle = 0;
};

void RunDialog(int index, std::uint32_t seed, const std::string& capture, DialogOutcome& outcome) {
    const RacePeer& kind = kRacePeers[static_cast<std::size_t>(index) % std::size(kRacePeers)];
    StreamScript script = kind.script;
    script.seed = static_cast<std::uint64_t>(index) + 1;
    script.connections = kCyclesPerDialog * kConnectionsPerCycle;
    script.limit = kWaitLimit;
    StreamPeer peer(script);
    std::mt19937 random(seed + static_cast<std::uint32_t>(index));
    std::uniform_int_distribution<int> byTime(0, 1);
    std::uniform_int_distribution<int> stopMs(0, kLatestStopMs);
    std::uniform_int_distribution<int> anyOp(1, kLatestOp);
    std::uniform_int_distribution<int> delay(0, kLargestDelayMicroseconds);

    ClientTransfer harness(capture);
    harness.Window().KeepLatestOps(kKeptOps);
    const ClientRequestTexts texts =
        kind.post ? LoopbackRequest(peer.Port(), u"POST / HTTP/1.0\r\n\r\n", u"POST",
                                    std::u16string(kPostDataSize, u'd'))
                  : LoopbackRequest(peer.Port(), u"GET / HTTP/1.0\r\n\r\n");

    for (int cycle = 0; cycle < kCyclesPerDialog; ++cycle) {
        SCOPED_TRACE(std::string(kind.name) + " dialog " + std::to_string(index) + ", cycle " +
                     std::to_string(cycle));
        const std::size_t opsBefore = harness.Window().OpCount();
        const std::size_t endsBefore = harness.Window().CountOf(OpKind::kWindowThread);
        const bool timed = byTime(random) == 1;
        const int stopAfterMs = stopMs(random);
        const auto trigger = static_cast<std::size_t>(anyOp(random));
        const int wait = delay(random);

        const auto submitted = SteadyClock::now();
        harness.Submit(texts);
        ASSERT_TRUE(harness.StartedWorker());
        if (timed) {
            // Sleeping here is the point: Stop comes at a random time, not after an event.
            std::this_thread::sleep_until(submitted + std::chrono::milliseconds(stopAfterMs));
        } else {
            ASSERT_TRUE(harness.Window().WaitSignalled(
                [&] {
                    return harness.Window().OpCount() >= opsBefore + trigger ||
                           !harness.State().IsRequestRunning();
                },
                kWaitLimit));
            Spin(wait);
        }

        const auto [wasRunning, opsAtStop, state] = harness.Stop();
        ++(wasRunning ? outcome.stopsThatEnded : outcome.stopsWhenIdle);
        EXPECT_FALSE(state.running || state.hasEndpoint || state.hasThread);
        EXPECT_TRUE(harness.Window().SubmitEnabled());
        ASSERT_TRUE(harness.WaitForWorkerGone(kWaitLimit)) << "the worker never returned";
        EXPECT_EQ(harness.Window().OpCount(), opsAtStop) << "the worker was heard after Stop";
        // The request ended once: by Stop, or before it by itself (its end on the window thread).
        EXPECT_EQ(harness.Window().CountOf(OpKind::kWindowThread) - endsBefore,
                  wasRunning ? 0u : 1u);
        // The capture file holds the start of the reply, exactly.
        if (const std::uint64_t captured = FileSize(capture); captured > 0) {
            EXPECT_LE(captured, std::max<std::uint64_t>(script.bytes, 1) + 1000);
            EXPECT_EQ(CompareWithPattern(capture, script.seed, captured), "");
        }
    }
}

TEST(Races, AThousandSubmitStopCyclesAgainstEveryKindOfPeer) {
    const std::uint32_t seed = RaceSeed("AThousandSubmitStopCyclesAgainstEveryKindOfPeer");
    SCOPED_TRACE(std::string(kSeedVariable) + "=" + std::to_string(seed));
    const TempDir dir;
    const int fdsBefore = CountOpenFds();
    std::vector<DialogOutcome> outcomes(kDialogs);
    std::vector<std::thread> dialogs;
    for (int i = 0; i < kDialogs; ++i) {
        dialogs.emplace_back(RunDialog, i, seed, dir.File("capture" + std::to_string(i) + ".html"),
                             std::ref(outcomes[static_cast<std::size_t>(i)]));
    }
    for (std::thread& dialog : dialogs) {
        dialog.join();
    }
    EXPECT_TRUE(WaitForFdCount(fdsBefore, kWaitLimit))
        << CountOpenFds() << " open, " << fdsBefore << " before";
    DialogOutcome total;
    for (const DialogOutcome& outcome : outcomes) {
        total.stopsThatEnded += outcome.stopsThatEnded;
        total.stopsWhenIdle += outcome.stopsWhenIdle;
    }
    RecordProperty("stopsThatEnded", total.stopsThatEnded);
    RecordProperty("stopsWhenIdle", total.stopsWhenIdle);
    EXPECT_EQ(total.stopsThatEnded + total.stopsWhenIdle, kDialogs * kCyclesPerDialog);
    EXPECT_GT(total.stopsThatEnded, 0) << "Stop never met a running request";
}

// A thousand listening periods on one port, each stopped at a random moment, while a client
// connects again and again and sends, resets or closes.
TEST(Races, AThousandListenStopCyclesWhileAClientKeepsConnecting) {
    constexpr int kCycles = 1000;
    constexpr int kLargestPeriodMicroseconds = 3000;
    constexpr int kMostConnections = 100000;
    constexpr auto kConnectWait = std::chrono::milliseconds(20);
    const std::uint32_t seed = RaceSeed("AThousandListenStopCyclesWhileAClientKeepsConnecting");
    SCOPED_TRACE(std::string(kSeedVariable) + "=" + std::to_string(seed));
    const int fdsBefore = CountOpenFds();
    int failedStarts = 0;
    std::atomic<int> newConnections{0};
    std::atomic<int> connected{0};
    {
        ServerTransfer server;
        server.Window().KeepLatestOps(kKeptOps);
        server.Window().SetObserver([&](const RecordedOp& op) {
            newConnections += op.fact == Phase::kNewConnection ? 1 : 0;
        });
        ASSERT_TRUE(server.Start(u"0"));
        const std::uint16_t port = server.BoundPort();
        server.Stop();

        std::atomic<bool> done{false};
        std::thread client([&, clientSeed = seed + 1] {
            std::mt19937 random(clientSeed);
            std::uniform_int_distribution<int> action(0, 2);
            const auto deadline = SteadyClock::now() + kWaitLimit * 4;
            for (int i = 0; i < kMostConnections && !done && SteadyClock::now() < deadline; ++i) {
                const int fd = ConnectWithin(port, kConnectWait);
                if (fd < 0) {
                    std::this_thread::yield();  // not listening just now
                    continue;
                }
                ++connected;
                switch (action(random)) {
                    case 0:
                        SendAllBytes(fd, "hello");
                        close(fd);
                        break;
                    case 1:
                        ResetConnection(fd);
                        break;
                    default:
                        close(fd);
                        break;
                }
            }
        });

        std::mt19937 random(seed);
        std::uniform_int_distribution<int> period(0, kLargestPeriodMicroseconds);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            if (server.Start(PortText(port))) {
                EXPECT_TRUE(server.Listening());
                Spin(period(random));
                server.Stop();
                EXPECT_TRUE(server.WaitForWorkerGone(kWaitLimit)) << "the worker never returned";
            } else {
                ++failedStarts;
                EXPECT_EQ(server.Window().Status(), ListenFailed{});
                EXPECT_EQ(server.BoundPort(), 0) << "a failed start holds no listener";
            }
            EXPECT_FALSE(server.Listening());
        }
        done = true;
        client.join();
    }
    RecordProperty("failedStarts", failedStarts);
    RecordProperty("connected", connected.load());
    RecordProperty("newConnections", newConnections.load());
    EXPECT_GT(newConnections.load(), 0) << "the client never met a listening period";
    EXPECT_TRUE(WaitForFdCount(fdsBefore, kWaitLimit))
        << CountOpenFds() << " open, " << fdsBefore << " before";
}

}  // namespace
}  // namespace korvanel::test

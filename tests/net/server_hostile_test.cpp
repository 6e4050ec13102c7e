// SPDX-License-Identifier: MIT
// Server mode against many and hostile peers: a long run of short connections, peers that
// reset at once, a peer that sends while the user replies, and one that never reads a reply.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackPeer.h"
#include "net/NetTestSupport.h"
#include "net/ServerTransfer.h"
#include "net/StreamCheck.h"
#include "net/StreamPeer.h"

namespace korvanel::test {
namespace {

constexpr auto kWaitLimit = std::chrono::milliseconds(30000);
constexpr auto kStreamLimit = std::chrono::milliseconds(240000);
constexpr std::size_t kKeptOps = 64;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Keeps the server's latest window operations and checks every chunk, counts included,
// against the stream `seed` that the test's clients send one after another.
class FollowedServer {
public:
    explicit FollowedServer(std::uint64_t seed) : m_checker(seed) {
        m_server.Window().KeepLatestOps(kKeptOps);
        m_server.Window().SetObserver([this](const RecordedOp& op) { m_checker.Observe(op); });
    }

    ServerTransfer& Server() { return m_server; }
    RecordingWindowOps& Window() { return m_server.Window(); }

    // Waits until the view has shown `bytes` bytes of the stream.
    bool WaitForShown(std::uint64_t bytes, std::chrono::milliseconds timeout) {
        return Window().WaitSignalled([&] { return m_checker.Bytes() >= bytes; }, timeout);
    }

    // Expects that exactly `bytes` were shown, each chunk right and counted.
    void ExpectChecked(std::uint64_t bytes) {
        Window().OnWindowThread([&] {
            EXPECT_EQ(m_checker.Errors(), 0u) << m_checker.FirstError();
            EXPECT_EQ(m_checker.Bytes(), bytes);
            EXPECT_EQ(m_checker.LastCount(), static_cast<std::int64_t>(bytes));
            EXPECT_FALSE(m_checker.Pending()) << "rows shown without their count";
            EXPECT_EQ(Window().CountOf(OpKind::kResponse), m_checker.Chunks());
        });
    }

private:
    ServerTransfer m_server;
    DumpChecker m_checker;
};

int CountNewConnections(RecordingWindowOps& window) {
    const std::vector<TransferFact> statuses = window.Statuses();
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), Phase::kNewConnection));
}

// Two hundred clients in a row, each sending a little and closing: each one's bytes are
// shown and counted, and nothing is left open.
TEST(ServerHostile, TwoHundredShortConnectionsInARowAreEachShownAndLeakNothing) {
    constexpr int kConnections = 200;
    constexpr std::uint64_t kSeed = 0x200;
    constexpr std::uint32_t kSizeSeed = 20261217;
    constexpr std::size_t kLargestSend = 2100;  // up to three chunks
    std::mt19937 random(kSizeSeed);
    std::uniform_int_distribution<std::size_t> size(1, kLargestSend);
    const int fdsBefore = CountOpenFds();
    {
        FollowedServer followed(kSeed);
        ASSERT_TRUE(followed.Server().Start(u"0"));
        const std::uint16_t port = followed.Server().BoundPort();
        ASSERT_NE(port, 0);
        std::uint64_t sent = 0;
        for (int i = 0; i < kConnections; ++i) {
            SCOPED_TRACE("connection " + std::to_string(i));
            const std::string bytes = PatternText(kSeed, sent, size(random));
            const int client = ConnectToLoopback(port);
            ASSERT_GE(client, 0);
            ASSERT_TRUE(SendAllBytes(client, bytes));
            close(client);
            sent += bytes.size();
            ASSERT_TRUE(followed.WaitForShown(sent, kWaitLimit));
        }
        EXPECT_EQ(followed.Window().CountOf(OpKind::kStatus),
                  1 + kConnections + followed.Window().CountOf(OpKind::kResponse))
            << "the start text, one per connection and one per chunk";
        followed.ExpectChecked(sent);
        followed.Server().Stop();
        EXPECT_TRUE(followed.Server().WaitForWorkerGone(kWaitLimit));
        EXPECT_EQ(followed.Window().Status(), Phase::kListenEnded);
    }
    EXPECT_TRUE(WaitForFdCount(fdsBefore, kWaitLimit))
        << CountOpenFds() << " open, " << fdsBefore << " before";
}

enum class BadPeer { kResetAtOnce, kSendThenReset, kCloseAtOnce };

struct BadPeerCase {
    const char* name;
    BadPeer peer;
};

class ServerBadPeers : public ::testing::TestWithParam<BadPeerCase> {};

// Peers that go away as soon as they came never stop the listener: after every few of them
// the next good peer is accepted and shown.
TEST_P(ServerBadPeers, TheNextGoodPeerIsAcceptedAndShown) {
    constexpr int kRounds = 25;
    constexpr int kBadPerRound = 4;  // with the good one, within the listener's backlog
    const int fdsBefore = CountOpenFds();
    {
        ServerTransfer server;
        ASSERT_TRUE(server.Start(u"0"));
        const std::uint16_t port = server.BoundPort();
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (int i = 0; i < kBadPerRound; ++i) {
                const int bad = ConnectToLoopback(port);
                ASSERT_GE(bad, 0);
                switch (GetParam().peer) {
                    case BadPeer::kResetAtOnce:
                        ResetConnection(bad);
                        break;
                    case BadPeer::kSendThenReset:
                        SendAllBytes(bad, "junk that may never be read");
                        ResetConnection(bad);
                        break;
                    case BadPeer::kCloseAtOnce:
                        close(bad);
                        break;
                }
            }
            const std::string good = "good peer number " + std::to_string(round) + "\r\n";
            const int client = ConnectToLoopback(port);
            ASSERT_GE(client, 0);
            ASSERT_TRUE(SendAllBytes(client, good));
            const auto length = static_cast<std::int64_t>(good.size());
            const bool shown = server.Window().WaitSignalled(
                [&] {
                    const std::optional<TransferFact> status = server.Window().Status();
                    const auto* count = status ? std::get_if<PeerBytesReceived>(&*status) : nullptr;
                    return server.Window().ViewText().ends_with(Widen(ReferenceHexDump(good))) &&
                           count != nullptr && count->connection == length;
                },
                kWaitLimit);
            ASSERT_TRUE(shown) << ::testing::PrintToString(server.Window().Status());
            close(client);
        }
        const int accepted = CountNewConnections(server.Window());
        RecordProperty("accepted", accepted);
        EXPECT_GE(accepted, kRounds);
        EXPECT_LE(accepted, kRounds * (kBadPerRound + 1));
        EXPECT_TRUE(server.Listening());
    }
    EXPECT_TRUE(WaitForFdCount(fdsBefore, kWaitLimit))
        << CountOpenFds() << " open, " << fdsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Peers, ServerBadPeers,
                         ::testing::Values(BadPeerCase{"ResetAtOnce", BadPeer::kResetAtOnce},
                                           BadPeerCase{"SendThenReset", BadPeer::kSendThenReset},
                                           BadPeerCase{"CloseAtOnce", BadPeer::kCloseAtOnce}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// An ASCII reply text of `size` characters, different for every `index`.
std::u16string ReplyText(int index, std::size_t size) {
    std::u16string text(size, u'a');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char16_t>(u'a' + (i * 7 + static_cast<std::size_t>(index)) % 26);
    }
    return text;
}

// Reads everything `fd` receives into `out` until `total` bytes came, the stream ended or
// the time ran out.
void ReadInto(int fd, std::size_t total, std::string& out) {
    ReadExactly(fd, total, out, kStreamLimit);
}

// The user replies while the peer streams: every reply reaches the peer whole and in order,
// and every byte of the peer's stream is shown.
TEST(ServerHostile, RepliesWhileThePeerSendsAllArriveAndAllItsDataIsShown) {
    constexpr std::uint64_t kSeed = 0x8E;
    constexpr std::uint64_t kBytes = 8 * kMiB;
    constexpr int kReplies = 8;
    constexpr std::size_t kReplySize = 256 * 1024;
    FollowedServer followed(kSeed);
    ASSERT_TRUE(followed.Server().Start(u"0"));
    const int client = ConnectToLoopback(followed.Server().BoundPort());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(followed.Server().WaitForPeer(kWaitLimit));

    std::string received;
    std::thread reader(ReadInto, client, kReplies * kReplySize, std::ref(received));
    std::atomic<bool> sentAll{false};
    std::thread writer([&] { sentAll = SendAllBytes(client, PatternText(kSeed, 0, kBytes)); });
    std::u16string expected;
    for (int i = 0; i < kReplies; ++i) {
        // Each reply once the view has moved on, so that replies and chunks interleave.
        ASSERT_TRUE(followed.WaitForShown(kBytes / (kReplies + 1) * static_cast<std::uint64_t>(i),
                                          kStreamLimit));
        const std::u16string reply = ReplyText(i, kReplySize);
        EXPECT_EQ(followed.Server().Reply(reply), PeerReplied{true}) << "reply " << i;
        expected += reply;
    }
    writer.join();
    reader.join();
    ASSERT_TRUE(sentAll);
    ASSERT_TRUE(followed.WaitForShown(kBytes, kStreamLimit));
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == std::string(expected.begin(), expected.end()))
        << "the replies arrived changed or out of order";
    followed.ExpectChecked(kBytes);
    close(client);
}

struct StuckReaderCase {
    const char* name;
    int receiveBuffer;  // of the client that never reads; 0 for the system's default
};

class ServerStuckReader : public ::testing::TestWithParam<StuckReaderCase> {};

// A reply larger than the socket buffers, to a peer that never reads and keeps sending:
// the reply fails after its two seconds, the window thread is held no longer than that,
// and the worker shows what came meanwhile once the window is free again.
TEST_P(ServerStuckReader, ReplyFailsInItsLimitAndTheWorkerCatchesUp) {
    constexpr std::uint64_t kSeed = 0x9E;
    constexpr std::size_t kReplySize = 16 * kMiB;
    constexpr std::uint64_t kBefore = 100 * 1024;
    constexpr std::uint64_t kDuring = 300 * 1024;
    FollowedServer followed(kSeed);
    ASSERT_TRUE(followed.Server().Start(u"0"));
    const int client = ConnectToLoopback(followed.Server().BoundPort(), GetParam().receiveBuffer);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(followed.Server().WaitForPeer(kWaitLimit));
    ASSERT_TRUE(SendAllBytes(client, PatternText(kSeed, 0, kBefore)));
    ASSERT_TRUE(followed.WaitForShown(kBefore, kWaitLimit));

    std::atomic<bool> sentDuring{false};
    std::thread writer(
        [&] { sentDuring = SendAllBytes(client, PatternText(kSeed, kBefore, kDuring)); });
    std::optional<WindowLatencyProbe> probe;
    probe.emplace(followed.Window());
    const std::u16string reply(kReplySize, u'z');
    const auto start = SteadyClock::now();
    const std::optional<TransferFact> status = followed.Server().Reply(reply);
    const double took = SecondsSince(start);
    writer.join();
    probe->Stop();

    EXPECT_EQ(status, PeerReplied{false});
    EXPECT_GE(took, kTwoSecondsMin) << "the reply was given its two seconds";
    EXPECT_LE(took, kTwoSecondsMax);
    EXPECT_LE(probe->LongestWaitSeconds(), kTwoSecondsMax)
        << "the window thread was held past the reply's limit";
    ASSERT_TRUE(sentDuring);
    ASSERT_TRUE(followed.WaitForShown(kBefore + kDuring, kWaitLimit))
        << "the worker went on once the window was free";
    followed.ExpectChecked(kBefore + kDuring);
    close(client);
}

INSTANTIATE_TEST_SUITE_P(Buffers, ServerStuckReader,
                         ::testing::Values(StuckReaderCase{"DefaultBuffers", 0},
                                           StuckReaderCase{"SmallReceiveBuffer", 4096}),
                         [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace korvanel::test

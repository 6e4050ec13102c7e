// SPDX-License-Identifier: MIT
// Client requests against peers that misbehave: a long reply, a reset in the middle of it, a
// peer that trickles a byte now and then, and one that never reads the request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "HexDump.h"
#include "ResponseText.h"
#include "net/CheckedClientTransfer.h"
#include "net/NetTestSupport.h"
#include "net/StreamCheck.h"
#include "net/StreamPeer.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;
using test::Done;
using test::OpKind;
using test::Receiving;
using test::RecordedOp;
using test::SecondsSince;
using test::Shape;
using test::ShapeTail;
using test::SteadyClock;
using test::StreamEnd;
using test::Utf8;

constexpr char16_t kRequest[] = u"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char kOldCapture[] = "<html>the previous reply</html>";
// A whole request of tens of MiB, under a sanitizer on a loaded machine.
constexpr auto kStreamLimit = std::chrono::milliseconds(240000);
constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr std::uint64_t kMiB = 1024 * 1024;
// A worker stopped while it waits is gone within this, even on a loaded machine.
constexpr double kWorkerGoneSeconds = 3.0;
// The largest view: the response text's budget of rows.
constexpr std::uint64_t kBudgetChars = kResponseTextBudgetRows * kHexDumpRowLength;

const std::string kLookedUp = test::LookedUpShape();
const std::string kConnecting = test::StatusShape(Phase::kConnecting);
const std::string kRequestSent = test::StatusShape(Phase::kRequestSent);

std::size_t WireLength(std::u16string_view text) {
    return ToWireBytes(text).size();
}

// A client transfer whose capture file holds an older reply, following the reply of the stream
// `seed` by its changes and checking every chunk's rows as they are shown.
class HostilePeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::WriteFileBytes(m_capture, kOldCapture)); }

    test::CheckedClientTransfer& Follow(std::uint64_t seed) {
        return m_client.emplace(m_capture, seed);
    }

    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
    std::optional<test::CheckedClientTransfer> m_client;
};

TEST_F(HostilePeer, SixtyFourMiBThenCloseAreCountedShownAndCapturedExactly) {
    constexpr std::uint64_t kSeed = 0x64;
    constexpr std::uint64_t kBytes = 64 * kMiB;
    test::StreamPeer peer({.seed = kSeed,
                           .bytes = kBytes,
                           .requestBytes = WireLength(kRequest),
                           .end = StreamEnd::kClose});
    test::CheckedClientTransfer& client = Follow(kSeed);

    ASSERT_TRUE(
        client.Transfer().RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kStreamLimit));

    EXPECT_EQ(peer.Request(), ToWireBytes(kRequest));
    EXPECT_EQ(client.Window().Status(), test::ReplyDone(67108864));
    EXPECT_EQ(ShapeTail(client.Window().Ops(), 4),
              (std::vector<std::string>{Receiving(kBytes), Done(kBytes), "submit:on", "end"}))
        << test::Describe(client.Window().Ops());
    client.ExpectChecked(kBytes, kBudgetChars);
    EXPECT_TRUE(client.Checked([](const test::DumpChecker& c) { return c.SawEveryByteValue(); }));
    EXPECT_EQ(test::CompareWithPattern(m_capture, kSeed, kBytes), "");
    client.ExpectIdle();
}

struct ResetCase {
    const char* name;
    std::uint64_t bytes;
    bool resetOnceShown;  // otherwise the peer resets as soon as it has sent its bytes
};

class PeerReset : public HostilePeer, public ::testing::WithParamInterface<ResetCase> {};

// What arrived before the reset stays: shown, counted, captured, and the request ends as
// after a close.
TEST_P(PeerReset, KeepsWhatArrivedAndEndsTheRequest) {
    const ResetCase& c = GetParam();
    const std::uint64_t seed = 0x5E7 + c.bytes;
    test::StreamPeer peer(
        {.seed = seed,
         .bytes = c.bytes,
         .requestBytes = WireLength(kRequest),
         .end = c.resetOnceShown ? StreamEnd::kResetWhenTold : StreamEnd::kResetAtOnce});
    test::CheckedClientTransfer& client = Follow(seed);

    client.Transfer().Submit(test::LoopbackRequest(peer.Port(), kRequest));
    std::optional<SteadyClock::time_point> reset;
    if (c.resetOnceShown) {
        ASSERT_TRUE(client.WaitForShown(c.bytes, kStreamLimit));
        peer.ResetNow();
        reset = SteadyClock::now();
    }
    ASSERT_TRUE(client.Transfer().WaitForIdle(kStreamLimit));
    ASSERT_TRUE(client.Transfer().WaitForWorkerGone(kStreamLimit));

    const std::uint64_t arrived =
        client.Checked([](const test::DumpChecker& d) { return d.Bytes(); });
    RecordProperty("arrived", std::to_string(arrived));
    if (reset) {
        EXPECT_LE(SecondsSince(*reset), test::kPromptSeconds) << "the reset ends the request";
        EXPECT_EQ(arrived, c.bytes);
    } else {
        EXPECT_LE(arrived, c.bytes);
    }
    const auto n = static_cast<std::int64_t>(arrived);
    std::vector<std::string> tail = {Done(n), "submit:on", "end"};
    if (arrived > 0) {
        tail.insert(tail.begin(), Receiving(n));
    }
    EXPECT_EQ(ShapeTail(client.Window().Ops(), tail.size()), tail)
        << test::Describe(client.Window().Ops());
    client.ExpectChecked(arrived, kBudgetChars);
    if (arrived > 0) {
        EXPECT_EQ(test::CompareWithPattern(m_capture, seed, arrived), "");
    } else {
        EXPECT_FALSE(test::FileExists(m_capture)) << "deleted at the start, never written";
    }
    client.ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, PeerReset,
    ::testing::Values(ResetCase{"After64KiBShown", 64 * 1024, true},
                      ResetCase{"AfterThreeMiBAndAFewBytesShown", 3 * kMiB + 5, true},
                      ResetCase{"WhileEightMiBAreInFlight", 8 * kMiB + 3, false}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A byte every 1.5 s keeps the two seconds of silence from ever coming: only Stop ends the
// request, at once, and the worker is heard no more. Stop comes right after the first byte is
// shown: on a loaded machine a later byte can come more than the half second late that would
// let the silence end the request first.
TEST_F(HostilePeer, StopEndsATricklingReplyAtOnce) {
    constexpr std::uint64_t kSeed = 0x7C1;
    constexpr std::uint64_t kBytesBeforeStop = 1;
    test::StreamPeer peer({.seed = kSeed,
                           .bytes = 0,
                           .requestBytes = WireLength(kRequest),
                           .end = StreamEnd::kTrickle,
                           .trickleInterval = 1500ms});
    test::CheckedClientTransfer& client = Follow(kSeed);

    client.Transfer().Submit(test::LoopbackRequest(peer.Port(), kRequest));
    ASSERT_TRUE(client.WaitForShown(kBytesBeforeStop, kRequestLimit));
    const auto stop = SteadyClock::now();
    const test::StopResult atStop = client.Transfer().Stop();
    const bool runningAtStop = atStop.wasRunning;
    const std::size_t opsAtStop = atStop.opsAtStop;
    const std::uint64_t shownAtStop =
        client.Checked([](const test::DumpChecker& d) { return d.Bytes(); });
    EXPECT_LE(SecondsSince(stop), test::kPromptSeconds) << "Stop returned at once";
    ASSERT_TRUE(runningAtStop) << "the trickle must keep the request going";
    ASSERT_TRUE(client.Transfer().WaitForWorkerGone(kRequestLimit));
    EXPECT_LE(SecondsSince(stop), kWorkerGoneSeconds) << "the worker ended at once";
    ASSERT_TRUE(peer.WaitForFinished(1, kRequestLimit)) << "the peer saw the end";

    EXPECT_EQ(client.Window().OpCount(), opsAtStop) << "the worker was heard after Stop";
    const std::vector<test::RecordedOp> ops = client.Window().Ops();
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[ops.size() - 2].kind, OpKind::kSubmit);
    EXPECT_FALSE(ops[ops.size() - 2].fromRun) << "Submit enabled by Stop itself";
    EXPECT_FALSE(ops.back().fromRun) << "the stop told by Stop itself";
    EXPECT_EQ(client.Window().Status(),
              test::RequestStopped(static_cast<std::int64_t>(shownAtStop)));
    client.ExpectChecked(shownAtStop, kBudgetChars);
    EXPECT_GE(peer.Sent(), shownAtStop);
    EXPECT_EQ(test::CompareWithPattern(m_capture, kSeed, shownAtStop), "");
    client.ExpectIdle();
}

struct SilentReaderCase {
    const char* name;
    std::size_t size;   // of the text the peer never reads
    int receiveBuffer;  // of the peer's accepted connection; 0 for the system's default
    bool post;          // the text is the data of a POST, after a short request
    bool fits;          // the system's buffers take it all (about 3 to 4 MiB on loopback)
};

class PeerNeverReads : public HostilePeer,
                       public ::testing::WithParamInterface<SilentReaderCase> {};

// A text that the peer never reads either fits into the system's buffers, so that the
// request counts as sent and ends after the reply's two seconds of silence, or fails after
// its one second. Either way the window thread stays free: its own actions run promptly all
// through the send and the wait.
TEST_P(PeerNeverReads, SendEndsInItsLimitAndTheWindowStaysFree) {
    const SilentReaderCase& c = GetParam();
    test::StreamPeer peer(
        {.seed = 1, .bytes = 0, .end = StreamEnd::kHold, .receiveBuffer = c.receiveBuffer});
    const std::u16string text(c.size, u'r');
    const ClientRequestTexts texts =
        c.post ? test::LoopbackRequest(peer.Port(), kRequest, u"POST", text)
               : test::LoopbackRequest(peer.Port(), text);

    test::CheckedClientTransfer& client = Follow(1);
    client.Transfer().Submit(texts);
    ASSERT_TRUE(client.Window().WaitForStatus(Phase::kConnecting, kRequestLimit));
    test::WindowLatencyProbe probe(client.Window());
    ASSERT_TRUE(client.Transfer().WaitForIdle(kRequestLimit));
    probe.Stop();
    ASSERT_TRUE(client.Transfer().WaitForWorkerGone(kRequestLimit));

    std::vector<std::string> expected = {kLookedUp, "submit:off", kConnecting};
    if (c.post || c.fits) {
        expected.push_back(kRequestSent);
    }
    if (c.fits) {
        if (c.post) {
            expected.push_back(test::StatusShape(Phase::kDataSent));
        }
        expected.push_back(Done(0));
    } else {
        expected.push_back(test::StatusShape(test::SendFailed()));
    }
    expected.insert(expected.end(), {"submit:on", "end"});
    const std::vector<RecordedOp> ops = client.Window().Ops();
    ASSERT_EQ(Shape(ops), expected) << test::Describe(ops);
    // From the status before the last send (or the wait) to the outcome.
    const double took =
        std::chrono::duration<double>(ops[ops.size() - 3].at - ops[ops.size() - 4].at).count();
    if (c.fits) {
        EXPECT_GE(took, test::kTwoSecondsMin) << "the reply was awaited for two seconds";
        EXPECT_LE(took, test::kTwoSecondsMax);
    } else {
        EXPECT_GE(took, test::kOneSecondMin) << "the send was given its second";
        EXPECT_LE(took, test::kOneSecondMax);
    }
    EXPECT_GT(probe.Probes(), 10) << "the window thread was probed all along";
    EXPECT_LE(probe.LongestWaitSeconds(), test::kPromptSeconds)
        << "the window thread was held by the request";
    EXPECT_FALSE(test::FileExists(m_capture)) << "deleted at the start, never written";
    client.ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PeerNeverReads,
    ::testing::Values(SilentReaderCase{"OneMiBRequestFits", kMiB, 0, false, true},
                      SilentReaderCase{"OneMiBOfDataFitsASmallBuffer", kMiB, 4096, true, true},
                      SilentReaderCase{"SixteenMiBRequestFails", 16 * kMiB, 0, false, false},
                      SilentReaderCase{"SixteenMiBOfDataFail", 16 * kMiB, 4096, true, false}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace korvanel

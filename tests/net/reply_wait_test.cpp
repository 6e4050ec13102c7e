// SPDX-License-Identifier: MIT
// How long a client request awaits its reply: the first byte for the wait-time field's seconds,
// never less than two, then two seconds of silence after the last bytes; Stop ends the wait at
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::Done;
using test::PeerEnd;
using test::Receiving;
using test::Shape;

constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr char16_t kRequest[] = u"GET / HTTP/1.0\r\n\r\n";
constexpr char16_t kTypedView[] = u"text typed into the view";

const std::string kLookedUp = test::LookedUpShape();
const std::string kConnecting = test::StatusShape(Phase::kConnecting);
const std::string kRequestSent = test::StatusShape(Phase::kRequestSent);

class ReplyWait : public ::testing::Test {
protected:
    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
};

// The wait-time field sets how long the reply's first byte is awaited, never less than two
// seconds; once bytes have come, two seconds of silence end the reply, whatever the field holds.
struct FirstByteCase {
    const char* name;
    std::u16string waitSeconds;
    std::chrono::milliseconds replyDelay;  // the peer's silence before its reply
    std::string reply;                     // then sent, after which it stays silent
    double minSeconds;                     // the request's length, from Submit to its end
    double maxSeconds;
};

void PrintTo(const FirstByteCase& c, std::ostream* out) {
    *out << c.name;
}

class FirstByteWait : public ReplyWait, public ::testing::WithParamInterface<FirstByteCase> {};

TEST_P(FirstByteWait, TheFirstByteIsAwaitedForTheWaitTimeThenTwoSecondsOfSilenceEndIt) {
    const FirstByteCase& c = GetParam();
    test::LoopbackPeer peer({.reply = c.reply,
                             .replyAfter = "\r\n\r\n",
                             .end = PeerEnd::kStaySilent,
                             .limit = std::chrono::seconds(60),
                             .replyDelay = c.replyDelay});
    test::ClientTransfer harness(m_capture);
    harness.Window().SetViewText(kTypedView);
    const auto start = test::SteadyClock::now();

    ASSERT_TRUE(
        harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest, u"GET", u"", c.waitSeconds),
                         std::chrono::seconds(60)));

    const double took = test::SecondsSince(start);
    EXPECT_GE(took, c.minSeconds);
    EXPECT_LE(took, c.maxSeconds);
    const auto n = static_cast<std::int64_t>(c.reply.size());
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(n));
    if (!c.reply.empty()) {
        EXPECT_EQ(Shape(harness.Window().Ops()),
                  (std::vector<std::string>{kLookedUp, "submit:off", kConnecting, kRequestSent,
                                            test::ViewShape(c.reply.size()), Receiving(n), Done(n),
                                            "submit:on", "end"}))
            << test::Describe(harness.Window().Ops());
        EXPECT_EQ(test::ReadFileBytes(m_capture), c.reply);
    } else {
        EXPECT_EQ(harness.Window().ViewText(), kTypedView);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, FirstByteWait,
    ::testing::Values(FirstByteCase{"ASlowServersReplyIsReadWhole", u"10",
                                    std::chrono::milliseconds(3000),
                                    "HTTP/1.0 200 OK\r\n\r\nslow but whole", 2.9, 12.0},
                      FirstByteCase{"ASilentServerEndsAfterTheWaitTime", u"4",
                                    std::chrono::milliseconds(0), "", 3.9, 12.0},
                      FirstByteCase{"AWaitBelowTwoSecondsIsTwo", u"0", std::chrono::milliseconds(0),
                                    "", test::kTwoSecondsMin, 8.0},
                      FirstByteCase{"AnEmptyWaitIsTwo", u"", std::chrono::milliseconds(0), "",
                                    test::kTwoSecondsMin, 8.0},
                      FirstByteCase{"AfterTheFirstBytesTwoSecondsOfSilenceEndTheReply", u"30",
                                    std::chrono::milliseconds(0), "first bytes",
                                    test::kTwoSecondsMin, 12.0}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Stop while the first byte is awaited, past the two seconds that end a silence, ends the
// request at once.
TEST_F(ReplyWait, StopEndsTheWaitForTheFirstByteAtOnce) {
    test::LoopbackPeer peer({.reply = "", .end = PeerEnd::kStaySilent});
    test::ClientTransfer harness(m_capture);
    harness.Submit(test::LoopbackRequest(peer.Port(), kRequest, u"GET", u"", u"30"));
    ASSERT_TRUE(harness.Window().WaitForStatus(Phase::kRequestSent, kRequestLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto stop = test::SteadyClock::now();
    const test::StopResult result = harness.Stop();
    EXPECT_TRUE(result.wasRunning);
    EXPECT_FALSE(result.state.running);
    ASSERT_TRUE(harness.WaitForWorkerGone(kRequestLimit));
    EXPECT_LE(test::SecondsSince(stop), test::kPromptSeconds);
    EXPECT_EQ(harness.Window().Status(), test::RequestStopped(0));
    EXPECT_TRUE(harness.Window().SubmitEnabled());
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// The lookup of a host name off the window thread, with a resolver that answers when the test
// lets it, or never: Submit disabled meanwhile, the status texts in their order, Stop and a
// new request while a lookup still hangs.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/LookupGate.h"
#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::Shape;
using test::Utf8;

constexpr auto kLimit = std::chrono::milliseconds(15000);
constexpr char16_t kRequest[] = u"GET / HTTP/1.0\r\n\r\n";

ClientRequestTexts Named(std::u16string host, std::uint16_t port) {
    return {std::move(host), test::PortText(port), kRequest, u"", u"GET", u"2"};
}

class HostLookupThread : public ::testing::Test {
protected:
    void Use(const std::shared_ptr<test::LookupGate>& gate) {
        m_harness.Window().OnWindowThread(
            [&] { m_harness.State().m_lookUpHost = test::LookupGate::Of(gate); });
    }

    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
    test::ClientTransfer m_harness{m_capture};
};

TEST_F(HostLookupThread, SubmitIsDisabledWhileTheNameIsLookedUpAndTheTextsKeepTheirOrder) {
    // The peer answers once the request is in, so the reply's end shows it was received.
    test::LoopbackPeer peer(
        {.reply = "pong", .replyAfter = "\r\n\r\n", .end = test::PeerEnd::kClose});
    auto gate = std::make_shared<test::LookupGate>(SocketAddress(test::LoopbackAddress(0)));
    Use(gate);

    m_harness.Submit(Named(u"peer.example", peer.Port()));

    // Submit has returned with the lookup still out: the window is free, the request runs.
    ASSERT_TRUE(test::PollUntil([&] { return gate->Waiting() == 1; }, kLimit));
    const test::ClientSnapshot during = m_harness.Snapshot();
    EXPECT_TRUE(during.running && during.hasThread);
    EXPECT_FALSE(during.hasEndpoint) << "the endpoint comes with the address";
    EXPECT_FALSE(m_harness.Window().SubmitEnabled());
    EXPECT_EQ(Shape(m_harness.Window().Ops()), (std::vector<std::string>{"window submit:off"}));
    EXPECT_EQ(gate->Names(), (std::vector<std::string>{"peer.example"}));

    gate->Open();
    ASSERT_TRUE(m_harness.WaitForIdle(kLimit));
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kLimit));
    EXPECT_EQ(
        Shape(m_harness.Window().Ops()),
        (std::vector<std::string>{
            "window submit:off", "window " + test::StatusShape(LookedUp{true, ""}), "end",
            "submit:off", test::StatusShape(Phase::kConnecting),
            test::StatusShape(Phase::kRequestSent), "view:66", test::StatusShape(BytesReceived{4}),
            test::StatusShape(test::ReplyDone(4)), "submit:on", "end"}))
        << test::Describe(m_harness.Window().Ops());
    EXPECT_EQ(peer.Received(), "GET / HTTP/1.0\r\n\r\n");
}

TEST_F(HostLookupThread, AFailedLookupEndsTheRequestAndTouchesNothingElse) {
    ASSERT_TRUE(test::WriteFileBytes(m_capture, "earlier reply"));
    auto gate = std::make_shared<test::LookupGate>(std::nullopt);
    Use(gate);
    gate->Open();
    const int fdsBefore = test::CountOpenFds();

    m_harness.Submit(Named(u"nowhere.example", 80));

    ASSERT_TRUE(m_harness.WaitForIdle(kLimit));
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kLimit));
    EXPECT_EQ(Shape(m_harness.Window().Ops()),
              (std::vector<std::string>{"window submit:off",
                                        "window " + test::StatusShape(LookedUp{false, ""}),
                                        "window submit:on", "end"}))
        << test::Describe(m_harness.Window().Ops());
    const test::ClientSnapshot after = m_harness.Snapshot();
    EXPECT_FALSE(after.running || after.hasEndpoint || after.hasThread);
    EXPECT_EQ(test::ReadFileBytes(m_capture), "earlier reply");
    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kLimit));
}

// A resolver that never answers: Stop ends the request at once, a new request runs while the
// old lookup still hangs, and the old lookup's late answer changes nothing.
TEST_F(HostLookupThread, StopAbandonsAHangingLookupAndItsLateAnswerIsDropped) {
    auto hanging = std::make_shared<test::LookupGate>(SocketAddress(test::LoopbackAddress(0)));
    Use(hanging);
    m_harness.Submit(Named(u"hangs.example", 9));
    ASSERT_TRUE(test::PollUntil([&] { return hanging->Waiting() == 1; }, kLimit));

    const auto start = test::SteadyClock::now();
    const test::StopResult stopped = m_harness.Stop();
    EXPECT_LE(test::SecondsSince(start), test::kPromptSeconds);
    EXPECT_TRUE(stopped.wasRunning);
    EXPECT_FALSE(stopped.state.running || stopped.state.hasEndpoint || stopped.state.hasThread);
    EXPECT_TRUE(m_harness.Window().SubmitEnabled());

    // A new request, by address, while the old lookup still hangs.
    test::LoopbackPeer peer({.reply = "ok", .end = test::PeerEnd::kClose});
    const std::size_t opsBefore = m_harness.Window().OpCount();
    ClientRequestTexts texts = test::LoopbackRequest(peer.Port(), kRequest);
    m_harness.Submit(texts);
    ASSERT_TRUE(m_harness.WaitForIdle(kLimit));
    EXPECT_EQ(m_harness.Window().Status(), test::ReplyDone(2));
    const std::size_t opsAfter = m_harness.Window().OpCount();
    EXPECT_GT(opsAfter, opsBefore);

    hanging->Open();
    ASSERT_TRUE(test::PollUntil([&] { return hanging->Waiting() == 0; }, kLimit));
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kLimit));
    EXPECT_EQ(m_harness.Window().OpCount(), opsAfter) << "the late answer reached nothing";
    EXPECT_EQ(peer.Accepted(), 1);
}

TEST_F(HostLookupThread, AddressesNeedNoResolver) {
    auto gate = std::make_shared<test::LookupGate>(std::nullopt);
    Use(gate);
    test::LoopbackPeer peer({.reply = "ok", .end = test::PeerEnd::kClose});
    ASSERT_TRUE(m_harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kLimit));
    EXPECT_EQ(m_harness.Window().Status(), test::ReplyDone(2));
    EXPECT_TRUE(gate->Names().empty());
    gate->Open();
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// A client request that does not go the whole way: a host text that names no host, a failed
// lookup, connect or send, a reset reply, and Stop at various moments.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HexDump.h"
#include "common/LookupGate.h"
#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::PeerEnd;
using test::SecondsSince;
using test::Shape;
using test::SteadyClock;
using test::Utf8;

// Runs client requests that break off early and checks the window, the capture file and the
// transfer's state afterwards. The fixture plants a known view text and capture file, so a test
// can tell whether they were left alone, replaced or deleted. A test submits through the harness,
// waits for the moment it needs, then compares the window's recorded operations, in order, with a
// list of short shapes. Becoming idle and the end of the worker thread are separate waits, because
// a stopped request counts as idle while its thread may still be finishing.
constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr char16_t kRequest[] = u"GET / HTTP/1.1\r\n\r\n";
constexpr char16_t kViewBefore[] = u"what the view showed before";
constexpr char kOldCapture[] = "<html>the previous reply</html>";
// Small peer buffers and a text far beyond what the socket buffers take.
constexpr int kSmallBuffer = 4096;
// 16,777,216 characters, 4096 times kSmallBuffer, so a send to a peer that reads nothing has to
// stall.
constexpr std::size_t kHugeText = 16 * 1024 * 1024;

// These two strings are built during dynamic initialisation, so the helpers they call must not
// depend on globals of another source file, whose order of construction is not fixed.
const std::string kLookedUp = test::LookedUpShape();
const std::string kConnecting = test::StatusShape(Phase::kConnecting);

// A client transfer whose view and capture file hold something from before.
class ClientFailure : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no test compares against a capture
    // file that was not written.
    void SetUp() override {
        ASSERT_TRUE(test::WriteFileBytes(m_capture, kOldCapture));
        m_harness.Window().SetViewText(kViewBefore);
    }

    // Stop tests call this right after Stop, before waiting for the worker, so it must hold as
    // soon as Stop returns. No thread in the snapshot therefore does not prove that the thread has
    // ended; WaitForWorkerGone checks that.
    void ExpectIdle() {
        const test::ClientSnapshot state = m_harness.Snapshot();
        EXPECT_FALSE(state.running);
        EXPECT_FALSE(state.hasEndpoint);
        EXPECT_FALSE(state.hasThread);
        EXPECT_TRUE(m_harness.Window().SubmitEnabled());
    }

    // The order of these members matters: the capture path is made from the directory and the
    // harness from the path. Destruction runs backwards, so the harness goes before the directory
    // it writes to.
    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
    test::ClientTransfer m_harness{m_capture};
};

// Host texts that fail as a lookup without asking a name server: the test sends nothing
// beyond this machine. A name goes to the resolver on a thread of its own, with Submit
// disabled until the answer comes (through a window-thread action, which Shape calls "end");
// a text that is no host at all fails at once.
struct FailedLookupCase {
    std::u16string host;
    bool bResolved;  // handed to the resolver
};

class FailedLookup : public ClientFailure,
                     public ::testing::WithParamInterface<FailedLookupCase> {};

TEST_P(FailedLookup, ShowsItsStatusAndStartsNothing) {
    // Counted once the harness exists, so that only descriptors opened by the request can make a
    // difference at the end.
    const int fdsBefore = test::CountOpenFds();
    ClientRequestTexts texts = test::LoopbackRequest(80, kRequest);
    // Port 80 needs no listener here, because the request ends at the lookup and does not get as
    // far as connecting.
    texts.host = GetParam().host;

    m_harness.Submit(texts);
    ASSERT_TRUE(m_harness.WaitForIdle(kRequestLimit));
    // The descriptor count below is compared once, without polling, so the resolver's thread has
    // to be gone first.
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kRequestLimit));

    const std::string failed = "window " + test::StatusShape(LookedUp{false, ""});
    const std::vector<std::string> expected =
        GetParam().bResolved
            ? std::vector<std::string>{"window submit:off", failed, "window submit:on", "end"}
            : std::vector<std::string>{failed};
    EXPECT_EQ(Shape(m_harness.Window().Ops()), expected);
    ExpectIdle();
    // The old capture survives a failed lookup, whereas a failed connect deletes it: the deletion
    // belongs to the part of a request that follows a successful lookup.
    EXPECT_EQ(test::ReadFileBytes(m_capture), kOldCapture);
    EXPECT_EQ(m_harness.Window().ViewText(), kViewBefore);
    EXPECT_EQ(test::CountOpenFds(), fdsBefore) << "the endpoint was released";
}

// The numeric text has parts above 255 and so is no IPv4 address, yet it is still looked up as a
// name. The last case shows that a port and a bare trailing slash do not get a text refused. Tests
// are named by index, Host0 to Host3, since test names cannot hold spaces or dots; a case inserted
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Hosts, FailedLookup,
                         ::testing::Values(FailedLookupCase{u"bad host", true},
                                           FailedLookupCase{u"999.999.999.999", true},
                                           FailedLookupCase{u"a..b", true},
                                           FailedLookupCase{u"bad host:8081/", true}),
                         [](const auto& tp) { return "Host" + std::to_string(tp.index); });

// Host texts that name no host end at once with a status that says why: nothing is looked up,
// connected or started, Submit stays enabled, and the view and capture stay as they were.
struct RefusedHostCase {
    std::u16string host;
    HostTextError error;
};

class RefusedHost : public ClientFailure, public ::testing::WithParamInterface<RefusedHostCase> {};

TEST_P(RefusedHost, ShowsWhyAtOnceAndStartsNothing) {
    const int fdsBefore = test::CountOpenFds();
    ClientRequestTexts texts = test::LoopbackRequest(80, kRequest);
    texts.host = GetParam().host;
    int lookups = 0;
    // The counting lookup is installed on the window thread and before Submit, so it is in place
    // when the request begins. It returns no address, so even an unwanted lookup would fail here
    // without asking a name server.
    m_harness.Window().OnWindowThread([&] {
        m_harness.State().m_lookUpHost = [&lookups](const std::string&) {
            ++lookups;
            return std::optional<SocketAddress>();
        };
    });

    m_harness.Submit(texts);
    ASSERT_TRUE(m_harness.WaitForIdle(kRequestLimit));

    // The status is the only operation allowed: a submit:off or an end in the list would mean that
    // a lookup or a worker had been started.
    EXPECT_EQ(
        Shape(m_harness.Window().Ops()),
        (std::vector<std::string>{"window " + test::StatusShape(HostFault{GetParam().error})}));
    EXPECT_EQ(lookups, 0);
    ExpectIdle();
    EXPECT_EQ(test::ReadFileBytes(m_capture), kOldCapture);
    EXPECT_EQ(m_harness.Window().ViewText(), kViewBefore);
    EXPECT_EQ(test::CountOpenFds(), fdsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RefusedHost,
    ::testing::Values(RefusedHostCase{u"", HostTextError::kEmptyName},
                      RefusedHostCase{u"ftp://localhost", HostTextError::kUnknownScheme},
                      RefusedHostCase{u"https://localhost/index.html", HostTextError::kPath},
                      RefusedHostCase{u"127.0.0.1/?q=1", HostTextError::kQuery},
                      RefusedHostCase{u"user@localhost", HostTextError::kUserInfo},
                      RefusedHostCase{u"127.0.0.1:70000", HostTextError::kBadPort},
                      RefusedHostCase{u"tls://[localhost]", HostTextError::kBadBrackets},
                      RefusedHostCase{u"-bücher.example", HostTextError::kBadIdna},
                      RefusedHostCase{u"https://a⒈com:443", HostTextError::kBadIdna}),
    [](const auto& tp) { return "Host" + std::to_string(tp.index); });

// A name in other letters that the resolver does not know: the status shows the IDNA form
// that was asked for, and nothing starts.
TEST_F(ClientFailure, AFailedLookupOfANameInOtherLettersShowsTheFormAskedFor) {
    ClientRequestTexts texts = test::LoopbackRequest(80, kRequest);
    texts.host = u"例子.测试";
    std::vector<std::string> asked;  // the resolver's thread has ended when the request has
    m_harness.Window().OnWindowThread([&] {
        // Runs on the resolver's thread and writes to a local of this test, so that local must
        // outlive the thread.
        m_harness.State().m_lookUpHost = [&asked](const std::string& name) {
            asked.push_back(name);
            return std::optional<SocketAddress>();
        };
    });

    m_harness.Submit(texts);
    ASSERT_TRUE(m_harness.WaitForIdle(kRequestLimit));
    // Once the thread has ended, the list of names can be read without a lock.
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kRequestLimit));

    // Each label is converted by itself: the first becomes xn--fsqu00a and the second xn--0zwm56d,
    // with the dot kept between them.
    const std::string failed =
        "window " + test::StatusShape(LookedUp{false, "xn--fsqu00a.xn--0zwm56d"});
    EXPECT_EQ(Shape(m_harness.Window().Ops()),
              (std::vector<std::string>{"window submit:off", failed, "window submit:on", "end"}));
    // Comparing the whole list also proves that the name was asked for just once, with no second
    // try in its original letters.
    EXPECT_EQ(asked, std::vector<std::string>{"xn--fsqu00a.xn--0zwm56d"});
    ExpectIdle();
}

struct ConnectFailCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    bool portWithoutDigits;
};

class FailedConnect : public ClientFailure,
                      public ::testing::WithParamInterface<ConnectFailCase> {};

TEST_P(FailedConnect, DeletesTheCaptureResetsTheCountAndLeavesTheView) {
    test::RefusingPort refusing;
    ClientRequestTexts texts = test::LoopbackRequest(refusing.Port(), kRequest);
    if (GetParam().portWithoutDigits) {
        texts.port = u"http";  // port 0
    }

    // Taken before the request is submitted, so the lower bound below covers the whole run. A
    // loopback port refuses at once, so the bound shows that the request holds on for its two
    // seconds instead of giving up at the first refusal.
    const auto start = SteadyClock::now();
    ASSERT_TRUE(m_harness.RunToEnd(texts, kRequestLimit));

    EXPECT_GE(SecondsSince(start), test::kTwoSecondsMin);
    // The entries lack the "window " prefix that a failed lookup or a Stop gives its entries.
    // Submit is enabled again only after the failure is shown, and the end comes last.
    EXPECT_EQ(
        Shape(m_harness.Window().Ops()),
        (std::vector<std::string>{kLookedUp, "submit:off", kConnecting,
                                  test::StatusShape(test::ConnectFailed()), "submit:on", "end"}))
        << test::Describe(m_harness.Window().Ops());
    ExpectIdle();
    // The file must be gone, not merely empty: the old reply is removed even though no new one
    // came.
    EXPECT_FALSE(test::FileExists(m_capture));
    EXPECT_EQ(m_harness.Window().ViewText(), kViewBefore);
}

INSTANTIATE_TEST_SUITE_P(Ports, FailedConnect,
                         ::testing::Values(ConnectFailCase{"RefusedPort", false},
                                           ConnectFailCase{"PortWithoutDigits", true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

struct SendFailCase {
    const char* name;
    bool hugeRequest;  // otherwise the data text is the huge one
};

class FailedSend : public ClientFailure, public ::testing::WithParamInterface<SendFailCase> {};

TEST_P(FailedSend, ShowsSendFailureAfterTheLimit) {
    const bool hugeRequest = GetParam().hugeRequest;
    // A send succeeds as soon as the socket buffers take the data, whether or not the peer reads
    // it. Only a peer that reads nothing, with a small receive buffer and a huge text, makes the
    // send block until its limit.
    test::LoopbackPeer peer({.reply = {},
                             .waitForBytes = 0,
                             .end = PeerEnd::kReadNothing,
                             .receiveBuffer = kSmallBuffer});
    const std::u16string huge(kHugeText, u'a');
    // Just one of the two texts is huge, which decides where the request stalls: in the request
    // text itself, or in the data that follows a request already sent.
    const ClientRequestTexts texts =
        test::LoopbackRequest(peer.Port(), hugeRequest ? huge : std::u16string(kRequest), u"POST",
                              hugeRequest ? u"d=1" : huge);

    ASSERT_TRUE(m_harness.RunToEnd(texts, kRequestLimit));

    std::vector<std::string> expected = {kLookedUp, "submit:off", kConnecting};
    // The request-sent status appears only when the data is the part that stalls, giving seven
    // entries; with a huge request there are six.
    if (!hugeRequest) {
        expected.push_back(test::StatusShape(Phase::kRequestSent));
    }
    expected.insert(expected.end(), {test::StatusShape(test::SendFailed()), "submit:on", "end"});
    EXPECT_EQ(Shape(m_harness.Window().Ops()), expected)
        << test::Describe(m_harness.Window().Ops());
    // The list ends with the failure, submit:on and end, so the third entry from the back is the
    // failure and the fourth is the status shown before the stalled send. With six entries these
    // are indexes 3 and 2, with seven 4 and 3. For the huge request the span also includes the
    // connect, which is short on loopback.
    const std::vector<test::RecordedOp> ops = m_harness.Window().Ops();
    const double sending =
        std::chrono::duration<double>(ops[ops.size() - 3].at - ops[ops.size() - 4].at).count();
    EXPECT_GE(sending, test::kOneSecondMin) << "the send was given its one second";
    EXPECT_LE(sending, test::kOneSecondMax);
    ExpectIdle();
    EXPECT_FALSE(test::FileExists(m_capture));
    EXPECT_EQ(m_harness.Window().ViewText(), kViewBefore);
}

INSTANTIATE_TEST_SUITE_P(Texts, FailedSend,
                         ::testing::Values(SendFailCase{"RequestNotSent", true},
                                           SendFailCase{"DataNotSent", false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ClientFailure, PeerResetMidReplyKeepsWhatArrived) {
    const std::string part = test::PatternBytes(100, 9);
    test::LoopbackPeer peer({.reply = part, .end = PeerEnd::kReset});

    m_harness.Submit(test::LoopbackRequest(peer.Port(), kRequest));
    // The reset must wait until the bytes have been counted, because a TCP reset can make the
    // receiving side drop data it has not read yet.
    ASSERT_TRUE(m_harness.Window().WaitForStatus(BytesReceived{100}, kRequestLimit));
    peer.ResetNow();
    const auto reset = SteadyClock::now();
    ASSERT_TRUE(m_harness.WaitForIdle(kRequestLimit));
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kRequestLimit));

    EXPECT_LE(SecondsSince(reset), test::kPromptSeconds)
        << "the reset ends the request without the silence";
    // A reset after some bytes ends as a finished reply of 100 bytes, not as a failure. The view
    // is filled before the count is shown, so a reader who sees the count also has the text.
    EXPECT_EQ(Shape(m_harness.Window().Ops()),
              (std::vector<std::string>{
                  kLookedUp, "submit:off", kConnecting, test::StatusShape(Phase::kRequestSent),
                  "view:462", test::StatusShape(BytesReceived{100}),
                  test::StatusShape(test::ReplyDone(100)), "submit:on", "end"}))
        << test::Describe(m_harness.Window().Ops());
    EXPECT_EQ(m_harness.Window().ViewText(), test::Widen(test::ReferenceHexDump(part)));
    EXPECT_EQ(test::ReadFileBytes(m_capture), part);
    ExpectIdle();
}

TEST_F(ClientFailure, StopWhileConnectingEndsTheRequestAtOnce) {
    test::UnansweredPort peer;
    // With the listener's queue full, a new connect gets neither an acceptance nor a refusal,
    // which keeps the request in its connecting phase until Stop.
    ASSERT_TRUE(peer.Ready()) << "the listener could not be filled";
    // Counted after the port is set up, since the sockets that fill the listener are open
    // descriptors too.
    const int fdsBefore = test::CountOpenFds();

    m_harness.Submit(test::LoopbackRequest(peer.Port(), kRequest));
    ASSERT_TRUE(m_harness.Window().WaitForStatus(Phase::kConnecting, kRequestLimit));
    m_harness.Stop();
    const auto stopped = SteadyClock::now();
    // Taken before the worker is known to be gone. The same count after its end proves that the
    // worker added nothing to the window once Stop had returned.
    const std::size_t opsAtStop = m_harness.Window().OpCount();

    ExpectIdle();
    EXPECT_FALSE(test::FileExists(m_capture)) << "deleted at the start, never written";
    const TransferFact stoppedText = test::RequestStopped(0);
    EXPECT_EQ(m_harness.Window().Status(), stoppedText);
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kRequestLimit));
    EXPECT_LE(SecondsSince(stopped), test::kPromptSeconds) << "the worker ended at once";
    // Stop itself enables Submit and then shows its text. The worker's usual closing pair,
    // submit:on and end, must not follow.
    EXPECT_EQ(Shape(m_harness.Window().Ops()),
              (std::vector<std::string>{kLookedUp, "submit:off", kConnecting, "window submit:on",
                                        "window " + test::StatusShape(stoppedText)}))
        << test::Describe(m_harness.Window().Ops());
    EXPECT_EQ(m_harness.Window().OpCount(), opsAtStop);
    EXPECT_EQ(m_harness.Window().ViewText(), kViewBefore);
    // Polls for the count instead of comparing it once, so the close may come slightly later.
    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit)) << "the endpoint was closed";
}

// Stop tells that the request was stopped and how many of its bytes had come: none while its
// name is looked up or it connects, and those counted once its reply has begun.
enum class StopPhase { kInLookup, kInConnect, kInReply };

struct StopCase {
    const char* name;
    StopPhase phase;
    std::int64_t count;  // in the stop's fact
};

class StopText : public ClientFailure, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopText, SaysTheRequestWasStoppedWithItsCount) {
    const StopCase& c = GetParam();
    // Shared, because the lookup may still be waiting in the gate on the resolver's thread after
    // Stop has returned.
    auto gate = std::make_shared<test::LookupGate>(SocketAddress(test::LoopbackAddress(0)));
    test::UnansweredPort unanswered;
    test::LoopbackPeer peer(
        {.reply = test::PatternBytes(100, 3), .end = PeerEnd::kStaySilent, .connections = 1});
    ClientRequestTexts texts = test::LoopbackRequest(peer.Port(), kRequest);
    switch (c.phase) {
        case StopPhase::kInLookup:
            m_harness.Window().OnWindowThread(
                [&] { m_harness.State().m_lookUpHost = test::LookupGate::Of(gate); });
            // Replaces the loopback host with a name, so that the request goes through the lookup
            // held by the gate.
            texts.host = u"stopped.example";
            m_harness.Submit(texts);
            // One waiter means that the lookup is really under way; stopping earlier could miss
            // the phase under test.
            ASSERT_TRUE(test::PollUntil([&] { return gate->Waiting() == 1; }, kRequestLimit));
            break;
        case StopPhase::kInConnect:
            ASSERT_TRUE(unanswered.Ready()) << "the listener could not be filled";
            texts.port = test::PortText(unanswered.Port());
            m_harness.Submit(texts);
            ASSERT_TRUE(m_harness.Window().WaitForStatus(Phase::kConnecting, kRequestLimit));
            break;
        case StopPhase::kInReply:
            m_harness.Submit(texts);
            // The peer sends 100 bytes and then keeps the connection open in silence, so the
            // request is still running when Stop comes and its count is settled.
            ASSERT_TRUE(m_harness.Window().WaitForStatus(BytesReceived{100}, kRequestLimit));
            break;
    }

    const test::StopResult stopped = m_harness.Stop();

    EXPECT_TRUE(stopped.wasRunning);
    const TransferFact text = test::RequestStopped(c.count);
    EXPECT_EQ(m_harness.Window().Status(), text);
    const std::vector<test::RecordedOp> ops = m_harness.Window().Ops();
    ASSERT_FALSE(ops.empty());
    // Only the last entry is compared, because the entries before it differ from phase to phase.
    EXPECT_EQ(Shape({ops.back()}), (std::vector<std::string>{"window " + test::StatusShape(text)}))
        << test::Describe(ops);
    ExpectIdle();
    // Lets a held lookup return after the Stop; without this its thread would not end and the wait
    // below would fail. The late answer must not revive the request. In the other two phases
    // nobody waits at the gate.
    gate->Open();
    ASSERT_TRUE(m_harness.WaitForWorkerGone(kRequestLimit));
    EXPECT_EQ(m_harness.Window().Status(), text) << "nothing follows the stop's text";
}

// The receiving case expects 100 because that is the length of the peer's reply.
INSTANTIATE_TEST_SUITE_P(Phases, StopText,
                         ::testing::Values(StopCase{"LookingUp", StopPhase::kInLookup, 0},
                                           StopCase{"Connecting", StopPhase::kInConnect, 0},
                                           StopCase{"Receiving", StopPhase::kInReply, 100}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ClientFailure, StopWhenIdleDoesNothing) {
    m_harness.Stop();
    // Zero holds although SetUp has set the view text, so that preparation is not among the
    // recorded operations.
    EXPECT_EQ(m_harness.Window().OpCount(), 0u);
    ExpectIdle();

    // Nor after a request has ended.
    test::LoopbackPeer peer({.reply = "done", .end = PeerEnd::kClose});
    ASSERT_TRUE(m_harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kRequestLimit));
    const std::vector<test::RecordedOp> before = m_harness.Window().Ops();
    m_harness.Stop();
    // Compares shapes, so a Stop after the end must add no entry, not even a status saying that
    // the request was stopped.
    EXPECT_EQ(Shape(m_harness.Window().Ops()), Shape(before));
    // The finished capture stays: Stop removes nothing that a completed request has written.
    EXPECT_EQ(test::ReadFileBytes(m_capture), "done");
    ExpectIdle();
}

}  // namespace
}  // namespace korvanel

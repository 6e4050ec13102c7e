// SPDX-License-Identifier: MIT
// A client request that reaches its peer: the status texts in order, what goes on the wire,
// what the view shows, and the dialog's state at each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnsiText.h"
#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::Done;
using test::PeerEnd;
using test::Receiving;
using test::Shape;
using test::Utf8;

// Runs whole client requests against a scripted loopback peer and compares the recorded window
// operations, in order, with an expected list. Each test starts the peer first, because its port
// goes into the request texts, then runs the harness to the end and checks the view, the capture
// file and the bytes the peer received. What the peer itself recorded is compared mostly after
// WaitForFinished, since the client can end before the peer has. The parameterized part varies
// method, request and data to pin down when the data follows the request.
constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr char16_t kRequest[] = u"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
constexpr char16_t kTypedView[] = u"text typed into the view";

const std::string kLookedUp = test::LookedUpShape();
const std::string kConnecting = test::StatusShape(Phase::kConnecting);
const std::string kRequestSent = test::StatusShape(Phase::kRequestSent);
const std::string kDataSent = test::StatusShape(Phase::kDataSent);

// m_dir must stay declared before m_capture, whose initializer calls it; members are initialized
// in declaration order.
class ClientRequest : public ::testing::Test {
protected:
    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
};

// A reply followed by the peer's close: every step in order, the request on the wire, the
// end through the window thread, and Submit disabled for exactly the request's length.
TEST_F(ClientRequest, ReplyThenPeerCloseShowsEveryStepAndEndsOnTheWindowThread) {
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    const auto n = static_cast<std::int64_t>(reply.size());
    test::LoopbackPeer peer({.reply = reply, .end = PeerEnd::kClose});
    struct Seen {
        std::string op;
        test::ClientSnapshot state;
        bool submitEnabled;
    };
    // Declared before the harness because the observer writes into it by reference, so it has to
    // outlive the harness.
    std::vector<Seen> seen;
    test::ClientTransfer harness(m_capture);
    // Takes the state during each operation, so that entry i of seen belongs to entry i of the
    // operation list. Reading the state after the run would only show the final one.
    harness.Window().SetObserver([&](const test::RecordedOp& op) {
        seen.push_back({Shape({op}).front(), harness.SnapshotOnWindowThread(),
                        harness.Window().SubmitEnabled()});
    });

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kRequestLimit));
    // The peer's bytes and reset count are read below, so its side of the connection has to be
    // over first.
    ASSERT_TRUE(peer.WaitForFinished(1, kRequestLimit));

    const std::vector<std::string> expected = {
        kLookedUp,    "submit:off", kConnecting, kRequestSent, test::ViewShape(reply.size()),
        Receiving(n), Done(n),      "submit:on", "end"};
    EXPECT_EQ(Shape(harness.Window().Ops()), expected) << test::Describe(harness.Window().Ops());
    EXPECT_EQ(harness.Window().ViewText(), test::Widen(test::ReferenceHexDump(reply)));
    EXPECT_EQ(peer.Received(), ToWireBytes(kRequest));
    EXPECT_EQ(peer.ClientResets(), 1) << "the request ends with an abortive close";

    // Fatal on a mismatch, because the checks below index into seen by position.
    ASSERT_EQ(seen.size(), expected.size());
    // The lookup's status comes before the worker starts; the endpoint already exists.
    EXPECT_FALSE(seen[0].state.running);
    EXPECT_TRUE(seen[0].state.hasEndpoint);
    // With nine operations this covers 1 to 7, from "submit:off" to "submit:on": the request still
    // holds its members when Submit comes back on, and only "end" finds them cleared.
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].state.running && seen[i].state.hasEndpoint && seen[i].state.hasThread)
            << "still running at " << seen[i].op;
    }
    // One entry shorter than the loop above: 1 to 6, since entry 7 is "submit:on" itself.
    for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
        EXPECT_FALSE(seen[i].submitEnabled) << "Submit disabled at " << seen[i].op;
    }
    EXPECT_TRUE(seen[seen.size() - 2].submitEnabled);
    const Seen& end = seen.back();
    EXPECT_FALSE(end.state.running || end.state.hasEndpoint || end.state.hasThread)
        << "the end clears the request's members, on the window thread";
}

// The peer sends its reply and then neither sends nor closes, so only the client's own silence
// limit can end the request.
TEST_F(ClientRequest, ReplyThenTwoSecondsOfSilenceEndsTheRequest) {
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
    test::LoopbackPeer peer({.reply = reply, .end = PeerEnd::kStaySilent});
    test::ClientTransfer harness(m_capture);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kRequestLimit));

    const std::vector<test::RecordedOp> ops = harness.Window().Ops();
    const auto n = static_cast<std::int64_t>(reply.size());
    EXPECT_EQ(Shape(ops), (std::vector<std::string>{kLookedUp, "submit:off", kConnecting,
                                                    kRequestSent, test::ViewShape(reply.size()),
                                                    Receiving(n), Done(n), "submit:on", "end"}))
        << test::Describe(ops);
    ASSERT_EQ(ops.size(), 9u);
    // Entry 5 is the receiving status and entry 6 the done status, so the difference is the wait
    // after the last bytes, without the time spent connecting.
    const double silence = std::chrono::duration<double>(ops[6].at - ops[5].at).count();
    EXPECT_GE(silence, test::kTwoSecondsMin)
        << "the reply is complete after two seconds of silence";
    EXPECT_LE(silence, test::kTwoSecondsMax);
    ASSERT_TRUE(peer.WaitForFinished(1, kRequestLimit));
    EXPECT_EQ(peer.ClientResets(), 1);
}

// The 1500 bytes split into 1024 and 476. At 16 bytes a row that is 64 rows, then 29 full rows and
// one of 12 bytes. With 66 characters a row, the view grows to 64 * 66 = 4224 and then 94 * 66 =
// 6204. The receiving status counts the total so far, hence 1500 and not 476.
TEST_F(ClientRequest, FifteenHundredWaitingBytesComeAsTwoChunksEachStartingARow) {
    const std::string reply = test::PatternBytes(1500, 15);
    test::LoopbackPeer peer({.reply = reply, .end = PeerEnd::kClose});
    test::ClientTransfer harness(m_capture);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), kRequest), kRequestLimit));

    const std::vector<test::RecordedOp> ops = harness.Window().Ops();
    EXPECT_EQ(Shape(ops),
              (std::vector<std::string>{kLookedUp, "submit:off", kConnecting, kRequestSent,
                                        "view:4224", Receiving(1024), "view:6204", Receiving(1500),
                                        Done(1500), "submit:on", "end"}))
        << test::Describe(ops);
    const std::u16string view = harness.Window().ViewText();
    EXPECT_EQ(view, test::Widen(test::ReferenceHexDump(reply.substr(0, 1024)) +
                                test::ReferenceHexDump(reply.substr(1024))));
    ASSERT_EQ(view.size(), 94u * 66u);
    // Row 64 is the second chunk's first: it starts with byte 1024.
    EXPECT_EQ(Utf8(view.substr(64 * 66, 3)),
              test::ReferenceHexDump(reply.substr(1024, 1)).substr(0, 3));
    // The last row: the chunk's last 12 bytes, then 4 blank cells.
    const std::string lastRow = Utf8(view.substr(93 * 66));
    // Each byte takes three cells, so 12 bytes fill cells 0 to 35 and the four missing ones leave
    // 36 to 47 blank. The text column starts at 48; its last four cells, 60 to 63, are blank
    // before the line end.
    EXPECT_EQ(lastRow.substr(36, 12), std::string(12, ' '));
    EXPECT_EQ(lastRow.substr(60, 6), "    \r\n");
    // 1488 is 1024 plus the 29 full rows of 16 bytes in the second chunk.
    EXPECT_EQ(lastRow, test::ReferenceHexDump(reply.substr(1488)));
    EXPECT_EQ(test::ReadFileBytes(m_capture), reply);
}

// For example, port 40000 is typed as 105536, whose low 16 bits are 40000 again. The peer
// accepting one connection shows that the high bits were dropped.
TEST_F(ClientRequest, PortTextBeyond16BitsConnectsToItsLowBits) {
    test::LoopbackPeer peer({.reply = "ok", .end = PeerEnd::kClose});
    test::ClientTransfer harness(m_capture);
    ClientRequestTexts texts = test::LoopbackRequest(peer.Port(), kRequest);
    texts.port = test::PortText(peer.Port() + 65536LL);

    ASSERT_TRUE(harness.RunToEnd(texts, kRequestLimit));

    EXPECT_EQ(peer.Accepted(), 1);
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(2));
}

// What goes on the wire for a method, a request and a data text. The peer replies nothing
// and ends the connection once it has the expected bytes, so anything sent beyond them
// would still show in what it received.
struct SendCase {
    const char* name;
    std::u16string method;
    std::u16string request;
    std::u16string data;
    // Whether the data step takes place, not whether it carries bytes: POST with empty data still
    // shows the data status.
    bool dataSent;
};

// Adds only the parameter interface, because ClientRequest already derives from ::testing::Test;
// TestWithParam would bring in a second Test base.
class ClientRequestSends : public ClientRequest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ClientRequestSends, SendsTheRequestAndTheDataOnlyForPost) {
    const SendCase& c = GetParam();
    const std::string wire = ToWireBytes(c.request) + (c.dataSent ? ToWireBytes(c.data) : "");
    test::LoopbackPeer peer({.reply = {}, .waitForBytes = wire.size(), .end = PeerEnd::kClose});
    test::ClientTransfer harness(m_capture);
    // Text put there beforehand makes an untouched view distinguishable from one that was cleared.
    harness.Window().SetViewText(kTypedView);
    ClientRequestTexts texts = test::LoopbackRequest(peer.Port(), c.request, c.method, c.data);

    ASSERT_TRUE(harness.RunToEnd(texts, kRequestLimit));
    ASSERT_TRUE(peer.WaitForFinished(1, kRequestLimit));

    std::vector<std::string> expected = {kLookedUp, "submit:off", kConnecting, kRequestSent};
    if (c.dataSent) {
        expected.push_back(kDataSent);
    }
    // With no bytes received there is no view or receiving step; the request goes straight to done
    // with a count of 0.
    expected.insert(expected.end(), {Done(0), "submit:on", "end"});
    EXPECT_EQ(Shape(harness.Window().Ops()), expected) << test::Describe(harness.Window().Ops());
    // Compared as a bool so that a failure prints two sizes instead of thousands of bytes.
    EXPECT_TRUE(peer.Received() == wire)
        << "received " << peer.Received().size() << " bytes, expected " << wire.size();
    EXPECT_EQ(harness.Window().ViewText(), kTypedView) << "a request that receives nothing";
    EXPECT_FALSE(test::FileExists(m_capture));
}

// The repeated pair alone gives 1500 * 6 = 9000 bytes on the wire, yet the text has only about
// 3000 UTF-16 units. It passes 4095 only when counted in bytes, so a length taken in characters
// would show up as a cut-off send.
std::u16string LongRequest() {
    std::u16string text = u"POST /upload HTTP/1.1\r\nX-Note: ";
    for (int i = 0; i < 1500; ++i) {
        text += u"中文";  // six bytes each on the wire
    }
    return text + u"\r\n\r\n";
}

// Only the exact text "POST" sends data; lower case or a trailing blank does not. The names become
// part of the test names, so they must be unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Methods, ClientRequestSends,
    ::testing::Values(
        SendCase{"PostSendsRequestThenData", u"POST", kRequest, u"name=值&x=1", true},
        SendCase{"PostWithEmptyDataSendsNothingMore", u"POST", kRequest, u"", true},
        SendCase{"LowerCasePostSendsNoData", u"post", kRequest, u"x=1", false},
        SendCase{"PostWithBlankSendsNoData", u"POST ", kRequest, u"x=1", false},
        SendCase{"GetSendsNoData", u"GET", kRequest, u"x=1", false},
        SendCase{"EmptyRequestCountsAsSent", u"GET", u"", u"x=1", false},
        SendCase{"RequestLongerThan4095BytesIsSentWhole", u"GET", LongRequest(), u"", false},
        SendCase{"DataLongerThan4095BytesIsSentWhole", u"POST", kRequest, LongRequest(), true}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Guards the two long cases above: if LongRequest were shortened below the limit, they would still
// pass without testing a long send.
TEST(ClientRequestWire, LongTextsReallyExceedTheSendBuffer) {
    EXPECT_GT(ToWireBytes(LongRequest()).size(), 4095u);
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// Client requests over TLS and over IPv6, through the client worker and a recording window,
// against peers on 127.0.0.1 and ::1 with certificates made at test time: the status texts
// in order, the failures as the failure end with nothing sent, Stop in the handshake and in
// the reply, the peer's ways of ending, and a 64 MiB reply counted and captured exactly.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "HexDump.h"
#include "HostTarget.h"
#include "ResponseText.h"
#include "common/LoopbackPeer.h"
#include "net/CheckedClientTransfer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"
#include "net/StreamPeer.h"
#include "net/TestPki.h"
#include "net/TlsPeer.h"

namespace korvanel {
namespace {

using test::Done;
using test::Receiving;
using test::Shape;
using test::TestCertificate;
using test::TlsPeer;
using test::TlsPeerEnd;
using test::TlsPeerMode;
using test::Utf8;

// Every wait but those of the 64 MiB test and of Stop's worker is bounded by this. It lies above
// the largest maxSeconds of the failure cases, 13 s, so a slow failure is reported by its own time
// check and not by a run that never ended.
constexpr auto kRequestLimit = std::chrono::milliseconds(20000);
// The Host line stays localhost whatever address a test connects to, since the peer's received
// bytes are compared with this one text. Byte counts must come from ToWireBytes(kRequest), not
// from the length of this UTF-16 literal.
constexpr char16_t kRequest[] = u"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
// Put in the view before a request that must fail, so that a path that clears or writes the view
// shows up as a difference.
constexpr char16_t kTypedView[] = u"text typed into the view";
constexpr std::uint64_t kMiB = 1024 * 1024;

const std::string kLookedUp = test::LookedUpShape();
const std::string kConnecting = test::StatusShape(Phase::kConnecting);
const std::string kHandshaking = test::StatusShape(Phase::kTlsHandshaking);
const std::string kVerified = test::StatusShape(Phase::kTlsVerified);
const std::string kUnverified = test::StatusShape(Phase::kTlsUnverified);
// The TLS field after the handshake: the protocol that both ends' OpenSSL agree on, and
// whether the certificate was checked.
const std::string kVerifiedField = test::TlsShape({"TLSv1.3", true, false});
// The third value is false here and in the verified field. It is true only in the field that the
// peer-end test builds for a connection that ended without the TLS close.
const std::string kUnverifiedField = test::TlsShape({"TLSv1.3", false, false});
const std::string kRequestSent = test::StatusShape(Phase::kRequestSent);
// Expected only when a request carries data, right after the status of the request block.
const std::string kDataSent = test::StatusShape(Phase::kDataSent);

// The first operations of a request to `host`, up to the lookup's status. A host name is
// looked up off the window thread: Submit goes off on the window thread first, and the answer
// comes back through a window-thread action (which Shape shows as "end"). An address needs no
// lookup: its status comes at once.
std::vector<std::string> Opening(const std::u16string& host) {
    const bool named = host.find(u"localhost") != std::u16string::npos;
    return named ? std::vector<std::string>{"window submit:off", kLookedUp, "end"}
                 : std::vector<std::string>{kLookedUp};
}

// Takes the first list by value and returns the longer copy. The joined list is compared whole, so
// an extra, missing or swapped operation anywhere in it fails the test.
std::vector<std::string> Then(std::vector<std::string> first,
                              const std::vector<std::string>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

ClientRequestTexts Texts(std::u16string host, std::uint16_t port, std::u16string method = u"GET",
                         std::u16string data = u"") {
    // The fields take the data before the method, the reverse of this function's parameters. Both
    // are UTF-16 strings, so swapping them would still compile.
    return {std::move(host), test::PortText(port), kRequest,
            std::move(data), std::move(method),    u"2"};
}

// GoogleTest makes a new fixture for each test, so the directory and the capture path are not
// shared between tests. The loops inside a test do reuse the path from case to case.
class TlsRequest : public test::TrustingSuite {
protected:
    static test::PemIdentity Good() { return Certificate(TestCertificate::kGood); }

    // Must stay declared before m_capture, whose initializer calls File on it: members are
    // initialized in the order of declaration.
    test::TempDir m_dir;
    std::string m_capture = m_dir.File("my.html");
};

// A verified request: the texts of a plain one with the handshake's between connect and
// send, and the same rows, counts and capture file.
TEST_F(TlsRequest, VerifiedRequestShowsTheWholeReplyAsAPlainOneWould) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // The count covers the header as well as the body: 17 + 19 + 2 + 5 = 43 bytes, not the 5 of
    // Content-Length.
    const auto n = static_cast<std::int64_t>(reply.size());
    const std::string wire = ToWireBytes(kRequest);
    for (const std::u16string host :
         {u"tls://localhost", u"HTTPS://localhost/", u"https://127.0.0.1", u"tls://[::1]"}) {
        SCOPED_TRACE(Utf8(host));
        const int family = host.find(u"::1") != std::u16string::npos ? AF_INET6 : AF_INET;
        TlsPeer peer({.identity = Good(),
                      .waitForBytes = wire.size(),
                      .reply = reply,
                      .end = TlsPeerEnd::kCloseNotify,
                      .family = family});
        test::ClientTransfer harness(m_capture);
        // Counted once the peer and the harness exist, so that what they opened by then is in the
        // baseline. The check at the end waits for the count to come back, as a descriptor may be
        // closed a little after the last window operation.
        const int fdsBefore = test::CountOpenFds();

        // A run that has not ended has no final list of operations, so the test stops here instead
        // of comparing a partial one; the hosts after it are then not tried.
        ASSERT_TRUE(harness.RunToEnd(Texts(host, peer.Port()), kRequestLimit));

        // The order is part of the check: the verified status and the TLS field stand before the
        // request's status. The short reply is expected as one write to the view and one count.
        EXPECT_EQ(Shape(harness.Window().Ops()),
                  Then(Opening(host), {"submit:off", kConnecting, kHandshaking, kVerified,
                                       kVerifiedField, kRequestSent, test::ViewShape(reply.size()),
                                       Receiving(n), Done(n), "submit:on", "end"}))
            << test::Describe(harness.Window().Ops());
        EXPECT_EQ(harness.Window().ViewText(), test::Widen(test::ReferenceHexDump(reply)));
        EXPECT_EQ(test::ReadFileBytes(m_capture), reply);
        EXPECT_EQ(peer.Received(), wire);
        EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit));
    }
}

TEST_F(TlsRequest, PostDataGoesThroughTheSessionAsASecondBlock) {
    // The two blocks are converted apart and joined with nothing between them; the request's own
    // blank line separates them. The data holds characters outside ASCII, so the expected length
    // has to be taken after conversion.
    const std::string wire = ToWireBytes(kRequest) + ToWireBytes(u"a=1&b=中文");
    TlsPeer peer({.identity = Good(), .waitForBytes = wire.size(), .reply = "ok"});
    test::ClientTransfer harness(m_capture);

    ASSERT_TRUE(harness.RunToEnd(Texts(u"https://localhost", peer.Port(), u"POST", u"a=1&b=中文"),
                                 kRequestLimit));

    // The data block has a status of its own after the request's. The counts of 2 are the bytes of
    // the reply "ok"; what was sent is not counted.
    EXPECT_EQ(
        Shape(harness.Window().Ops()),
        Then(Opening(u"localhost"),
             {"submit:off", kConnecting, kHandshaking, kVerified, kVerifiedField, kRequestSent,
              kDataSent, test::ViewShape(2), Receiving(2), Done(2), "submit:on", "end"}))
        << test::Describe(harness.Window().Ops());
    EXPECT_EQ(peer.Received(), wire);
}

TEST_F(TlsRequest, InsecureTakesAnUntrustedPeerAndSaysSo) {
    // The same identity makes an https request end with kUnknownIssuer in the failure cases. Only
    // the scheme differs here, so the success is due to +insecure.
    TlsPeer peer({.identity = Certificate(TestCertificate::kUntrusted),
                  .waitForBytes = ToWireBytes(kRequest).size(),
                  .reply = "ok"});
    test::ClientTransfer harness(m_capture);

    ASSERT_TRUE(harness.RunToEnd(Texts(u"tls+insecure://localhost", peer.Port()), kRequestLimit));

    EXPECT_EQ(Shape(harness.Window().Ops()),
              Then(Opening(u"localhost"),
                   {"submit:off", kConnecting, kHandshaking, kUnverified, kUnverifiedField,
                    kRequestSent, test::ViewShape(2), Receiving(2), Done(2), "submit:on", "end"}))
        << test::Describe(harness.Window().Ops());
    EXPECT_EQ(peer.Received(), ToWireBytes(kRequest));
}

// A name written in other letters is looked up, sent as SNI and checked against the
// certificate (made for the IDNA form alone) in its IDNA form, which the lookup's status shows;
// the request's bytes go as typed.
TEST_F(TlsRequest, ANameInOtherLettersIsReachedInItsIdnaForm) {
    const std::string idna = "xn--bcher-kva.example";
    test::CertificateRequest request;
    request.commonName = idna;
    request.dnsNames = {idna};
    request.ipAddresses = {};
    TlsPeer peer({.identity = s_trusted->Issue(request),
                  .waitForBytes = ToWireBytes(kRequest).size(),
                  .reply = "ok"});
    test::ClientTransfer harness(m_capture);
    // The lookup runs off the window thread and the test reads the recorded names from its own, so
    // both sides take this lock.
    std::mutex mutex;
    std::vector<std::string> asked;
    // The replacement lookup is put into the window's state on the window thread, ahead of the
    // request that will use it.
    harness.Window().OnWindowThread([&] {
        harness.State().m_lookUpHost = [&](const std::string& name) {
            const std::lock_guard lock(mutex);
            asked.push_back(name);
            // Whatever name was asked for, the answer is that of an address literal, so the
            // invented name needs no DNS and the connection reaches the peer on the IPv4 loopback.
            return LookUpHost("127.0.0.1");
        };
    });

    ASSERT_TRUE(harness.RunToEnd(Texts(u"https://Bücher.example", peer.Port()), kRequestLimit));

    // The shared opening does not fit: it would take this host for an address, and the status must
    // carry the IDNA name in place of the typed one.
    const std::string lookedUp =
        "window " + test::StatusShape(LookedUp{true, "xn--bcher-kva.example"});
    EXPECT_EQ(
        Shape(harness.Window().Ops()),
        (std::vector<std::string>{"window submit:off", lookedUp, "end", "submit:off", kConnecting,
                                  kHandshaking, kVerified, kVerifiedField, kRequestSent,
                                  test::ViewShape(2), Receiving(2), Done(2), "submit:on", "end"}))
        << test::Describe(harness.Window().Ops());
    const std::lock_guard lock(mutex);
    // The whole list is compared, so a second lookup or one with the name as typed fails as well.
    EXPECT_EQ(asked, std::vector<std::string>{idna});
    EXPECT_EQ(peer.ServerName(), idna);
    EXPECT_EQ(peer.Received(), ToWireBytes(kRequest));
}

// Each failure is the failure end: its text, Submit enabled, the view untouched, no capture
// file, nothing sent, nothing left open.
TEST_F(TlsRequest, HandshakeFailuresEndTheRequestWithTheirReasonAndSendNothing) {
    // A failed check of the certificate is told apart from another failure of the handshake.
    const auto verifyFailed = [](TlsReason reason) {
        // The first value tells a failed certificate check from other handshake failures. The
        // facts are later compared whole, so the empty text and list are expected values too.
        return TransferFact(TlsFailed{true, {reason, "", {}}});
    };
    const auto failed = [](TlsReason reason) {
        return TransferFact(TlsFailed{false, {reason, "", {}}});
    };
    const struct {
        const char* label;
        test::TlsPeerScript script;
        std::u16string host;  // "{port}" stands for the peer's port, the field then holding 1
        TransferFact status;  // exact
        // Upper bound for the whole run. Where the peer's answer brings the failure it is 8 s; for
        // the stalled peer, where only the handshake's time limit ends the wait, it is 3 + 5 + 5 =
        // 13 s.
        double maxSeconds;
    } cases[] = {
        {"untrusted",
         {.identity = Certificate(TestCertificate::kUntrusted)},
         u"https://localhost",
         verifyFailed(TlsReason::kUnknownIssuer),
         8},
        {"self-signed",
         {.identity = Certificate(TestCertificate::kSelfSigned)},
         u"tls://localhost",
         verifyFailed(TlsReason::kSelfSigned),
         8},
        {"wrong name",
         {.identity = Certificate(TestCertificate::kOtherName)},
         u"tls://localhost",
         verifyFailed(TlsReason::kNameMismatch),
         8},
        {"expired",
         {.identity = Certificate(TestCertificate::kExpired)},
         u"https://localhost",
         verifyFailed(TlsReason::kExpired),
         8},
        {"not yet valid",
         {.identity = Certificate(TestCertificate::kNotYetValid)},
         u"https://localhost:{port}",
         verifyFailed(TlsReason::kNotYetValid),
         8},
        {"IPv6 address with a zone, certificate for another address",
         {.identity = Certificate(TestCertificate::kOtherName), .family = AF_INET6},
         u"tls://[::1%1]",
         verifyFailed(TlsReason::kAddressMismatch),
         8},
        {"plain text peer",
         {.mode = TlsPeerMode::kPlainText},
         u"https://localhost",
         failed(TlsReason::kPlainText),
         8},
        {"stalled peer",
         {.mode = TlsPeerMode::kStall},
         u"https://localhost",
         failed(TlsReason::kTimeLimit),
         3.0 + 5.0 + 5.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TlsPeer peer(c.script);
        test::ClientTransfer harness(m_capture);
        // The view's text and the old capture file test opposite things: the text must survive the
        // failed request, while the file must be gone after it.
        harness.Window().SetViewText(kTypedView);
        ASSERT_TRUE(test::WriteFileBytes(m_capture, "old reply"));
        const int fdsBefore = test::CountOpenFds();
        const auto start = test::SteadyClock::now();

        std::u16string host = c.host;
        std::uint16_t fieldPort = peer.Port();
        if (const std::size_t at = host.find(u"{port}"); at != std::u16string::npos) {
            host.replace(at, 6, test::PortText(peer.Port()));
            fieldPort = 1;
        }
        ASSERT_TRUE(harness.RunToEnd(Texts(host, fieldPort), kRequestLimit));

        const double took = test::SecondsSince(start);
        EXPECT_LE(took, c.maxSeconds);
        const std::vector<test::RecordedOp> ops = harness.Window().Ops();
        const std::vector<std::string> shape = Shape(ops);
        // Built from the host before the port is filled in, which gives the same opening, as both
        // forms contain localhost.
        const std::vector<std::string> opening =
            Then(Opening(c.host), {"submit:off", kConnecting, kHandshaking});
        // The three further entries are the failure's status, submit:on and end. A localhost case
        // has 6 + 3 = 9 in all, the IPv6 address 4 + 3 = 7. The length is asserted first because
        // the iterators and the index below rely on it.
        ASSERT_EQ(shape.size(), opening.size() + 3) << test::Describe(ops);
        EXPECT_EQ(std::vector<std::string>(shape.begin(), shape.begin() + opening.size()), opening);
        EXPECT_EQ(std::vector<std::string>(shape.end() - 2, shape.end()),
                  (std::vector<std::string>{"submit:on", "end"}));
        // The fact itself is compared and not its shape. It is found by its place in the shape
        // list, so both lists must come from the same copy of the operations.
        EXPECT_EQ(ops[opening.size()].fact, c.status);
        // The stalled run must take at least 5.5 s and, by its maxSeconds, at most 13 s, so giving
        // up the handshake too early fails as well as hanging.
        if (c.script.mode == TlsPeerMode::kStall) {
            EXPECT_GE(took, 0.6 + 4.9) << "the connect, then the whole 5 s handshake limit";
        }
        EXPECT_EQ(harness.Window().ViewText(), kTypedView);
        EXPECT_FALSE(test::FileExists(m_capture)) << "deleted at the start, not written again";
        // A TLS client speaks first, so a peer without TLS can receive handshake bytes. Emptiness
        // cannot be asked of it, only that the request's start is not among them.
        if (c.script.mode == TlsPeerMode::kPlainText) {
            EXPECT_EQ(peer.Received().find("GET /"), std::string::npos) << "no request sent";
        } else {
            EXPECT_EQ(peer.Received(), "") << "nothing sent";
        }
        EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit));
    }
}

TEST_F(TlsRequest, StopDuringTheHandshakeEndsAtOnceAndLeavesNothingOpen) {
    // A peer that stalls keeps the request in the handshake, so Stop cannot race with its
    // completion.
    TlsPeer peer({.mode = TlsPeerMode::kStall});
    test::ClientTransfer harness(m_capture);
    const int fdsBefore = test::CountOpenFds();
    harness.Submit(Texts(u"https://localhost", peer.Port()));
    // Stopping before this status appears would test a stop in the lookup or the connect instead.
    ASSERT_TRUE(harness.Window().WaitSignalled(
        [&] { return harness.Window().Status() == Phase::kTlsHandshaking; }, kRequestLimit));

    const auto start = test::SteadyClock::now();
    const test::StopResult stopped = harness.Stop();
    EXPECT_TRUE(stopped.wasRunning);
    EXPECT_FALSE(stopped.state.running || stopped.state.hasEndpoint || stopped.state.hasThread);
    ASSERT_TRUE(harness.WaitForWorkerGone(std::chrono::seconds(5)));
    EXPECT_LE(test::SecondsSince(start), test::kPromptSeconds);
    // Compared only after the worker is gone, when it can add no more operations; an earlier
    // comparison could miss a late one.
    EXPECT_EQ(harness.Window().OpCount(), stopped.opsAtStop) << "nothing after Stop";
    EXPECT_EQ(harness.Window().Status(), test::RequestStopped(0));
    EXPECT_TRUE(harness.Window().SubmitEnabled());
    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit));
}

TEST_F(TlsRequest, StopMidReplyKeepsWhatWasShownAndEndsAtOnce) {
    // 4 MiB is 4096 chunks of 1024 bytes, while the wait below ends at the first counted bytes, so
    // Stop is meant to fall well inside the reply.
    const std::string reply = test::PatternBytes(4 * kMiB, 3);
    TlsPeer peer({.identity = Good(),
                  .waitForBytes = ToWireBytes(kRequest).size(),
                  .reply = reply,
                  .end = TlsPeerEnd::kStaySilent});
    test::ClientTransfer harness(m_capture);
    const int fdsBefore = test::CountOpenFds();
    harness.Submit(Texts(u"https://localhost", peer.Port()));
    // Rows shown and counted: the status after the first chunk.
    ASSERT_TRUE(harness.Window().WaitSignalled(
        [&] {
            // Read once into a local: two calls could see two different statuses, one for the test
            // of presence and another for the test of kind.
            const std::optional<TransferFact> status = harness.Window().Status();
            return status && std::holds_alternative<BytesReceived>(*status);
        },
        kRequestLimit));

    const auto start = test::SteadyClock::now();
    const test::StopResult stopped = harness.Stop();
    // Taken right after Stop returns, before the wait for the worker, unlike in the handshake
    // test, where the measured time includes that wait.
    EXPECT_LE(test::SecondsSince(start), test::kPromptSeconds);
    EXPECT_TRUE(stopped.wasRunning);
    EXPECT_FALSE(stopped.state.running || stopped.state.hasEndpoint || stopped.state.hasThread);
    // The worker may still be handing on the rest of a receive, to no window; it ends soon.
    ASSERT_TRUE(harness.WaitForWorkerGone(std::chrono::seconds(10)));
    EXPECT_EQ(harness.Window().OpCount(), stopped.opsAtStop) << "nothing after Stop";
    // The stop is told with the bytes counted by then, each of them in the capture.
    const std::optional<TransferFact> status = harness.Window().Status();
    // The pointer leads into status, so that local must outlive it. It is null when there is no
    // status or one of another kind.
    const auto* ended = status ? std::get_if<RequestEnded>(&*status) : nullptr;
    ASSERT_TRUE(ended != nullptr && ended->how == RequestEnd::kStopped)
        << ::testing::PrintToString(status);
    const std::optional<std::int64_t> count = ended->received;
    EXPECT_GT(*count, 0);
    const std::optional<std::string> captured = test::ReadFileBytes(m_capture);
    ASSERT_TRUE(captured.has_value());
    // The file may run ahead of the count but not behind it: with 2048 bytes counted, a capture of
    // 3072 passes and one of 1024 fails.
    EXPECT_GE(captured->size(), static_cast<std::size_t>(*count));
    // Every captured byte is compared, also those past the count. A plain truth check keeps a
    // failure from printing megabytes of both strings.
    EXPECT_TRUE(reply.compare(0, captured->size(), *captured) == 0)
        << "the capture holds the reply's first bytes";
    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit));
}

// close_notify, a TCP close without it, a bad record, and silence: each ends the reply with
// every byte, and the TLS field tells a connection that ended without the TLS close.
TEST_F(TlsRequest, EveryWayThePeerEndsGivesTheWholeReply) {
    // 102403 bytes are 100 full chunks of 1024 and a rest of 3, so the short last chunk is checked
    // too.
    const std::string reply = test::PatternBytes(100 * 1024 + 3, 9);
    const auto n = static_cast<std::int64_t>(reply.size());
    const std::string cut = test::TlsShape({"TLSv1.3", true, true});
    const struct {
        const char* label;
        TlsPeerEnd end;
        // Only the last operations are compared, as many as the list holds, so the test does not
        // depend on how many writes and counts came before. A cut connection has one entry more,
        // the changed TLS field between the last count and the end.
        std::vector<std::string> tail;
    } cases[] = {
        {"close_notify", TlsPeerEnd::kCloseNotify, {Receiving(n), Done(n), "submit:on", "end"}},
        {"TCP close", TlsPeerEnd::kTcpClose, {Receiving(n), cut, Done(n), "submit:on", "end"}},
        {"bad record", TlsPeerEnd::kBadRecord, {Receiving(n), cut, Done(n), "submit:on", "end"}},
        {"silence", TlsPeerEnd::kStaySilent, {Receiving(n), Done(n), "submit:on", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TlsPeer peer({.identity = Good(),
                      .waitForBytes = ToWireBytes(kRequest).size(),
                      .reply = reply,
                      .end = c.end});
        test::ClientTransfer harness(m_capture);

        ASSERT_TRUE(harness.RunToEnd(Texts(u"https://localhost", peer.Port()), kRequestLimit));

        EXPECT_EQ(test::ShapeTail(harness.Window().Ops(), c.tail.size()), c.tail)
            << test::Describe(harness.Window().Ops());
        EXPECT_EQ(test::ReadFileBytes(m_capture), reply);
        // 100 full chunks give 100 * 64 = 6400 rows of 16 bytes and the last 3 bytes one more, so
        // 6401 rows of fixed length are expected.
        EXPECT_EQ(harness.Window().ViewText().size(),
                  (reply.size() / 1024) * 64 * kHexDumpRowLength +
                      HexDumpRows(reply.size() % 1024) * kHexDumpRowLength)
            << "1024-byte chunks";
    }
}

TEST_F(TlsRequest, SixtyFourMiBAreCountedShownAndCapturedExactly) {
    // The peer's reply, the checking client and the comparison of the file must all use this seed,
    // or the bytes would not agree.
    constexpr std::uint64_t kSeed = 0x7153;
    constexpr std::uint64_t kBytes = 64 * kMiB;
    // The peer and the run both get 300 s in place of the usual limit; change the two together, or
    // the shorter one decides.
    TlsPeer peer({.identity = Good(),
                  .waitForBytes = ToWireBytes(kRequest).size(),
                  .reply = test::PatternText(kSeed, 0, kBytes),
                  .limit = std::chrono::milliseconds(300000)});
    test::CheckedClientTransfer client(m_capture, kSeed);

    ASSERT_TRUE(client.Transfer().RunToEnd(Texts(u"https://localhost", peer.Port()),
                                           std::chrono::milliseconds(300000)));

    // The literal is 64 * 1024 * 1024, the same number as kBytes, written out as the expected
    // count.
    EXPECT_EQ(client.Window().Status(), test::ReplyDone(67108864));
    // The whole reply would take 67108864 / 16 = 4194304 rows. The second argument is the text's
    // budget in characters: its rows times the length of a row.
    client.ExpectChecked(kBytes, kResponseTextBudgetRows * kHexDumpRowLength);
    EXPECT_EQ(test::CompareWithPattern(m_capture, kSeed, kBytes), "");
    client.ExpectIdle();
}

// Plain requests to a peer on ::1, by the address with and without brackets: the texts of
// any plain request.
TEST_F(TlsRequest, PlainRequestsReachAPeerOnTheIPv6Loopback) {
    const std::string reply = "HTTP/1.0 200 OK\r\n\r\nsix";
    const auto n = static_cast<std::int64_t>(reply.size());
    // One address in three spellings: bare, in brackets and with all groups written out. None has
    // a scheme, which is what makes the request plain.
    for (const std::u16string host : {u"::1", u"[::1]", u"0:0:0:0:0:0:0:1"}) {
        SCOPED_TRACE(Utf8(host));
        TlsPeer peer({.mode = TlsPeerMode::kPlainText, .reply = reply, .family = AF_INET6});
        test::ClientTransfer harness(m_capture);

        ASSERT_TRUE(harness.RunToEnd(Texts(host, peer.Port()), kRequestLimit));

        // An address needs no lookup, so the list begins with its status, and connecting is
        // followed directly by the request's status, with no handshake or certificate entry
        // between.
        EXPECT_EQ(Shape(harness.Window().Ops()),
                  (std::vector<std::string>{kLookedUp, "submit:off", kConnecting, kRequestSent,
                                            test::ViewShape(reply.size()), Receiving(n), Done(n),
                                            "submit:on", "end"}))
            << "a plain request leaves the TLS field alone"
            << test::Describe(harness.Window().Ops());
        EXPECT_EQ(peer.Received(), ToWireBytes(kRequest));
        EXPECT_EQ(test::ReadFileBytes(m_capture), reply);
    }
}

}  // namespace
}  // namespace korvanel

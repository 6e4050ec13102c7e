// SPDX-License-Identifier: MIT
// The TLS client session over a connected descriptor, against a TLS peer on loopback with
// certificates made at test time: what is verified and how failures read, SNI and ALPN, the
// handshake's limit, a stop in every wait, and the bytes both ways.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>

#include "ReceivedData.h"
#include "TlsSession.h"
#include "WorkerLink.h"
#include "common/LoopbackPeer.h"
#include "net/NetTestSupport.h"
#include "net/RecordingWindowOps.h"
#include "net/TestPki.h"
#include "net/TlsPeer.h"

namespace korvanel {
namespace {

using test::SecondsSince;
using test::SteadyClock;
using test::TestCertificate;
using test::TlsPeer;
using test::TlsPeerEnd;
using test::TlsPeerMode;
using test::TlsPeerScript;

// One CA that the process trusts, one it does not, and the certificates they issue.
class TlsSessionTest : public test::TrustingSuite {};

// One row of the handshake table. The last two fields are what the peer recorded, not what the
// client reports; an empty string means the peer saw no such extension, or no hello at all.
struct HandshakeCase {
    const char* label;
    TestCertificate cert;
    int family;
    TlsOptions options;
    TlsHandshakeResult expected;
    TlsReason error;          // exact reason for a failure
    std::string serverName;   // the SNI the peer saw
    std::string offeredAlpn;  // the ALPN list the peer saw, in wire form
};

// In the ALPN wire form each protocol name follows one byte holding its length, so the eight
// characters of http/1.1 come after the byte 8 and the whole list is nine bytes long.
const std::string kHttp11Wire = std::string("\x08") + "http/1.1";

// The client's hello carries SNI and ALPN and goes out before any certificate comes back. Rows
// that fail verification therefore still expect the name and list to have reached the peer; only
// the row whose name cannot be set expects nothing, since it fails before a hello is sent.
TEST_F(TlsSessionTest, HandshakeVerifiesChainAndNameAndSendsSniAndAlpnAsAsked) {
    using Cert = TestCertificate;
    using R = TlsHandshakeResult;
    // In the options the second value is false only in the two insecure rows, and wherever the
    // third is true the peer must see kHttp11Wire. The name with a NUL inside is built with an
    // explicit length, 5 + 1 + 4 = 10; without it the string would end at "local" and be an
    // ordinary name.
    const HandshakeCase cases[] = {
        {"tls, trusted, by name",
         Cert::kGood,
         AF_INET,
         {"localhost", true, false},
         R::kDone,
         TlsReason::kNone,
         "localhost",
         ""},
        {"https offers http/1.1",
         Cert::kGood,
         AF_INET,
         {"localhost", true, true},
         R::kDone,
         TlsReason::kNone,
         "localhost",
         kHttp11Wire},
        {"by IPv4 address: no SNI",
         Cert::kGood,
         AF_INET,
         {"127.0.0.1", true, false},
         R::kDone,
         TlsReason::kNone,
         "",
         ""},
        {"by IPv6 address over ::1",
         Cert::kGood,
         AF_INET6,
         {"::1", true, true},
         R::kDone,
         TlsReason::kNone,
         "",
         kHttp11Wire},
        {"untrusted chain",
         Cert::kUntrusted,
         AF_INET,
         {"localhost", true, false},
         R::kVerifyFailed,
         TlsReason::kUnknownIssuer,
         "localhost",
         ""},
        {"wrong name",
         Cert::kOtherName,
         AF_INET,
         {"localhost", true, false},
         R::kVerifyFailed,
         TlsReason::kNameMismatch,
         "localhost",
         ""},
        {"wrong address",
         Cert::kOtherName,
         AF_INET,
         {"127.0.0.1", true, false},
         R::kVerifyFailed,
         TlsReason::kAddressMismatch,
         "",
         ""},
        {"expired",
         Cert::kExpired,
         AF_INET,
         {"localhost", true, false},
         R::kVerifyFailed,
         TlsReason::kExpired,
         "localhost",
         ""},
        {"not yet valid",
         Cert::kNotYetValid,
         AF_INET,
         {"localhost", true, false},
         R::kVerifyFailed,
         TlsReason::kNotYetValid,
         "localhost",
         ""},
        {"self-signed",
         Cert::kSelfSigned,
         AF_INET,
         {"localhost", true, true},
         R::kVerifyFailed,
         TlsReason::kSelfSigned,
         "localhost",
         kHttp11Wire},
        {"IPv6 address with a zone: the address is matched without it",
         Cert::kGood,
         AF_INET6,
         {"::1%1", true, false},
         R::kDone,
         TlsReason::kNone,
         "",
         ""},
        {"IPv6 address with a zone, certificate for another address",
         Cert::kOtherName,
         AF_INET6,
         {"::1%1", true, false},
         R::kVerifyFailed,
         TlsReason::kAddressMismatch,
         "",
         ""},
        {"a name that cannot be set for the check fails before the handshake",
         Cert::kGood,
         AF_INET,
         {std::string("local\0host", 10), true, false},
         R::kVerifyFailed,
         TlsReason::kNameNotSettable,
         "",
         ""},
        {"insecure takes the untrusted chain",
         Cert::kUntrusted,
         AF_INET,
         {"localhost", false, true},
         R::kDone,
         TlsReason::kNone,
         "localhost",
         kHttp11Wire},
        {"insecure takes a wrong name and an expired one",
         Cert::kExpired,
         AF_INET,
         {"other.test", false, false},
         R::kDone,
         TlsReason::kNone,
         "other.test",
         ""},
    };
    // Each row gets its own peer, descriptor, link and session, so nothing carries over from one
    // to the next. A failed ASSERT leaves the whole test, not just the row, and the later rows
    // then do not run.
    for (const HandshakeCase& c : cases) {
        SCOPED_TRACE(c.label);
        TlsPeerScript script;
        script.family = c.family;
        script.identity = Certificate(c.cert);
        // An empty certificate here means the test's own setup failed; stopping now keeps that
        // from showing up as a misleading handshake result.
        ASSERT_FALSE(script.identity.certificate.empty());
        TlsPeer peer(script);
        // The family has to match the one in the script, because the peer listens on the loopback
        // address of that family only.
        const int fd = test::ConnectToLoopback(peer.Port(), 0, c.family);
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session(c.options);
        EXPECT_EQ(session.Handshake(link, fd), c.expected);
        EXPECT_EQ(session.Error().reason, c.error) << ::testing::PrintToString(session.Error());
        if (c.expected == R::kDone) {
            // ALPN is checked in both directions: a row that offered nothing must end with an
            // empty protocol rather than a default one.
            EXPECT_EQ(session.AlpnProtocol(), c.options.bOfferHttp11 ? "http/1.1" : "");
            EXPECT_TRUE(session.Version() == "TLSv1.3" || session.Version() == "TLSv1.2")
                << session.Version();
        }
        // The descriptor is closed first so that a peer still waiting on the connection sees it
        // end. The peer's records are read only after it has finished, when its thread no longer
        // changes them.
        close(fd);
        ASSERT_TRUE(peer.WaitForFinished(1, std::chrono::seconds(10)));
        EXPECT_EQ(peer.ServerName(), c.serverName);
        EXPECT_EQ(peer.OfferedAlpn(), c.offeredAlpn);
        // A client that refuses the certificate never sends its Finished message, so the peer
        // cannot count that handshake as done, even though it saw the hello.
        EXPECT_EQ(peer.Handshakes(), c.expected == R::kDone ? 1 : 0);
    }
}

// Plain text must fail within 3.0 seconds, well under the 4.9 that the stalled peer must last at
// least, so the first row cannot pass by merely running into the time limit.
TEST_F(TlsSessionTest, PlainTextAndStalledPeersFailTheHandshakeWithinItsLimit) {
    const struct {
        const char* label;
        TlsPeerMode mode;
        int limitMs;
        double minSeconds;
        double maxSeconds;
        TlsReason reason;
    } cases[] = {
        {"plain text", TlsPeerMode::kPlainText, kTlsHandshakeLimitMs, 0.0, 3.0,
         TlsReason::kPlainText},
        {"stalled", TlsPeerMode::kStall, kTlsHandshakeLimitMs, 4.9, 12.0, TlsReason::kTimeLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TlsPeer peer({.mode = c.mode});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        const auto start = SteadyClock::now();
        EXPECT_EQ(session.Handshake(link, fd, c.limitMs), TlsHandshakeResult::kFailed);
        const double took = SecondsSince(start);
        EXPECT_GE(took, c.minSeconds);
        EXPECT_LE(took, c.maxSeconds);
        // The whole error is compared, so a failure with one of these reasons must also leave the
        // words and the remaining member empty.
        EXPECT_EQ(session.Error(), (TlsError{c.reason, "", {}}));
        close(fd);
    }
}

// A TLS alert record, as a server sends it to refuse a handshake: fatal, and the alert's number.
std::string AlertRecord(unsigned char alert) {
    // The bytes are the alert record type, the version 3.3, a two-byte length of 2, the level
    // "fatal" and the alert's number; AlertRecord(40) ends in 02 28 and is seven bytes long. The
    // braced list keeps the zero byte, at which a C string would end.
    return std::string{'\x15', '\x03', '\x03', '\x00', '\x02', '\x02', static_cast<char>(alert)};
}

// Peers that end the handshake before it is done: the reason read from OpenSSL's codes, the
// alert keeping OpenSSL's name for it; a reason that is none of ours keeps OpenSSL's words.
TEST_F(TlsSessionTest, APeerThatEndsTheHandshakeIsToldItsReason) {
    const struct {
        const char* label;
        test::PeerScript script;
        bool reset;
        TlsError reason;  // kOther: any printable words of OpenSSL's
    } cases[] = {
        {"alert: handshake failure",
         {.reply = AlertRecord(40)},
         false,
         {TlsReason::kAlert, "handshake failure", {}}},
        {"alert: protocol version",
         {.reply = AlertRecord(70)},
         false,
         {TlsReason::kAlert, "protocol version", {}}},
        {"closed at once", {.reply = ""}, false, {TlsReason::kPeerClosed, "", {}}},
        {"reset",
         {.reply = "", .end = test::PeerEnd::kReset},
         true,
         {TlsReason::kPeerReset, "", {}}},
        // Application data before the server's hello: OpenSSL's own words for it, whatever
        // its version calls it.
        {"application data in the handshake",
         {.reply = std::string{'\x17', '\x03', '\x03', '\x00', '\x01', 'x'}},
         false,
         {TlsReason::kOther, "", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::LoopbackPeer peer(c.script);
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        // The reset must be in place before the client starts, or the handshake would race with
        // it. Waiting for the accept makes sure there is a connection to reset, and waiting for
        // the finish makes sure the reset has been carried out.
        if (c.reset) {
            ASSERT_TRUE(
                test::PollUntil([&] { return peer.Accepted() == 1; }, std::chrono::seconds(10)));
            peer.ResetNow();
            ASSERT_TRUE(peer.WaitForFinished(1, std::chrono::seconds(10)));
        }
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        EXPECT_EQ(session.Handshake(link, fd), TlsHandshakeResult::kFailed);
        const TlsError error = session.Error();
        // For kOther the row's empty words are only a placeholder. OpenSSL's text can differ
        // between versions, so a full comparison would tie the test to one of them.
        if (c.reason.reason != TlsReason::kOther) {
            EXPECT_EQ(error, c.reason);
        } else {
            EXPECT_EQ(error.reason, TlsReason::kOther) << ::testing::PrintToString(error);
            EXPECT_FALSE(error.words.empty());
            // Printable ASCII runs from 0x20 to 0x7e. A byte of 0x80 or more fails too, whether
            // char is signed (negative, so below 0x20) or unsigned (above 0x7e).
            EXPECT_TRUE(std::all_of(error.words.begin(), error.words.end(), [](char ch) {
                return ch >= 0x20 && ch < 0x7f;
            })) << error.words;
        }
        close(fd);
    }
}

// One handshake record of 16 KiB, every message in it an empty HelloRequest, which a client
// in its handshake passes over: a peer that sends these without end keeps OpenSSL reading.
std::string HelloRequestRecord() {
    // 16384 is the largest plaintext a TLS record may carry. The length goes out high byte first:
    // 16384 is 0x4000, so the bytes are 0x40 and 0x00.
    constexpr std::size_t kBody = 16384;
    std::string record = {'\x16', '\x03', '\x03', static_cast<char>(kBody >> 8),
                          static_cast<char>(kBody & 0xff)};
    // A HelloRequest is four zero bytes, type 0 and a three-byte length of 0, so a body of zeros
    // holds 16384 / 4 = 4096 complete messages and none is split across records.
    record.append(kBody, '\0');
    return record;
}

// With input always ready, the handshake never has to wait for the socket. A limit or a stop
// looked at only while waiting would never take effect here, which is what sets this test apart
// from the one with a stalled peer.
TEST_F(TlsSessionTest, AFloodOfHandshakeMessagesNeitherOutlastsTheLimitNorHoldsTheStop) {
    // The time limit, however fast the messages come.
    {
        test::LoopbackPeer peer({.reply = HelloRequestRecord(), .end = test::PeerEnd::kRepeat});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        const auto start = SteadyClock::now();
        // The limit is 1000 ms; the lower bound of 0.9 seconds shows that the flood did not make
        // the handshake fail early for another reason.
        EXPECT_EQ(session.Handshake(link, fd, 1000), TlsHandshakeResult::kFailed);
        const double took = SecondsSince(start);
        EXPECT_GE(took, 0.9);
        EXPECT_LE(took, 4.0);
        EXPECT_EQ(session.Error().reason, TlsReason::kTimeLimit);
        close(fd);
    }
    // A stop in the middle of the flood takes the lock within one bounded call.
    {
        test::LoopbackPeer peer({.reply = HelloRequestRecord(), .end = test::PeerEnd::kRepeat});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        // The future is declared after the link and the session, so it is destroyed before them,
        // and a future from std::async waits for its task. An ASSERT that leaves the block early
        // therefore cannot pull these objects from under the worker.
        auto handshake =
            std::async(std::launch::async, [&] { return session.Handshake(link, fd); });
        // Still running after half a second means the stop below meets a handshake in progress,
        // not one that has ended.
        ASSERT_EQ(handshake.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
        const auto start = SteadyClock::now();
        // The time is taken around Stop alone, since the question is how long the worker can keep
        // the caller waiting. The descriptor is closed in the callback given to Stop, not
        // directly, so that the close is coordinated with a worker that may be using it.
        link.Stop([&] { close(fd); });
        EXPECT_LE(SecondsSince(start), test::kPromptSeconds) << "Stop waited for the worker";
        ASSERT_EQ(handshake.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(handshake.get(), TlsHandshakeResult::kStopped);
    }
}

TEST_F(TlsSessionTest, StopEndsTheHandshakeAtOnceAndTheSessionNeverTouchesTheClosedSocket) {
    TlsPeer peer({.mode = TlsPeerMode::kStall});
    const int fd = test::ConnectToLoopback(peer.Port());
    ASSERT_GE(fd, 0);
    WorkerLink link;
    // The session is on the heap so that the test can destroy it at a chosen moment, after the
    // descriptor is closed. By then the number could belong to another file, so the destructor
    // must not send or close anything on it. TlsOptions is spelled out because make_unique cannot
    // forward a bare braced list.
    auto session = std::make_unique<TlsSession>(TlsOptions{"localhost", true, false});
    auto handshake = std::async(std::launch::async, [&] { return session->Handshake(link, fd); });
    ASSERT_EQ(handshake.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the stalled peer holds the handshake";
    const auto start = SteadyClock::now();
    link.Stop([&] { close(fd); });
    ASSERT_EQ(handshake.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Here the time covers both Stop and the worker's return, so a handshake that noticed the stop
    // only at its own limit would fail.
    EXPECT_LE(SecondsSince(start), test::kPromptSeconds);
    EXPECT_EQ(handshake.get(), TlsHandshakeResult::kStopped);
    session.reset();  // frees OpenSSL's objects; the descriptor is already gone
}

TEST_F(TlsSessionTest, RequestAndReplyGoThroughWhicheverWayThePeerEnds) {
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // 300 * 1024 + 17 = 307217 bytes need at least 19 TLS records of 16384 bytes. The odd length
    // means no even chunk size divides it, so the end of the data does not fall on a chunk
    // boundary.
    const std::string reply = test::PatternBytes(300 * 1024 + 17, 7);
    const struct {
        const char* label;
        TlsPeerEnd end;
        ReceiveEnd expected;
    } cases[] = {
        {"close_notify", TlsPeerEnd::kCloseNotify, ReceiveEnd::kClosed},
        {"TCP close without close_notify", TlsPeerEnd::kTcpClose, ReceiveEnd::kClosed},
        {"silence", TlsPeerEnd::kStaySilent, ReceiveEnd::kSilence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The peer is told to wait for the 35 bytes of the request before it replies. Once the
        // reply is here the request has arrived in full, so Received can be compared below without
        // waiting for the peer to finish, which the silent one might not do.
        TlsPeer peer({.identity = Certificate(TestCertificate::kGood),
                      .waitForBytes = request.size(),
                      .reply = reply,
                      .end = c.end});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, true});
        ASSERT_EQ(session.Handshake(link, fd), TlsHandshakeResult::kDone)
            << ::testing::PrintToString(session.Error());
        ASSERT_TRUE(SendWithTimeout(session, request, 1, link));
        std::string received;
        std::size_t chunks = 0;
        bool chunksFit = true;
        ReceiveBatch batch;
        // 500 is the silence limit, and it is what ends the third row. The callback returns true
        // every time, so the receive is not cut short from this side.
        const ReceiveEnd end =
            ReceiveChunks(link, session, 500, batch, [&](std::span<const std::uint8_t> chunk) {
                ++chunks;
                // The flag stays false once any chunk is empty or too large; a later good chunk
                // cannot hide it.
                chunksFit = chunksFit && !chunk.empty() && chunk.size() <= kReceiveChunkSize;
                received.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                return true;
            });
        EXPECT_EQ(end, c.expected);
        EXPECT_EQ(received.size(), reply.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings of 300 KiB.
        EXPECT_TRUE(received == reply);
        EXPECT_TRUE(chunksFit);
        // The division rounds up to the fewest chunks that could hold the reply: 10 bytes in
        // chunks of 4 would give (10 + 3) / 4 = 3. More are allowed, since a chunk need not be
        // full.
        EXPECT_GE(chunks, (reply.size() + kReceiveChunkSize - 1) / kReceiveChunkSize);
        EXPECT_EQ(peer.Received(), request);
        close(fd);
    }
}

TEST_F(TlsSessionTest, StopEndsTheReceiveAtOnce) {
    TlsPeer peer({.identity = Certificate(TestCertificate::kGood),
                  .reply = "partial",
                  .end = TlsPeerEnd::kStaySilent});
    const int fd = test::ConnectToLoopback(peer.Port());
    ASSERT_GE(fd, 0);
    WorkerLink link;
    TlsSession session({"localhost", true, false});
    ASSERT_EQ(session.Handshake(link, fd), TlsHandshakeResult::kDone)
        << ::testing::PrintToString(session.Error());
    // Declared before the future below, so the promise is still alive whenever the worker's
    // callback runs.
    std::promise<void> firstChunk;
    auto receive = std::async(std::launch::async, [&] {
        ReceiveBatch batch;
        bool first = true;
        // The silence limit is set very long, so a receive that ends promptly can only have been
        // ended by the stop.
        return ReceiveChunks(link, session, 60000, batch, [&](std::span<const std::uint8_t>) {
            // A promise may be set only once and throws the second time, and even this short reply
            // may arrive in more than one chunk, so only the first call sets it.
            if (std::exchange(first, false)) {
                firstChunk.set_value();
            }
            return true;
        });
    });
    // The first chunk proves that the worker is inside the receive. The peer then stays silent, so
    // the stop finds it waiting for more.
    ASSERT_EQ(firstChunk.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    const auto start = SteadyClock::now();
    link.Stop([&] { close(fd); });
    ASSERT_EQ(receive.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LE(SecondsSince(start), test::kPromptSeconds);
    EXPECT_EQ(receive.get(), ReceiveEnd::kStopped);
}

TEST_F(TlsSessionTest, AnEmptySendIsTrueAndASendAfterTheStopIsFalse) {
    TlsPeer peer({.identity = Certificate(TestCertificate::kGood),
                  .waitForBytes = 1,
                  .end = TlsPeerEnd::kStaySilent});
    const int fd = test::ConnectToLoopback(peer.Port());
    ASSERT_GE(fd, 0);
    WorkerLink link;
    TlsSession session({"localhost", true, false});
    ASSERT_EQ(session.Handshake(link, fd), TlsHandshakeResult::kDone)
        << ::testing::PrintToString(session.Error());
    EXPECT_TRUE(SendWithTimeout(session, "", 1, link));
    // The link is not stopped yet and the peer is still connected, so it is the negative limit
    // alone that makes this send fail.
    EXPECT_FALSE(SendWithTimeout(session, "x", -1, link));
    link.Stop([&] { close(fd); });
    // The limit is valid again and the same call form succeeded above, so the difference is the
    // stop.
    EXPECT_FALSE(SendWithTimeout(session, "x", 1, link));
}

// A send that the peer does not read runs into its limit, and a stop ends it at once, as a
// plain socket's send does.
TEST_F(TlsSessionTest, ASendThatThePeerDoesNotReadEndsAtItsLimitOrAtOnceOnStop) {
    // 32 MiB is far more than the socket buffers normally take in, so the send has to block. The
    // peer is stuck in turn: its own 16 MiB reply fills the other direction, because the client
    // never reads.
    const std::string flood = test::PatternBytes(32 * 1024 * 1024, 3);
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "limit");
        // The peer reads nothing: it sends a reply that nobody reads.
        TlsPeer peer({.identity = Certificate(TestCertificate::kGood),
                      .reply = test::PatternBytes(16 * 1024 * 1024, 5),
                      .end = TlsPeerEnd::kStaySilent});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        ASSERT_EQ(session.Handshake(link, fd), TlsHandshakeResult::kDone)
            << ::testing::PrintToString(session.Error());
        // The stopped run gets 60 seconds, far beyond the 10 it is waited for, so its limit cannot
        // be what ends it.
        const std::int32_t limitSeconds = stop ? 60 : 1;
        const auto start = SteadyClock::now();
        auto sending = std::async(std::launch::async, [&] {
            return SendWithTimeout(session, flood, limitSeconds, link);
        });
        if (stop) {
            // The send must still be blocked after half a second; otherwise the stop would have
            // nothing to interrupt.
            ASSERT_EQ(sending.wait_for(std::chrono::milliseconds(500)),
                      std::future_status::timeout);
            const auto stopped = SteadyClock::now();
            link.Stop([&] { close(fd); });
            ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_LE(SecondsSince(stopped), test::kPromptSeconds) << "Stop waited for the send";
            EXPECT_FALSE(sending.get());
        } else {
            ASSERT_EQ(sending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            // A send cut off by its limit reports false even though part of the data has gone out,
            // so false does not mean that nothing was sent.
            EXPECT_FALSE(sending.get());
            const double took = SecondsSince(start);
            EXPECT_GE(took, test::kOneSecondMin);
            EXPECT_LE(took, test::kOneSecondMax);
            // Only this branch closes the descriptor itself; in the other one Stop's callback has
            // done so. A second close could hit a number already given to something else.
            close(fd);
        }
    }
}

}  // namespace
}  // namespace korvanel

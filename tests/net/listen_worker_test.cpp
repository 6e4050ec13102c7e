// SPDX-License-Identifier: MIT
// Server mode: listening, one peer at a time shown in the response text, replies to it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "ListenWorker.h"
#include "common/LoopbackPeer.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"
#include "net/RecordingWindowOps.h"
#include "net/ServerTransfer.h"

namespace korvanel::test {
namespace {

// Whether `fd` saw a reset (or the end) from the other side within `timeout`.
bool SeesEndOrReset(int fd, std::chrono::milliseconds timeout) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) {
        // Silence for the whole timeout and a failing poll both count as nothing seen.
        return false;
    }
    char byte = 0;
    // An orderly end makes recv return 0 and a reset makes it return -1, so both give true. A
    // waiting byte gives false, and it is taken from the stream in the process.
    return recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TransferFact Started(std::uint16_t port, std::int32_t wait) {
    // The port is the one the start text shows, not the one bound: a start on port 0 is expected
    // to show 0 although the system picks a real port.
    return Listening{port, wait};
}

TransferFact Received(std::int64_t connection, std::int64_t total) {
    // The first count is for the current connection and the second runs on over all of them since
    // the start. After two peers with 6 bytes each the status is Received(6, 12).
    return PeerBytesReceived{connection, total};
}

TEST(ListenWorker, StartShowsPortAndWaitAndAcceptsAPeer) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0", u"7"));
    EXPECT_TRUE(server.Listening());
    EXPECT_EQ(server.Window().Status(), Started(0, 7));
    const std::uint16_t port = server.BoundPort();
    ASSERT_NE(port, 0);

    const int client = ConnectToLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAllBytes(client, "HTTP/1.1 200 OK\r\n"));
    // The line is 17 bytes with its CR and LF, and as the first peer's data it gives both counts
    // the same value.
    ASSERT_TRUE(server.Window().WaitForStatus(Received(17, 17), 5s));
    EXPECT_EQ(server.Window().ViewText(), Widen(ReferenceHexDump("HTTP/1.1 200 OK\r\n")));
    const auto statuses = server.Window().Statuses();
    ASSERT_GE(statuses.size(), 3u);
    // The status just before the last one must be the new connection, so the 17 bytes have to be
    // announced in a single step with nothing in between.
    EXPECT_EQ(statuses[statuses.size() - 2], Phase::kNewConnection);
    close(client);
}

// Another program listens on the port on 127.0.0.1 only, or on ::1 only: binding all
// addresses in both families must fail, and the window must not claim to listen.
class PortInUse : public ::testing::TestWithParam<int> {};

TEST_P(PortInUse, FailsAndLeavesEverythingAsItWas) {
    const OneFamilyListener taken(GetParam());
    if (taken.NoIPv6()) {
        GTEST_SKIP() << "this machine has no IPv6 on the loopback";
    }
    ASSERT_NE(taken.Port(), 0) << "errno " << taken.Error();
    ServerTransfer server;
    // Counted while the other listener is already open, so its socket is part of both counts and
    // only what the failed start leaves behind can make a difference.
    const int before = CountOpenFds();
    EXPECT_FALSE(server.Start(PortText(taken.Port())));
    EXPECT_EQ(server.Window().Status(), ListenFailed{});
    const auto statuses = server.Window().Statuses();
    // Looks through the whole history, because a claim to listen that was soon replaced by the
    // failure would not show in the last status. The 10 is the wait used when Start gets no second
    // argument.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), Started(taken.Port(), 10)), 0);
    EXPECT_FALSE(server.Listening());
    EXPECT_FALSE(server.HoldsListener());
    EXPECT_EQ(CountOpenFds(), before);
    // A free port afterwards works.
    EXPECT_TRUE(server.Start(u"0"));
    EXPECT_TRUE(server.Listening());
}

INSTANTIATE_TEST_SUITE_P(Families, PortInUse, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& param) {
                             return std::string(param.param == AF_INET6 ? "OnIPv6LoopbackOnly"
                                                                        : "OnIPv4LoopbackOnly");
                         });

struct PortCase {
    const char* name;
    std::u16string text;
    std::uint16_t shown;
};

class ListenPortText : public ::testing::TestWithParam<PortCase> {};

TEST_P(ListenPortText, KeepsTheLow16BitsAndNamesThemInTheStartText) {
    const PortCase& c = GetParam();
    ServerTransfer server;
    ASSERT_TRUE(server.Start(c.text)) << ::testing::PrintToString(server.Window().Status());
    EXPECT_EQ(server.Window().Status(), Started(c.shown, 10));
    // A shown port of 0 stands for the system's choice, so the bound port cannot be known
    // beforehand and is only required not to be 0.
    if (c.shown != 0) {
        EXPECT_EQ(server.BoundPort(), c.shown);
    } else {
        EXPECT_NE(server.BoundPort(), 0);  // the system chose a port
    }
}

// 70000 is 65536 + 4464, so its low 16 bits are 4464. That case binds this very port and needs it
// to be free on the machine, while the other two let the system choose.
INSTANTIATE_TEST_SUITE_P(Texts, ListenPortText,
                         ::testing::Values(PortCase{"Wraps70000To4464", u"70000", 4464},
                                           PortCase{"EmptyIsZero", u"", 0},
                                           PortCase{"NoDigitsIsZero", u"abc", 0}),
                         [](const auto& param) { return param.param.name; });

struct WaitCase {
    const char* name;
    std::u16string wait;
};

class ZeroWait : public ::testing::TestWithParam<WaitCase> {};

int CountNewConnections(RecordingWindowOps& window) {
    // Counts over the history and not the last status, so a connection stays counted after later
    // statuses have replaced its own.
    const auto statuses = window.Statuses();
    return static_cast<int>(std::count(statuses.begin(), statuses.end(), Phase::kNewConnection));
}

// With no wait, only data already waiting is taken; a late sender is not watched, its
// connection stays open for replies, and the next connection is accepted at once.
TEST_P(ZeroWait, TakesOnlyWaitingDataThenMovesOn) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0", GetParam().wait));
    const std::uint16_t port = server.BoundPort();

    // Connects without sending, so that the worker finds nothing waiting when it accepts this
    // peer.
    const int late = ConnectToLoopback(port);
    ASSERT_GE(late, 0);
    ASSERT_TRUE(server.WaitForPeer(5s));
    // A bounded look for bytes that must not be shown: the worker has already moved on.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(SendAllBytes(late, "late"));
    std::this_thread::sleep_for(300ms);
    // Had the late bytes been read, a byte count would have replaced this status and the view
    // would hold a row.
    EXPECT_EQ(server.Window().Status(), Phase::kNewConnection);
    EXPECT_EQ(server.Window().ViewText(), u"");
    // Its connection stays open: a reply reaches it.
    server.Reply(u"still here");
    std::string got;
    EXPECT_TRUE(ReadExactly(late, 10, got, 5s));
    EXPECT_EQ(got, "still here");
    // And the worker accepts the next connection without waiting on this one.
    const int next = ConnectToLoopback(port);
    EXPECT_TRUE(server.Window().WaitSignalled(
        [&] { return CountNewConnections(server.Window()) == 2; }, 5s));
    close(late);
    close(next);
}

INSTANTIATE_TEST_SUITE_P(Fields, ZeroWait,
                         ::testing::Values(WaitCase{"Zero", u"0"}, WaitCase{"Empty", u""}),
                         [](const auto& param) { return param.param.name; });

TEST(ListenWorker, BurstsWithShortPausesAreWatchedUntilALongPause) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0", u"1"));
    const int client = ConnectToLoopback(server.BoundPort());
    ASSERT_GE(client, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SendAllBytes(client, "burst"));
        // Waiting for each count before the next send keeps the bursts apart: the totals must go
        // 5, 10, 15, each reached within the same connection.
        ASSERT_TRUE(server.Window().WaitForStatus(Received(5 * (i + 1), 5 * (i + 1)), 5s));
        std::this_thread::sleep_for(300ms);  // well below the 1 s wait
    }
    // A pause past the wait ends the watch: later bytes are not shown.
    std::this_thread::sleep_for(2500ms);
    // The connection is still open, so the send itself succeeds; the proof is that the count below
    // stays at 15 and does not become 20.
    ASSERT_TRUE(SendAllBytes(client, "after"));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.Window().Status(), Received(15, 15));
    close(client);
}

TEST(ListenWorker, SecondConnectionResetsTheFirstAndItsRowsFollow) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0", u"1"));  // the first connection's silence ends its watch
    const std::uint16_t port = server.BoundPort();
    const int first = ConnectToLoopback(port);
    ASSERT_TRUE(SendAllBytes(first, "first!"));
    // The first peer's bytes must be shown before the second connects, or the order of the rows
    // and the counts expected below would not be certain.
    ASSERT_TRUE(server.Window().WaitForStatus(Received(6, 6), 5s));

    const int second = ConnectToLoopback(port);
    ASSERT_TRUE(SendAllBytes(second, "second"));
    ASSERT_TRUE(server.Window().WaitForStatus(Received(6, 12), 5s));
    EXPECT_TRUE(SeesEndOrReset(first, 5s));
    // The expected text joins two separate dumps. Each connection starts a row of its own, so the
    // two lots of 6 bytes do not merge into one row of 12.
    EXPECT_EQ(server.Window().ViewText(),
              Widen(ReferenceHexDump("first!") + ReferenceHexDump("second")));
    close(first);
    close(second);
}

TEST(ListenWorker, FifteenHundredWaitingBytesComeAs1024Then476) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const std::uint16_t port = server.BoundPort();
    const std::string bytes = PatternBytes(1500, 7);
    const int client = ConnectToLoopback(port);
    ASSERT_TRUE(SendAllBytes(client, bytes));
    ASSERT_TRUE(server.Window().WaitForStatus(Received(1500, 1500), 5s));
    const auto statuses = server.Window().Statuses();
    // The split is 1024 and then 1500 - 1024 = 476 bytes, and the second status carries the sum.
    // Reading the entry after this one stays in bounds because the wait above has already seen the
    // status for 1500, which comes later.
    const auto at = std::find(statuses.begin(), statuses.end(), Received(1024, 1024));
    ASSERT_NE(at, statuses.end());
    EXPECT_EQ(*(at + 1), Received(1500, 1500));
    EXPECT_EQ(server.Window().ViewText(), Widen(ReferenceHexDump(bytes.substr(0, 1024)) +
                                                ReferenceHexDump(bytes.substr(1024))));
    close(client);
}

TEST(ListenWorker, ReplyBeforeAnyPeerFailsWithinItsLimit) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const auto start = SteadyClock::now();
    server.Reply(u"hello");
    // The status is read straight after Reply returns, so the call itself must wait for the
    // outcome, and this bounds how long the caller can be held.
    EXPECT_LT(SecondsSince(start), kTwoSecondsMax);
    EXPECT_EQ(server.Window().Status(), PeerReplied{false});
}

TEST(ListenWorker, ReplyReachesASilentPeerAfterTheWatchEnded) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0", u"0"));
    const int client = ConnectToLoopback(server.BoundPort());
    ASSERT_TRUE(server.WaitForPeer(5s));
    std::this_thread::sleep_for(200ms);  // the zero wait has long ended the watch
    server.Reply(u"GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(server.Window().Status(), PeerReplied{true});
    std::string got;
    // 18 is the request's 14 visible characters and spaces plus two CR LF pairs.
    EXPECT_TRUE(ReadExactly(client, 18, got, 5s));
    EXPECT_EQ(got, "GET / HTTP/1.1\r\n\r\n");
    close(client);
}

TEST(ListenWorker, AfterStopAndRestartRepliesGoToThePreviousPeerUntilANewOneComes) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const std::uint16_t port = server.BoundPort();
    const int old = ConnectToLoopback(port);
    ASSERT_TRUE(server.WaitForPeer(5s));
    // Remembered before the stop, because the server keeps this peer over the restart. The later
    // wait is given it to tell a newly accepted peer from the kept one; otherwise that wait could
    // end at once and "to-new" could go to the old connection.
    const int oldPeer = server.PeerFd();
    server.Stop();
    EXPECT_EQ(server.Window().Status(), Phase::kListenEnded);
    EXPECT_FALSE(server.Listening());
    // Restart on the same port while the old connection is still open.
    ASSERT_TRUE(server.Start(PortText(port)));
    server.Reply(u"to-old");
    EXPECT_EQ(server.Window().Status(), PeerReplied{true});
    std::string got;
    EXPECT_TRUE(ReadExactly(old, 6, got, 5s));
    EXPECT_EQ(got, "to-old");

    const int fresh = ConnectToLoopback(port);
    ASSERT_TRUE(server.WaitForPeer(5s, oldPeer));
    server.Reply(u"to-new");
    got.clear();
    EXPECT_TRUE(ReadExactly(fresh, 6, got, 5s));
    EXPECT_EQ(got, "to-new");
    close(old);
    close(fresh);
}

TEST(ListenWorker, EmptyReplyOnALiveConnectionSucceedsAndSendsNothing) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const int client = ConnectToLoopback(server.BoundPort());
    ASSERT_TRUE(server.WaitForPeer(5s));
    server.Reply(u"");
    EXPECT_EQ(server.Window().Status(), PeerReplied{true});
    pollfd pfd{client, POLLIN, 0};
    // poll would report the socket as readable for data and for a closed connection alike, so 0
    // shows both that nothing was sent and that the connection is still up.
    EXPECT_EQ(poll(&pfd, 1, 300), 0);
    close(client);
}

TEST(ListenWorker, ReplyToAPeerThatNeverReadsFailsWithinItsLimit) {
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    // The buffer is set before connect so that the small size already applies when the
    // connection's receive window is agreed. That is why the socket is made here and not by
    // ConnectToLoopback.
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = LoopbackAddress(server.BoundPort());
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(server.WaitForPeer(5s));
    // 16 << 20 is 16777216 characters, far more than the small receive buffer and the sender's own
    // buffer can hold, so the send cannot finish while the peer reads nothing.
    const std::u16string big(16 << 20, u'x');
    const auto start = SteadyClock::now();
    server.Reply(big);
    EXPECT_LT(SecondsSince(start), kTwoSecondsMax);
    EXPECT_EQ(server.Window().Status(), PeerReplied{false});
    close(client);
}

TEST(ListenWorker, StopEndsAWorkerBlockedInAcceptOrInAWait) {
    // Without a peer the worker is stopped while it waits for a connection, with one while it
    // waits for bytes that never come.
    for (const bool withPeer : {false, true}) {
        ServerTransfer server;
        // With a wait of 100 s, a worker gone within 2 s can only have been ended by Stop and not
        // by its own timeout.
        ASSERT_TRUE(server.Start(u"0", u"100"));
        int client = -1;
        if (withPeer) {
            client = ConnectToLoopback(server.BoundPort());
            ASSERT_TRUE(server.WaitForPeer(5s));
        }
        const std::size_t opsBefore = server.Window().OpCount();
        server.Stop();
        EXPECT_TRUE(server.WaitForWorkerGone(2s)) << "with peer: " << withPeer;
        EXPECT_EQ(server.Window().OpCount(), opsBefore + 1);  // "监听结束..." only
        EXPECT_EQ(server.Window().Status(), Phase::kListenEnded);
        if (client >= 0) {
            // The peer connection survives the stop.
            pollfd pfd{client, POLLIN, 0};
            EXPECT_EQ(poll(&pfd, 1, 200), 0);
            close(client);
        }
    }
}

TEST(ListenWorker, RealClientFromTheSystemExchangesARequestAndAReply) {
    if (system("command -v curl >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "curl is not installed";
    }
    ServerTransfer server;
    ASSERT_TRUE(server.Start(u"0"));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.BoundPort()) + "/probe";
    std::string output;
    // curl blocks until it has its reply, which this test sends only after seeing the request, so
    // the two need separate threads. The time limit given to curl also bounds the join below if no
    // reply arrives.
    std::thread client([&] {
        FILE* pipe = popen(("curl -s --max-time 10 " + url).c_str(), "r");
        char chunk[256];
        while (pipe != nullptr && fgets(chunk, sizeof chunk, pipe) != nullptr) {
            output += chunk;
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
    });
    // The request line's first 16 characters fill the first row's character column. The
    // worker counts a chunk after it shows it: wait for the count too, so that it cannot come
    // after the reply's status.
    const bool shown = server.Window().WaitSignalled(
        [&] {
            // The total is read once and used for both counts, which are equal as there is only
            // one connection. The condition holds only when the shown status has caught up with
            // that total.
            const std::int64_t total = server.Received();
            return server.Window().ViewText().find(u"GET /probe HTTP/\r\n") !=
                       std::u16string::npos &&
                   server.Window().Status() == Received(total, total);
        },
        8s);
    EXPECT_TRUE(shown) << Utf8(server.Window().ViewText());
    // Content-Length matches the 5 bytes of "hello" and tells curl where the body ends, so it can
    // finish without the server closing the connection.
    server.Reply(u"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    EXPECT_EQ(server.Window().Status(), PeerReplied{true});
    // The thread writes output without a lock, so it may be read only after the join.
    client.join();
    EXPECT_EQ(output, "hello");
}

TEST(ListenWorker, ManyStartStopCyclesAndResettingPeersLeakNothing) {
    // Taken before the server exists, and the inner block destroys the server before the final
    // count, so what it holds while alive does not matter.
    const int before = CountOpenFds();
    {
        ServerTransfer server;
        ASSERT_TRUE(server.Start(u"0"));
        // The first start only finds a free port. The cycles then bind that same number again and
        // again, right after a stop and with connections of earlier cycles just closed or reset.
        const std::uint16_t port = server.BoundPort();
        server.Stop();
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(server.Start(PortText(port))) << "cycle " << i;
            const int client = ConnectToLoopback(port);
            ASSERT_GE(client, 0);
            // Even cycles end the connection with a reset and odd ones with a byte and an orderly
            // close. Nothing waits for the worker to accept first, so Stop can meet it at
            // different points.
            if (i % 2 == 0) {
                ResetConnection(client);
            } else {
                SendAllBytes(client, "x");
                close(client);
            }
            server.Stop();
        }
        EXPECT_TRUE(server.WaitForWorkerGone(5s));
    }
    EXPECT_TRUE(WaitForFdCount(before, 5s)) << CountOpenFds() << " open, " << before << " before";
}

}  // namespace
}  // namespace korvanel::test

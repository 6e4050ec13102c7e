// SPDX-License-Identifier: MIT
// The timed send of an endpoint, and the abortive close that releasing an endpoint makes.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>

#include "SocketEndpoint.h"
#include "WorkerLink.h"
#include "common/LoopbackPeer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::SecondsSince;
using test::SteadyClock;

constexpr std::int32_t kLimitSeconds = 1;
// A send that runs into its 1 s limit returns after it, and not much later.
constexpr double kLimitMin = test::kOneSecondMin;
constexpr double kLimitMax = test::kOneSecondMax;
constexpr double kAtOnceMax = 0.35;
// Small socket buffers, so that a few megabytes fill them for certain.
constexpr int kSmallBuffer = 4096;
constexpr std::size_t kFloodSize = 8 * 1024 * 1024;
constexpr auto kPeerWait = std::chrono::milliseconds(10000);

// An endpoint connected (directly, without the polling connect) to a loopback listener, and
// the listener's side of the connection.
struct Connection {
    explicit Connection(int receiveBuffer = 0) : listener(16, receiveBuffer) {
        const sockaddr_in addr = listener.Address();
        if (connect(endpoint->hSocket, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) ==
            0) {
            peer = listener.Accept(std::chrono::milliseconds(5000));
        }
    }
    ~Connection() {
        if (peer >= 0) {
            close(peer);
        }
    }

    void ShrinkSendBuffer() const {
        setsockopt(endpoint->hSocket, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof kSmallBuffer);
    }

    // Bytes that the peer can read right now, without waiting.
    std::string ReadAvailable() const {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    test::LoopbackListener listener;
    std::unique_ptr<SocketEndpoint> endpoint = std::make_unique<SocketEndpoint>();
    int peer = -1;
};

bool Writable(int fd) {
    pollfd pfd{fd, POLLOUT, 0};
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLOUT) != 0;
}

// Bytes sent on `fd` that its peer has not yet acknowledged.
int Unacknowledged(int fd) {
    int queued = -1;
    ioctl(fd, SIOCOUTQ, &queued);
    return queued;
}

class SendLink : public ::testing::TestWithParam<bool> {
protected:
    WorkerLink* Link() { return GetParam() ? &m_link : nullptr; }

private:
    WorkerLink m_link;
};

TEST_P(SendLink, EmptyTextOnConnectedSocketIsTrueAndSendsNothing) {
    Connection c;
    ASSERT_GE(c.peer, 0);

    const auto start = SteadyClock::now();
    EXPECT_TRUE(SendWithTimeout(*c.endpoint, "", kLimitSeconds, Link()));
    EXPECT_LE(SecondsSince(start), kAtOnceMax);
    // Whatever the peer reads first is the next text: the empty send put nothing before it.
    ASSERT_TRUE(SendWithTimeout(*c.endpoint, "X", kLimitSeconds, Link()));
    std::string received;
    ASSERT_TRUE(test::ReadExactly(c.peer, 1, received, kPeerWait));
    EXPECT_EQ(received, "X");
    EXPECT_EQ(c.ReadAvailable(), "");
}

TEST_P(SendLink, PeerThatReadsNothingMakesItFailAfterTheLimit) {
    Connection c(kSmallBuffer);
    ASSERT_GE(c.peer, 0);
    c.ShrinkSendBuffer();
    const std::string flood(kFloodSize, 'a');

    auto start = SteadyClock::now();
    EXPECT_FALSE(SendWithTimeout(*c.endpoint, flood, kLimitSeconds, Link()));
    double elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, kLimitMin);
    EXPECT_LE(elapsed, kLimitMax);

    // With the buffers full, the next text is not sent at all.
    start = SteadyClock::now();
    EXPECT_FALSE(SendWithTimeout(*c.endpoint, "MARK", kLimitSeconds, Link()));
    elapsed = SecondsSince(start);
    EXPECT_GE(elapsed, kLimitMin);
    EXPECT_LE(elapsed, kLimitMax);

    // Drain everything the client handed to its socket.
    std::string received;
    EXPECT_TRUE(test::PollUntil(
        [&] {
            received += c.ReadAvailable();
            if (Unacknowledged(c.endpoint->hSocket) != 0) {
                return false;
            }
            // Acknowledged bytes are all in the peer's queue: take the last of them.
            received += c.ReadAvailable();
            return true;
        },
        kPeerWait));
    EXPECT_LT(received.size(), flood.size());
    EXPECT_EQ(received.find('M'), std::string::npos) << "the second text was not sent";
    EXPECT_EQ(received, std::string(received.size(), 'a'));
}

TEST_P(SendLink, TextLargerThanTheSocketBuffersIsSentWholeWhenThePeerReads) {
    Connection c(kSmallBuffer);
    ASSERT_GE(c.peer, 0);
    c.ShrinkSendBuffer();
    const std::string text = test::PatternBytes(2 * 1024 * 1024, 11);

    auto reading = std::async(std::launch::async, [&] {
        std::string received;
        test::ReadExactly(c.peer, text.size(), received, kPeerWait);
        return received;
    });
    // A generous limit: the point is that every byte goes out, not how fast.
    EXPECT_TRUE(SendWithTimeout(*c.endpoint, text, 10, Link()));
    const std::string received = reading.get();
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST_P(SendLink, NegativeLimitFailsAtOnceWithoutSending) {
    Connection c;
    ASSERT_GE(c.peer, 0);
    const auto start = SteadyClock::now();
    EXPECT_FALSE(SendWithTimeout(*c.endpoint, "x", -1, Link()));
    EXPECT_LE(SecondsSince(start), kAtOnceMax);
    ASSERT_TRUE(SendWithTimeout(*c.endpoint, "y", kLimitSeconds, Link()));
    std::string received;
    ASSERT_TRUE(test::ReadExactly(c.peer, 1, received, kPeerWait));
    EXPECT_EQ(received, "y");
}

TEST_P(SendLink, NeverConnectedSocketFailsWithoutWaitingOutTheLimit) {
    SocketEndpoint endpoint;
    const auto start = SteadyClock::now();
    EXPECT_FALSE(SendWithTimeout(endpoint, "GET / HTTP/1.1\r\n\r\n", 2, Link()));
    EXPECT_FALSE(SendWithTimeout(endpoint, "", 2, Link()));
    EXPECT_LE(SecondsSince(start), kAtOnceMax);
}

INSTANTIATE_TEST_SUITE_P(Link, SendLink, ::testing::Bool(),
                         [](const auto& tp) { return tp.param ? "WithLink" : "WithoutLink"; });

TEST(SendStop, StopOfTheLinkEndsABlockedSendAtOnce) {
    Connection c(kSmallBuffer);
    ASSERT_GE(c.peer, 0);
    c.ShrinkSendBuffer();
    const std::string flood(kFloodSize, 'a');
    WorkerLink link;
    const int fd = c.endpoint->hSocket;

    auto sending = std::async(std::launch::async,
                              [&] { return SendWithTimeout(*c.endpoint, flood, 20, &link); });
    ASSERT_TRUE(test::PollUntil([&] { return !Writable(fd); }, kPeerWait))
        << "the buffers never filled";
    ASSERT_TRUE(link.Stop());
    const auto stopped = SteadyClock::now();
    EXPECT_FALSE(sending.get());
    EXPECT_LE(SecondsSince(stopped), test::kPromptSeconds);
}

TEST(ReleaseEndpoint, PeerOfAConnectedEndpointSeesAReset) {
    Connection c;
    ASSERT_GE(c.peer, 0);
    ASSERT_TRUE(SendWithTimeout(*c.endpoint, "hello", kLimitSeconds));
    const int before = test::CountOpenFds();

    c.endpoint.reset();

    EXPECT_EQ(test::CountOpenFds(), before - 1);
    std::string received;
    ASSERT_TRUE(test::ReadExactly(c.peer, 5, received, kPeerWait));
    EXPECT_EQ(received, "hello");
    pollfd pfd{c.peer, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 5000), 1);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(recv(c.peer, &byte, 1, 0), -1) << "a reset, not an orderly end of the stream";
    EXPECT_EQ(errno, ECONNRESET);
}

}  // namespace
}  // namespace korvanel

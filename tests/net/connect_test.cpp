// SPDX-License-Identifier: MIT
// The polling connect of an endpoint: its timing, its result, the mode it leaves the socket
// in, and how a stop ends it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "SocketEndpoint.h"
#include "WorkerLink.h"
#include "common/LoopbackPeer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::SecondsSince;
using test::SteadyClock;

// A connect that reaches its peer is seen at the second attempt, about 0.8 s in; one that
// does not is given up after the attempt that ends 2 s or more after the start. The bounds
// leave room for a loaded machine.
constexpr double kConnectedMin = 0.6;
constexpr double kConnectedMax = 3.0;
constexpr double kGiveUpMin = test::kTwoSecondsMin;
constexpr double kGiveUpMax = test::kTwoSecondsMax;
// Less than one attempt (two 200 ms waits): nothing was tried.
constexpr double kAtOnceMax = 0.35;
constexpr int kUnsetError = 12345;

bool IsBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

class ConnectToAcceptingPeer : public ::testing::TestWithParam<bool> {};

TEST_P(ConnectToAcceptingPeer, SucceedsAtTheSecondAttemptAndLeavesTheSocketBlocking) {
    const bool withLink = GetParam();
    test::LoopbackListener listener;
    SocketEndpoint endpoint;
    endpoint.addr = listener.Address();
    WorkerLink link;
    // The tick count is read at the start and after every attempt that did not connect.
    int tickReads = 0;
    const TickSource ticks = [&tickReads] {
        ++tickReads;
        return GetTickCount();
    };

    const auto start = SteadyClock::now();
    const bool connected = ConnectWithTimeout(endpoint, withLink ? &link : nullptr, ticks);
    const double elapsed = SecondsSince(start);

    EXPECT_TRUE(connected);
    EXPECT_EQ(tickReads, 2) << "connected at the second attempt";
    EXPECT_GE(elapsed, kConnectedMin);
    EXPECT_LE(elapsed, kConnectedMax);
    EXPECT_TRUE(IsBlocking(endpoint.hSocket));
    EXPECT_EQ(endpoint.nLastError, EISCONN);
    const int accepted = listener.Accept(std::chrono::milliseconds(2000));
    EXPECT_GE(accepted, 0) << "the listener sees the connection";
    if (accepted >= 0) {
        close(accepted);
    }
}

INSTANTIATE_TEST_SUITE_P(Link, ConnectToAcceptingPeer, ::testing::Bool(),
                         [](const auto& tp) { return tp.param ? "WithLink" : "WithoutLink"; });

enum class Silent { kRefused, kUnanswered };

struct FailingCase {
    const char* name;
    Silent peer;
    std::uint32_t ticksBeforeWrap;  // 0: the real tick count
};

class ConnectFails : public ::testing::TestWithParam<FailingCase> {};

// A tick source whose first reading is `before` milliseconds below the 32-bit wrap and
// which then follows the real clock; it notes whether it was read on both sides of the wrap.
// The clock starts at the first reading, so that a slow start cannot skip the side before.
struct WrappingTicks {
    explicit WrappingTicks(std::uint32_t before) : base(0u - before) {}

    std::uint32_t operator()() {
        const std::uint32_t real = GetTickCount();
        if (!origin) {
            origin = real;
        }
        const std::uint32_t now = base + (real - *origin);
        (now >= base ? sawBeforeWrap : sawAfterWrap) = true;
        return now;
    }

    std::uint32_t base;
    std::optional<std::uint32_t> origin;
    bool sawBeforeWrap = false;
    bool sawAfterWrap = false;
};

TEST_P(ConnectFails, GivesUpAfterAboutTwoSecondsKeepingTheLastError) {
    const FailingCase& c = GetParam();
    std::optional<test::RefusingPort> refusing;
    std::optional<test::UnansweredPort> unanswered;
    SocketEndpoint endpoint;
    if (c.peer == Silent::kRefused) {
        refusing.emplace();
        endpoint.addr = refusing->Address();
    } else {
        unanswered.emplace();
        ASSERT_TRUE(unanswered->Ready()) << "the listener could not be filled";
        endpoint.addr = unanswered->Address();
    }
    endpoint.nLastError = kUnsetError;
    auto ticks = std::make_shared<WrappingTicks>(c.ticksBeforeWrap);
    const TickSource source = c.ticksBeforeWrap == 0 ? TickSource(GetTickCount)
                                                     : TickSource([ticks] { return (*ticks)(); });

    const auto start = SteadyClock::now();
    const bool connected = ConnectWithTimeout(endpoint, nullptr, source);
    const double elapsed = SecondsSince(start);

    EXPECT_FALSE(connected);
    EXPECT_GE(elapsed, kGiveUpMin);
    EXPECT_LE(elapsed, kGiveUpMax);
    EXPECT_TRUE(IsBlocking(endpoint.hSocket));
    if (c.peer == Silent::kRefused) {
        // A refused attempt is reported by the next call, which the one after restarts.
        EXPECT_TRUE(endpoint.nLastError == ECONNREFUSED || endpoint.nLastError == EINPROGRESS)
            << "nLastError " << endpoint.nLastError;
    } else {
        EXPECT_EQ(endpoint.nLastError, EALREADY);
    }
    if (c.ticksBeforeWrap != 0) {
        EXPECT_TRUE(ticks->sawBeforeWrap && ticks->sawAfterWrap)
            << "the count wrapped during the call";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectFails,
    ::testing::Values(FailingCase{"Refused", Silent::kRefused, 0},
                      FailingCase{"Unanswered", Silent::kUnanswered, 0},
                      FailingCase{"RefusedTicksWrapEarly", Silent::kRefused, 1},
                      FailingCase{"UnansweredTicksWrapLate", Silent::kUnanswered, 1500}),
    [](const auto& tp) { return std::string(tp.param.name); });

// An endpoint without a socket fails its first operation at once.
void ExpectFailsAtOnce(SocketEndpoint& endpoint) {
    endpoint.addr = test::LoopbackAddress(9);
    endpoint.nLastError = kUnsetError;
    auto start = SteadyClock::now();
    EXPECT_FALSE(ConnectWithTimeout(endpoint));
    EXPECT_LE(SecondsSince(start), kAtOnceMax);
    EXPECT_EQ(endpoint.nLastError, kUnsetError) << "no attempt was made";

    WorkerLink link;
    start = SteadyClock::now();
    EXPECT_FALSE(ConnectWithTimeout(endpoint, &link));
    EXPECT_LE(SecondsSince(start), kAtOnceMax);

    start = SteadyClock::now();
    EXPECT_FALSE(SendWithTimeout(endpoint, "GET /\r\n", 2));
    EXPECT_FALSE(SendWithTimeout(endpoint, "", 2, &link));
    EXPECT_LE(SecondsSince(start), kAtOnceMax) << "no wait for a socket that is not there";
}

TEST(ConnectWithoutSocket, SocketThatCouldNotBeCreatedFailsAtOnce) {
    // Use up every descriptor number below a lowered limit, so that socket() itself fails.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            highest = fd;
        }
    }
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        fillers.push_back(fd);
    }
    auto endpoint = std::make_unique<SocketEndpoint>();
    for (const int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    ASSERT_EQ(endpoint->hSocket, -1) << "socket() should have failed";
    EXPECT_TRUE(endpoint->bOpen);
    ExpectFailsAtOnce(*endpoint);
    const int before = test::CountOpenFds();
    endpoint.reset();  // releasing it does no harm
    EXPECT_EQ(test::CountOpenFds(), before);
}

TEST(ConnectWithoutSocket, EndpointHoldingNoDescriptorFailsAtOnce) {
    SocketEndpoint endpoint;
    close(endpoint.hSocket);
    endpoint.hSocket = -1;
    ExpectFailsAtOnce(endpoint);
}

TEST(ConnectStop, StopOfTheLinkEndsTheConnectAtOnce) {
    test::UnansweredPort peer;
    ASSERT_TRUE(peer.Ready()) << "the listener could not be filled";
    auto endpoint = std::make_unique<SocketEndpoint>();
    endpoint->addr = peer.Address();
    WorkerLink link;
    std::atomic<bool> started{false};
    const TickSource ticks = [&started] {
        started = true;
        return GetTickCount();
    };

    const auto start = SteadyClock::now();
    auto connecting =
        std::async(std::launch::async, [&] { return ConnectWithTimeout(*endpoint, &link, ticks); });
    ASSERT_TRUE(test::PollUntil([&] { return started.load(); }, std::chrono::milliseconds(3000)));
    const int before = test::CountOpenFds();
    // The stop releases the endpoint, as the end of a request does.
    EXPECT_TRUE(link.Stop([&] { endpoint.reset(); }));
    const auto stopped = SteadyClock::now();
    const bool connected = connecting.get();

    EXPECT_FALSE(connected);
    EXPECT_LE(SecondsSince(stopped), test::kPromptSeconds)
        << "the stop ends the connect without waiting it out";
    EXPECT_LE(SecondsSince(start), kGiveUpMin) << "no attempt ran to the limit";
    EXPECT_EQ(test::CountOpenFds(), before - 1) << "the socket was closed once, by the stop";
}

}  // namespace
}  // namespace korvanel

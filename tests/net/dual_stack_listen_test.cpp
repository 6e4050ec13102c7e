// SPDX-License-Identifier: MIT
// Server mode on one dual-stack socket: peers over ::1 and over 127.0.0.1 on the same port,
// one at a time, with the texts and replies of any peer; and the listener it is made of, which
// fails on a port that another program holds in either family.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Listener.h"
#include "common/Loopback.h"
#include "net/NetTestSupport.h"
#include "net/ServerTransfer.h"

namespace korvanel {
namespace {

using namespace std::chrono_literals;

// A blocking client connected to the loopback address of `family` at `port`; -1 on failure.
int ConnectTo(int family, std::uint16_t port) {
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress address;
    if (family == AF_INET6) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        address = v6;
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = v4;
    }
    address.SetPort(port);
    if (fd >= 0 && connect(fd, address.Data(), address.Length()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string ReadSome(int fd, std::size_t count) {
    std::string text;
    test::ReadExactly(fd, count, text, 5000ms);
    return text;
}

TEST(DualStackListen, OnePeerOverIPv6AndTheNextOverIPv4OnTheSamePort) {
    test::ServerTransfer server;
    // A second of silence ends the watch of a peer, so the next one is taken.
    ASSERT_TRUE(server.Start(u"0", u"1"));
    const std::uint16_t port = server.BoundPort();
    ASSERT_NE(port, 0);

    const int overIPv6 = ConnectTo(AF_INET6, port);
    ASSERT_GE(overIPv6, 0);
    ASSERT_TRUE(test::SendAllBytes(overIPv6, "six"));
    ASSERT_TRUE(server.Window().WaitForStatus(PeerBytesReceived{3, 3}, 5s));
    EXPECT_EQ(server.Reply(u"to six"), PeerReplied{true});
    EXPECT_EQ(ReadSome(overIPv6, 6), "to six");

    const int overIPv4 = ConnectTo(AF_INET, port);
    ASSERT_GE(overIPv4, 0);
    ASSERT_TRUE(test::SendAllBytes(overIPv4, "four"));
    ASSERT_TRUE(server.Window().WaitForStatus(PeerBytesReceived{4, 7}, 5s));
    EXPECT_EQ(server.Reply(u"to four"), PeerReplied{true});
    EXPECT_EQ(ReadSome(overIPv4, 7), "to four");
    EXPECT_EQ(server.Window().ViewText(),
              test::Widen(test::ReferenceHexDump("six") + test::ReferenceHexDump("four")));

    // The IPv4 peer took the place of the IPv6 one, which was reset.
    char byte = 0;
    EXPECT_LE(recv(overIPv6, &byte, 1, 0), 0);
    close(overIPv6);
    close(overIPv4);
}

TEST(DualStackListen, ListenerTakesBothFamiliesAndHoldsItsPortForBoth) {
    const std::unique_ptr<SocketEndpoint> listener = OpenListener(0, 5);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->addr.Family(), AF_INET6);
    int v6only = -1;
    socklen_t length = sizeof v6only;
    ASSERT_EQ(getsockopt(listener->hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length), 0);
    EXPECT_EQ(v6only, 0);

    SocketAddress bound;
    socklen_t boundLength = sizeof bound.storage;
    ASSERT_EQ(getsockname(listener->hSocket, bound.Data(), &boundLength), 0);
    const std::uint16_t port = bound.Port();
    ASSERT_NE(port, 0);
    // A second listener on the same port fails in both families, so the start fails.
    EXPECT_FALSE(OpenListener(port, 5));
}

// Another program holds the port in one family only: listening there must fail as a whole, so
// that no peer of that family reaches the other program while the window shows listening.
class PortHeldInOneFamily : public ::testing::TestWithParam<int> {};

TEST_P(PortHeldInOneFamily, ListenerFailsWithAddressInUse) {
    const int family = GetParam();
    const test::OneFamilyListener other(family);
    if (other.NoIPv6()) {
        GTEST_SKIP() << "this machine has no IPv6 on the loopback";
    }
    ASSERT_NE(other.Port(), 0) << "errno " << other.Error();

    errno = 0;
    EXPECT_FALSE(OpenListener(other.Port(), 5));
    EXPECT_EQ(errno, EADDRINUSE);
}

INSTANTIATE_TEST_SUITE_P(Families, PortHeldInOneFamily, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& param) {
                             return std::string(param.param == AF_INET6 ? "OnIPv6LoopbackOnly"
                                                                        : "OnIPv4LoopbackOnly");
                         });

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// The host field's forms (plain, tls://, https:// and their +insecure kinds) and the lookup
// that takes IPv4 first and IPv6 when a name has no IPv4 address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostTarget.h"

namespace korvanel {
namespace {

struct HostCase {
    const char* label;
    std::string text;
    std::optional<HostTarget> expected;
};

HostTarget Plain(std::string name) {
    return {std::move(name), false, false, false};
}
HostTarget Tls(std::string name, bool verify, bool http11) {
    return {std::move(name), true, verify, http11};
}

void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(ParseHost, GivesTheNameAndHowToReachIt) {
    const HostCase& c = GetParam();
    const std::optional<HostTarget> got = ParseHostText(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
        EXPECT_EQ(got->name, c.expected->name) << c.text;
        EXPECT_EQ(got->bTls, c.expected->bTls) << c.text;
        EXPECT_EQ(got->bVerify, c.expected->bVerify) << c.text;
        EXPECT_EQ(got->bOfferHttp11, c.expected->bOfferHttp11) << c.text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ParseHost,
    ::testing::Values(
        // Plain texts are looked up whole, as they always were.
        HostCase{"plain name", "www.example.com", Plain("www.example.com")},
        HostCase{"plain dotted address", "127.0.0.1", Plain("127.0.0.1")},
        HostCase{"plain empty", "", Plain("")},
        HostCase{"plain with a trailing slash", "localhost/", Plain("localhost/")},
        HostCase{"plain with a port", "localhost:80", Plain("localhost:80")},
        HostCase{"plain IPv6", "::1", Plain("::1")},
        HostCase{"bracketed IPv6 loses its brackets", "[::1]", Plain("::1")},
        HostCase{"brackets around a name stay", "[localhost]", Plain("[localhost]")},
        // The four schemes.
        HostCase{"tls", "tls://localhost", Tls("localhost", true, false)},
        HostCase{"https", "https://localhost", Tls("localhost", true, true)},
        HostCase{"tls insecure", "tls+insecure://localhost", Tls("localhost", false, false)},
        HostCase{"https insecure", "https+insecure://localhost", Tls("localhost", false, true)},
        HostCase{"scheme in upper case", "HTTPS://Example.COM", Tls("Example.COM", true, true)},
        HostCase{"scheme in mixed case", "Tls+InSecure://a.b", Tls("a.b", false, false)},
        HostCase{"trailing slash", "https://localhost/", Tls("localhost", true, true)},
        HostCase{"dotted IPv4", "tls://127.0.0.1", Tls("127.0.0.1", true, false)},
        HostCase{"bracketed IPv6", "https://[::1]/", Tls("::1", true, true)},
        // What fails as a lookup does.
        HostCase{"other scheme", "http://localhost", std::nullopt},
        HostCase{"ftp", "ftp://localhost", std::nullopt},
        HostCase{"scheme with a typo", "htps://localhost", std::nullopt},
        HostCase{"a path", "https://localhost/index.html", std::nullopt},
        HostCase{"two slashes", "https://localhost//", std::nullopt},
        HostCase{"a port", "https://localhost:443", std::nullopt},
        HostCase{"no name", "https://", std::nullopt},
        HostCase{"only a slash", "tls:///", std::nullopt},
        HostCase{"bare IPv6", "tls://::1", std::nullopt},
        HostCase{"bracketed name", "tls://[localhost]", std::nullopt},
        HostCase{"bracketed IPv6 with a port", "tls://[::1]:443", std::nullopt},
        HostCase{"user part", "https://user@localhost", std::nullopt},
        HostCase{"query", "https://localhost?x", std::nullopt},
        HostCase{"space", "https://local host", std::nullopt},
        HostCase{"scheme in the middle", "xtls://localhost", std::nullopt}));

std::string Text(const SocketAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.Family() == AF_INET6) {
        inet_ntop(AF_INET6, &address.v6.sin6_addr, text, sizeof text);
    } else {
        inet_ntop(AF_INET, &address.v4.sin_addr, text, sizeof text);
    }
    return text;
}

TEST(LookUpHost, TakesLiteralsOfBothFamiliesWithoutAResolver) {
    const struct {
        std::string name;
        int family;
        std::string address;
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"::1", AF_INET6, "::1"},
        {"0:0:0:0:0:0:0:1", AF_INET6, "::1"},
        {"::ffff:127.0.0.1", AF_INET6, "::ffff:127.0.0.1"},
    };
    for (const auto& c : cases) {
        const std::optional<SocketAddress> found = LookUpHost(c.name);
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->Family(), c.family) << c.name;
        EXPECT_EQ(Text(*found), c.address) << c.name;
        EXPECT_EQ(found->Port(), 0) << c.name;
    }
    EXPECT_FALSE(LookUpHost("::1::2").has_value());
    EXPECT_FALSE(LookUpHost("[::1]").has_value()) << "brackets are the host field's, not a name";
}

TEST(LookUpHost, LocalhostIsTheIPv4LoopbackAsBefore) {
    const std::optional<SocketAddress> found = LookUpHost("localhost");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->Family(), AF_INET);
    EXPECT_EQ(Text(*found), "127.0.0.1");
}

// What the stand-in resolver answers: the addresses per family, and the IPv4 question's
// status when it fails without addresses.
struct FakeAnswer {
    std::vector<std::string> v4;
    std::vector<std::string> v6;
    int v4Status = 0;
};

// A stand-in resolver with one answer for every name; the questions it is asked are noted.
struct FakeResolver {
    using Answer = FakeAnswer;
    static inline Answer answer;
    static inline std::vector<int> families;

    static int Lookup(const char*, const char*, const addrinfo* hints, addrinfo** result) {
        families.push_back(hints->ai_family);
        *result = nullptr;
        if (hints->ai_family == AF_INET && answer.v4Status != 0) {
            return answer.v4Status;
        }
        const std::vector<std::string>& list = hints->ai_family == AF_INET ? answer.v4 : answer.v6;
        addrinfo** tail = result;
        for (const std::string& text : list) {
            auto* entry = new addrinfo{};
            entry->ai_family = hints->ai_family;
            if (hints->ai_family == AF_INET) {
                auto* a = new sockaddr_in{};
                a->sin_family = AF_INET;
                a->sin_port = htons(99);
                inet_pton(AF_INET, text.c_str(), &a->sin_addr);
                entry->ai_addr = reinterpret_cast<sockaddr*>(a);
                entry->ai_addrlen = sizeof *a;
            } else {
                auto* a = new sockaddr_in6{};
                a->sin6_family = AF_INET6;
                inet_pton(AF_INET6, text.c_str(), &a->sin6_addr);
                entry->ai_addr = reinterpret_cast<sockaddr*>(a);
                entry->ai_addrlen = sizeof *a;
            }
            *tail = entry;
            tail = &entry->ai_next;
        }
        return list.empty() ? EAI_NONAME : 0;
    }
    static void Release(addrinfo* list) {
        while (list != nullptr) {
            addrinfo* next = list->ai_next;
            if (list->ai_family == AF_INET) {
                delete reinterpret_cast<sockaddr_in*>(list->ai_addr);
            } else {
                delete reinterpret_cast<sockaddr_in6*>(list->ai_addr);
            }
            delete list;
            list = next;
        }
    }
};

TEST(LookUpHost, TakesTheFirstIPv4AddressAndIPv6OnlyWhenThereIsNone) {
    const struct {
        const char* label;
        FakeResolver::Answer answer;
        std::optional<std::string> expected;
        std::vector<int> families;  // the questions asked, in order
    } cases[] = {
        {"both families", {{"10.0.0.2", "10.0.0.1"}, {"2001:db8::1"}}, "10.0.0.2", {AF_INET}},
        {"IPv6 only", {{}, {"2001:db8::7", "2001:db8::1"}}, "2001:db8::7", {AF_INET, AF_INET6}},
        {"nothing", {{}, {}}, std::nullopt, {AF_INET, AF_INET6}},
        {"resolver gave no answer in time",
         {{}, {"2001:db8::1"}, EAI_AGAIN},
         std::nullopt,
         {AF_INET}},
    };
    for (const auto& c : cases) {
        FakeResolver::answer = c.answer;
        FakeResolver::families.clear();
        const std::optional<SocketAddress> found =
            LookUpHost("some.name", FakeResolver::Lookup, FakeResolver::Release);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.label;
        if (found) {
            EXPECT_EQ(Text(*found), *c.expected) << c.label;
            EXPECT_EQ(found->Port(), 0) << c.label << ": the port comes from the port field";
        }
        EXPECT_EQ(FakeResolver::families, c.families) << c.label;
    }
}

}  // namespace
}  // namespace korvanel

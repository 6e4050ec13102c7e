// SPDX-License-Identifier: MIT
// The host field's forms (a name or address with a port or not, http://, tls://, https:// and
// their +insecure kinds, names in other letters in their IDNA form), why the others name no
// host, and the lookup that takes IPv4 first and IPv6 when a name has no IPv4 address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "HostTarget.h"

namespace korvanel {
namespace {

// Runs a table of host texts through ParseHostText and several names through LookUpHost, and
// compares what comes back with the expected target, error or address. The lookups go from
// literals, through a fake resolver handed in as two function pointers, to the system's resolver
// in a forked child with its own hosts file. The fake resolver keeps its answer and its list of
// questions in static members, so a case has to set the one and clear the other before it calls.
// The last test joins both halves: the name that the parser gives is the name looked up.
struct HostCase {
    const char* label;
    std::string text;
    HostTarget expected;  // when `error` is kNone
    // The default lets a row for an accepted text stop after its expected target; the refused rows
    // come from Refused, which sets the error.
    HostTextError error = HostTextError::kNone;
};

HostTarget Plain(std::string name, std::optional<std::uint16_t> port = std::nullopt) {
    // The values go in by position, so they must follow the member order of HostTarget. The three
    // neighbouring bools would change meaning without a compile error if that order changed. bIdna
    // is not listed here and is set by Idna.
    return {std::move(name), false, false, false, port};
}
HostTarget Tls(std::string name, bool verify, bool http11,
               std::optional<std::uint16_t> port = std::nullopt) {
    return {std::move(name), true, verify, http11, port};
}
// A name written in other letters, taken in its IDNA form.
HostTarget Idna(HostTarget target) {
    // The target came in by value, so this changes a copy and can wrap the result of Plain or Tls
    // alike.
    target.bIdna = true;
    return target;
}
HostCase Refused(const char* label, std::string text, HostTextError error) {
    // The empty target only fills the place before the error: the test does not compare targets
    // once an error is expected.
    return {label, std::move(text), {}, error};
}

// GoogleTest finds this overload through the namespace of HostCase and prints the label in place
// of the struct's raw bytes, so it has to stay in that namespace.
void PrintTo(const HostCase& c, std::ostream* out) {
    *out << c.label;
}

class ParseHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(ParseHost, GivesTheNameHowToReachItAndThePortOrWhyNot) {
    const HostCase& c = GetParam();
    const HostText got = ParseHostText(c.text);
    // A wrong error ends the case here, since the fields of a target mean nothing when the
    // parser's verdict already differs.
    ASSERT_EQ(got.error, c.error) << c.text;
    if (c.error == HostTextError::kNone) {
        EXPECT_EQ(got.target.name, c.expected.name) << c.text;
        EXPECT_EQ(got.target.bTls, c.expected.bTls) << c.text;
        EXPECT_EQ(got.target.bVerify, c.expected.bVerify) << c.text;
        EXPECT_EQ(got.target.bOfferHttp11, c.expected.bOfferHttp11) << c.text;
        EXPECT_EQ(got.target.port, c.expected.port) << c.text;
        EXPECT_EQ(got.target.bIdna, c.expected.bIdna) << c.text;
    }
}

using E = HostTextError;

// No name generator is given, so the cases are named by their index and a row put in the middle
// renumbers those after it. In the row that is not UTF-8 the literal is split after \xFC, because
// a hex escape takes as many hex digits as follow and would swallow the c of "cher". The port rows
// mark both ends of the range: 65535 is taken while 0 and 65536 are refused, and 0080 is read as
// decimal 80.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseHost,
    ::testing::Values(
        // A name or an address alone: plain TCP to it, with no port of its own.
        HostCase{"plain name", "www.example.com", Plain("www.example.com")},
        HostCase{"plain dotted address", "127.0.0.1", Plain("127.0.0.1")},
        HostCase{"plain IPv6", "::1", Plain("::1")},
        HostCase{"plain IPv6 with a zone", "fe80::1%1", Plain("fe80::1%1")},
        HostCase{"more than one colon is an IPv6 text", "a:b:c", Plain("a:b:c")},
        HostCase{"bracketed IPv6 loses its brackets", "[::1]", Plain("::1")},
        HostCase{"an unresolvable name is still a name", "bad host", Plain("bad host")},
        // A port written in the host.
        HostCase{"address and port", "127.0.0.1:8081", Plain("127.0.0.1", 8081)},
        HostCase{"name and port", "localhost:80", Plain("localhost", 80)},
        HostCase{"bracketed IPv6 and port", "[::1]:8081", Plain("::1", 8081)},
        HostCase{"bracketed IPv6 with a zone and port", "[fe80::1%1]:443", Plain("fe80::1%1", 443)},
        HostCase{"the highest port", "h:65535", Plain("h", 65535)},
        HostCase{"a port with leading zeros", "h:0080", Plain("h", 80)},
        HostCase{"a trailing slash", "localhost/", Plain("localhost")},
        // The schemes.
        HostCase{"http is plain TCP", "http://127.0.0.1/", Plain("127.0.0.1")},
        HostCase{"http with a port", "HTTP://localhost:8080", Plain("localhost", 8080)},
        HostCase{"tls", "tls://localhost", Tls("localhost", true, false)},
        HostCase{"https", "https://localhost", Tls("localhost", true, true)},
        HostCase{"https with a port", "https://localhost:4433", Tls("localhost", true, true, 4433)},
        HostCase{"tls with a port", "tls://h:5000", Tls("h", true, false, 5000)},
        HostCase{"tls insecure", "tls+insecure://localhost", Tls("localhost", false, false)},
        HostCase{"https insecure", "https+insecure://localhost", Tls("localhost", false, true)},
        HostCase{"https insecure with a port and slash", "https+insecure://h:8443/",
                 Tls("h", false, true, 8443)},
        HostCase{"scheme in upper case", "HTTPS://Example.COM", Tls("Example.COM", true, true)},
        HostCase{"scheme in mixed case", "Tls+InSecure://a.b", Tls("a.b", false, false)},
        HostCase{"trailing slash", "https://localhost/", Tls("localhost", true, true)},
        HostCase{"dotted IPv4", "tls://127.0.0.1", Tls("127.0.0.1", true, false)},
        HostCase{"bracketed IPv6", "https://[::1]/", Tls("::1", true, true)},
        HostCase{"bracketed IPv6 with a port", "tls://[::1]:443", Tls("::1", true, false, 443)},
        HostCase{"bare IPv6 after a scheme", "tls://::1", Tls("::1", true, false)},
        // What names no host, and why.
        Refused("ftp", "ftp://localhost", E::kUnknownScheme),
        Refused("scheme with a typo", "htps://localhost", E::kUnknownScheme),
        Refused("http insecure", "http+insecure://localhost", E::kUnknownScheme),
        Refused("scheme in the middle", "xtls://localhost", E::kUnknownScheme),
        Refused("a path", "https://localhost/index.html", E::kPath),
        Refused("a path without a scheme", "127.0.0.1:8081/index.html", E::kPath),
        Refused("two slashes", "https://localhost//", E::kPath),
        Refused("a path and a query", "http://h/a?b", E::kPath),
        Refused("a query", "https://localhost?x", E::kQuery),
        Refused("a query after the slash", "http://h:80/?x=1", E::kQuery),
        Refused("a fragment", "h#top", E::kQuery),
        Refused("user part", "https://user@localhost", E::kUserInfo),
        Refused("user and password", "user:pw@h:80", E::kUserInfo),
        Refused("port 0", "127.0.0.1:0", E::kBadPort),
        Refused("port above 65535", "127.0.0.1:65536", E::kBadPort),
        Refused("a huge port", "h:99999999999", E::kBadPort),
        Refused("port not digits", "localhost:http", E::kBadPort),
        Refused("a signed port", "h:+80", E::kBadPort),
        Refused("empty after the colon", "localhost:", E::kBadPort),
        Refused("empty after a bracketed colon", "[::1]:", E::kBadPort),
        Refused("bad port after a scheme", "https://h:0/", E::kBadPort),
        Refused("empty", "", E::kEmptyName), Refused("no name", "https://", E::kEmptyName),
        Refused("only a slash", "tls:///", E::kEmptyName),
        Refused("only a port", ":8080", E::kEmptyName),
        Refused("bracketed name", "tls://[localhost]", E::kBadBrackets),
        Refused("brackets without a scheme", "[localhost]", E::kBadBrackets),
        Refused("an unclosed bracket", "[::1", E::kBadBrackets),
        Refused("something after the brackets", "[::1]x", E::kBadBrackets),
        // Names in other letters (UTF-8) are taken in their IDNA form; ASCII ones as written.
        HostCase{"Latin with an umlaut", "bücher.example", Idna(Plain("xn--bcher-kva.example"))},
        HostCase{"mixed case, a scheme and a port", "https://Bücher.EXAMPLE:8443/",
                 Idna(Tls("xn--bcher-kva.example", true, true, 8443))},
        HostCase{"Chinese", "例子.测试", Idna(Plain("xn--fsqu00a.xn--0zwm56d"))},
        HostCase{"Chinese with the ideographic full stop", "tls://中文。例子:5000",
                 Idna(Tls("xn--fiq228c.xn--fsqu00a", true, false, 5000))},
        HostCase{"sharp s stays itself (IDNA 2008)", "straße.de", Idna(Plain("xn--strae-oqa.de"))},
        HostCase{"a symbol that only the transitional form allows", "☃.example",
                 Idna(Plain("xn--n3h.example"))},
        HostCase{"already the IDNA form", "xn--bcher-kva.example", Plain("xn--bcher-kva.example")},
        HostCase{"mixed-case ASCII as written", "WWW.Example.COM", Plain("WWW.Example.COM")},
        Refused("IDNA: a leading hyphen", "-bücher.example", E::kBadIdna),
        Refused("IDNA: a space", "https://bü cher.example", E::kBadIdna),
        Refused("IDNA: not UTF-8",
                "b\xFC"
                "cher.example",
                E::kBadIdna),
        Refused("IDNA: a disallowed letter", "a\u2488com", E::kBadIdna),
        Refused("IDNA: a label over 63 bytes", "ü" + std::string(70, 'x') + ".example",
                E::kBadIdna),
        Refused("a Chinese name in brackets", "[例子]", E::kBadBrackets)));

std::string Text(const SocketAddress& address) {
    // INET6_ADDRSTRLEN has room for the longest text of either family with its terminator. The
    // zero fill makes the result an empty string, not garbage, if inet_ntop fails.
    char text[INET6_ADDRSTRLEN] = {};
    // The family decides which member is read; whatever is not AF_INET6 is printed as IPv4, so
    // callers check Family() as well where it matters.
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
    // An address may shorten its zeros with "::" only once, so this text is no literal, and no
    // address may come of it as a name either.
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
    // Zero leaves the outcome to the v4 list. Any other value is returned before that list is
    // looked at, and the IPv6 question ignores it.
    int v4Status = 0;
};

// A stand-in resolver with one answer for every name; the questions it is asked are noted.
struct FakeResolver {
    using Answer = FakeAnswer;
    // Lookup and Release are passed as plain function pointers and have no object to keep state
    // in, hence the static members. They outlive a case, so the next one starts with whatever the
    // last one left.
    static inline Answer answer;
    static inline std::vector<int> families;

    static int Lookup(const char*, const char*, const addrinfo* hints, addrinfo** result) {
        // The family is noted before any return, so a question that fails is in the list too.
        families.push_back(hints->ai_family);
        *result = nullptr;
        if (hints->ai_family == AF_INET && answer.v4Status != 0) {
            return answer.v4Status;
        }
        const std::vector<std::string>& list = hints->ai_family == AF_INET ? answer.v4 : answer.v6;
        // tail points at the link to be filled next, first the caller's result and then the
        // ai_next of the newest entry. The list therefore keeps the order of the strings, which
        // the test for the first address depends on.
        addrinfo** tail = result;
        for (const std::string& text : list) {
            auto* entry = new addrinfo{};
            entry->ai_family = hints->ai_family;
            if (hints->ai_family == AF_INET) {
                auto* a = new sockaddr_in{};
                a->sin_family = AF_INET;
                // A port other than 0 in the IPv4 entries makes the later check on Port() tell
                // something: it fails if the lookup hands on the resolver's port.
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
        // With no strings the result is still null, so a failing answer leaves nothing to release.
        return list.empty() ? EAI_NONAME : 0;
    }
    // Undoes Lookup piece by piece. The entries and their addresses come from new, so freeaddrinfo
    // could not take them, and each address must be deleted as the type it was created with, which
    // the family tells.
    static void Release(addrinfo* list) {
        while (list != nullptr) {
            // The link is read before the entry that holds it is deleted.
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
        // This has to stop the case on a mismatch, because the comparison below dereferences the
        // expected address whenever one was found.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.label;
        if (found) {
            EXPECT_EQ(Text(*found), *c.expected) << c.label;
            EXPECT_EQ(found->Port(), 0) << c.label << ": the port comes from the port field";
        }
        EXPECT_EQ(FakeResolver::families, c.families) << c.label;
    }
}

// Writes `text` to a new file in `folder` named `name`; its path, empty when that failed.
std::string WriteFile(const std::string& folder, const char* name, const std::string& text) {
    const std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return {};
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose comes first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may reach the disk, or fail to, only at that point.
    return std::fclose(file) == 0 && written ? path : std::string();
}

// The system's resolver is asked for the IDNA form of a name in other letters. A child process
// in a mount namespace of its own (root only; the machine's files stay as they are) sees a
// hosts file that knows only "xn--bcher-kva.example", as 127.0.0.1, and resolvers that read
// nothing else, so no question leaves the machine; it looks up what the host field gives for
// "bücher.example" with the system's getaddrinfo.
TEST(LookUpHost, TheSystemResolverIsAskedForTheIdnaForm) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace needs root";
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // the path is copied only after the call.
    char folderTemplate[] = "/tmp/korvanel-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string hosts =
        WriteFile(folder, "hosts", "127.0.0.1 xn--bcher-kva.example\n::1 xn--bcher-kva.example\n");
    const std::string nsswitch = WriteFile(folder, "nsswitch.conf", "hosts: files\n");
    ASSERT_FALSE(hosts.empty() || nsswitch.empty());
    const std::string name = ParseHostText("bücher.example").target.name;

    // Differs from the 0 and 1 with which the child reports the lookup, so the parent can tell a
    // machine that forbids the mounts from a wrong answer.
    constexpr int kNoNamespace = 77;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The order matters. The child first leaves the shared namespace, then makes its mounts
        // private all the way down, and only then binds the two files; on a system with shared
        // mounts the binds would otherwise spread to the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
            mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0) {
            // _exit leaves without running exit handlers or flushing the output buffers copied
            // from the parent, which would print the test program's pending output twice.
            _exit(kNoNamespace);
        }
        const std::optional<SocketAddress> found = LookUpHost(name);
        _exit(found && Text(*found) == "127.0.0.1" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The files go only after the child has ended, since its lookup reads them through the bind
    // mounts, and before rmdir, which takes only an empty folder.
    std::remove(hosts.c_str());
    std::remove(nsswitch.c_str());
    rmdir(folder.c_str());
    // The exit status has a meaning only if the child exited by itself and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the resolver was asked for " << name;
}

}  // namespace
}  // namespace korvanel

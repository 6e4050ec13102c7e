// SPDX-License-Identifier: MIT
#include "HostTarget.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace korvanel {

namespace {

// Turns a host field's text into a target, and a host name into a socket address. ParseHostText
// takes TLS settings from the scheme table, cuts the rest at the first "/", "?" or "#", gives the
// front to ReadAuthority and the remainder to CheckTail, and converts a non-ASCII name between the
// two. An error can leave the target partly filled, so the error has to be looked at first.
// LookUpHost is a separate, later step: it asks for one address family at a time and copies the
// first fitting address out of the resolver's list.
struct Scheme {
    std::string_view name;
    bool bTls;
    bool bVerify;
    bool bOfferHttp11;
};

// Values follow the field order of Scheme: "https+insecure" turns TLS on, certificate checking off
// and the HTTP/1.1 offer on. A name added here must pass IsSchemeText, or it can never be matched.
constexpr std::array kSchemes = {
    Scheme{"http", false, false, false},         Scheme{"tls", true, true, false},
    Scheme{"https", true, true, true},           Scheme{"tls+insecure", true, false, false},
    Scheme{"https+insecure", true, false, true},
};

constexpr std::string_view kSchemeSeparator = "://";

// Bytes outside A to Z pass unchanged, whatever the locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAscii(std::string_view text) {
    // The cast matters where char is signed: byte 0xC3 would be negative there and count as below
    // 0x80.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// Whether `text` can be a scheme: letters, digits, "+", "-" and ".".
bool IsSchemeText(std::string_view text) {
    // all_of is true for an empty range, hence the separate test. "://x" is therefore read without
    // a scheme: its authority is ":", which ends as kEmptyName.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    });
}

// A port written in the host field: decimal digits for 1 to 65535.
std::optional<std::uint16_t> ReadHostPort(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so value is at most 655359 here and cannot overflow, however
        // long the text. Leading zeros are accepted: "0080" gives 80.
        if (value > 65535) {
            return std::nullopt;
        }
    }
    if (value == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// What follows the name and port: nothing or "/" is fine; anything else is named.
HostTextError CheckTail(std::string_view tail) {
    if (tail.empty() || tail == "/") {
        return HostTextError::kNone;
    }
    if (tail.front() != '/') {
        return HostTextError::kQuery;
    }
    // "/?a=1" has the path "/" and is reported as kQuery; "/a?b" has the path "/a" and is reported
    // as kPath.
    const std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    return path == "/" ? HostTextError::kQuery : HostTextError::kPath;
}

// Reads NAME [":" PORT] into `target`.
HostTextError ReadAuthority(std::string_view authority, HostTarget& target) {
    if (authority.find('@') != std::string_view::npos) {
        return HostTextError::kUserInfo;
    }
    std::string_view portText;
    bool hasPort = false;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return HostTextError::kBadBrackets;
        }
        // "[::1]:80" gives inner "::1" and after ":80". Empty brackets fail the literal test
        // below, so this branch needs no check for an empty name.
        std::string inner(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!IsIPv6Literal(inner) || (!after.empty() && !after.starts_with(':'))) {
            return HostTextError::kBadBrackets;
        }
        target.name = std::move(inner);
        // "[::1]:" counts as having a port, whose empty text then gives kBadPort.
        hasPort = !after.empty();
        portText = hasPort ? after.substr(1) : std::string_view();
    } else {
        const std::size_t colon = authority.find(':');
        // More than one ":" is an IPv6 address written without brackets, taken whole.
        if (colon != std::string_view::npos &&
            authority.find(':', colon + 1) == std::string_view::npos) {
            target.name = std::string(authority.substr(0, colon));
            hasPort = true;
            portText = authority.substr(colon + 1);
        } else {
            target.name = std::string(authority);
        }
        // Comes before the port is read, so ":80" is kEmptyName and ":x" is too, not kBadPort.
        if (target.name.empty()) {
            return HostTextError::kEmptyName;
        }
    }
    if (hasPort) {
        target.port = ReadHostPort(portText);
        if (!target.port) {
            return HostTextError::kBadPort;
        }
    }
    return HostTextError::kNone;
}

// The first address of `family` in `list`, with the port left 0.
std::optional<SocketAddress> FirstOf(const addrinfo* list, int family) {
    for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
        if (at->ai_family != family || at->ai_addr == nullptr) {
            continue;
        }
        // A copy, so it stays valid after the list is released. The length is checked before each
        // cast, and an entry too short for its family is passed over.
        SocketAddress address;
        if (family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
            address = *reinterpret_cast<const sockaddr_in*>(at->ai_addr);
        } else if (family == AF_INET6 && at->ai_addrlen >= sizeof(sockaddr_in6)) {
            address = *reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
        } else {
            continue;
        }
        address.SetPort(0);
        return address;
    }
    return std::nullopt;
}

// One getaddrinfo call for `family`; its status, and the first address when there is one.
int LookUpFamily(const std::string& name, int family, int flags, AddressLookup lookup,
                 AddressRelease release, std::optional<SocketAddress>& found) {
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps getaddrinfo from repeating each address for every type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int status = lookup(name.c_str(), nullptr, &hints, &list);
    if (status == 0) {
        // Status 0 can still leave this empty, when no entry fits the family.
        found = FirstOf(list, family);
    }
    if (list != nullptr) {
        release(list);
    }
    return status;
}

}  // namespace

HostText ParseHostText(std::string_view text) {
    HostText result;
    std::string_view rest = text;
    const std::size_t separator = text.find(kSchemeSeparator);
    if (separator != std::string_view::npos && IsSchemeText(text.substr(0, separator))) {
        const std::string_view written = text.substr(0, separator);
        const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) {
            return EqualIgnoringCase(s.name, written);
        });
        if (scheme == kSchemes.end()) {
            result.error = HostTextError::kUnknownScheme;
            return result;
        }
        result.target.bTls = scheme->bTls;
        result.target.bVerify = scheme->bVerify;
        result.target.bOfferHttp11 = scheme->bOfferHttp11;
        rest = text.substr(separator + kSchemeSeparator.size());
    }
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    // substr throws when its start is npos, so a text without a tail is handled apart.
    const std::string_view tail =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The name's own faults are told first, then what follows it.
    result.error = ReadAuthority(authority, result.target);
    if (result.error == HostTextError::kNone && !IsAscii(result.target.name)) {
        std::optional<std::string> ascii = IdnaAsciiName(result.target.name);
        if (!ascii) {
            result.error = HostTextError::kBadIdna;
            return result;
        }
        result.target.name = std::move(*ascii);
        result.target.bIdna = true;
    }
    if (result.error == HostTextError::kNone) {
        result.error = CheckTail(tail);
    }
    return result;
}

std::optional<std::string> IdnaAsciiName(std::string_view name) {
    if (IsAscii(name)) {
        return std::string(name);
    }
    // libidn2 takes a NUL-terminated text: a name with a NUL in it has no IDNA form.
    if (name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string text(name);
    for (const int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
        char* ascii = nullptr;
        const int status = idn2_to_ascii_8z(text.c_str(), &ascii, flags);
        if (status == IDN2_OK && ascii != nullptr) {
            // libidn2 allocated the text, so it is copied and then given back with idn2_free.
            std::string result(ascii);
            idn2_free(ascii);
            return result;
        }
        idn2_free(ascii);
    }
    return std::nullopt;
}

bool IsIPv6Literal(const std::string& name) {
    // Without a colon it cannot be IPv6, which spares ordinary names the getaddrinfo call.
    if (name.find(':') == std::string::npos) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // Forbids name resolution, so this never queries a name server. getaddrinfo is used because
    // inet_pton does not accept a zone such as "%lo".
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const bool literal = getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0;
    if (list != nullptr) {
        freeaddrinfo(list);
    }
    return literal;
}

bool IsIPLiteral(const std::string& name) {
    in_addr v4{};
    // inet_pton wants all four decimal parts, so a short form such as "127.1" is not a literal
    // here.
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || IsIPv6Literal(name);
}

std::optional<SocketAddress> LookUpHost(const std::string& name, AddressLookup lookup,
                                        AddressRelease release) {
    std::optional<SocketAddress> found;
    if (IsIPv6Literal(name)) {
        // The status is not needed: found stays empty on failure.
        LookUpFamily(name, AF_INET6, AI_NUMERICHOST, lookup, release, found);
        return found;
    }
    const int status = LookUpFamily(name, AF_INET, 0, lookup, release, found);
    // A resolver that gave no answer in time would not answer the IPv6 question either.
    if (found || status == EAI_AGAIN) {
        return found;
    }
    // Also reached when the IPv4 call succeeded but gave no usable address.
    LookUpFamily(name, AF_INET6, 0, lookup, release, found);
    return found;
}

}  // namespace korvanel

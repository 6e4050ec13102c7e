// SPDX-License-Identifier: MIT
#include "HostTarget.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korvanel {

namespace {

// One accepted scheme: the text in front of the name, and the two flags that ParseHostText copies
// into its HostTarget.
struct Scheme {
    std::string_view prefix;
    bool bVerify;
    bool bOfferHttp11;
};

// The prefixes must be in lower case, because StartsWithIgnoringCase lowers only the letters of
// the text it checks.
constexpr std::array kSchemes = {
    Scheme{"tls://", true, false},
    Scheme{"https://", true, true},
    Scheme{"tls+insecure://", false, false},
    Scheme{"https+insecure://", false, true},
};

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The size test comes first, since std::equal walks the whole prefix and would read past the
    // end of a shorter text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return a == LowerAscii(b); });
}

// "[ADDRESS]" with an IPv6 address inside gives the address; anything else nothing.
std::optional<std::string> UnbracketIPv6(std::string_view text) {
    // An empty text has no front or back to look at, and the substr below needs at least the two
    // brackets.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return std::nullopt;
    }
    std::string inner(text.substr(1, text.size() - 2));
    if (!IsIPv6Literal(inner)) {
        return std::nullopt;
    }
    return inner;
}

// The first address of `family` in `list`, with the port left 0.
std::optional<SocketAddress> FirstOf(const addrinfo* list, int family) {
    for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
        if (at->ai_family != family || at->ai_addr == nullptr) {
            continue;
        }
        SocketAddress address;
        // The entry's length is checked before the cast, so the copy never reads beyond a shorter
        // address; such an entry is passed over and the search goes on.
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
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int status = lookup(name.c_str(), nullptr, &hints, &list);
    // On a failed lookup `found` keeps what it held.
    if (status == 0) {
        found = FirstOf(list, family);
    }
    // FirstOf has copied the address out by now, so the list can go, whatever the status.
    if (list != nullptr) {
        release(list);
    }
    return status;
}

}  // namespace

std::optional<HostTarget> ParseHostText(std::string_view text) {
    const std::size_t separator = text.find("://");
    if (separator == std::string_view::npos) {
        // No scheme: the text is looked up whole, exactly as before; only an IPv6 address
        // loses its brackets.
        HostTarget plain;
        plain.name = UnbracketIPv6(text).value_or(std::string(text));
        return plain;
    }
    const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(), [&](const Scheme& s) {
        return s.prefix.size() == separator + 3 && StartsWithIgnoringCase(text, s.prefix);
    });
    if (scheme == kSchemes.end()) {
        return std::nullopt;
    }
    std::string_view name = text.substr(scheme->prefix.size());
    if (name.ends_with('/')) {
        name.remove_suffix(1);
    }
    HostTarget target{std::string(name), true, scheme->bVerify, scheme->bOfferHttp11};
    if (name.starts_with('[')) {
        const std::optional<std::string> address = UnbracketIPv6(name);
        if (!address) {
            return std::nullopt;
        }
        target.name = *address;
        return target;
    }
    // A host name or a dotted address: no port, path, user or further scheme after it.
    if (name.empty() || name.find_first_of(":/?#@[] ") != std::string_view::npos) {
        return std::nullopt;
    }
    return target;
}

bool IsIPv6Literal(const std::string& name) {
    // An IPv6 address has at least one colon, so plain names and dotted IPv4 addresses are
    // answered without a call to getaddrinfo.
    if (name.find(':') == std::string::npos) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // With this flag getaddrinfo only parses the text and makes no name query, so the check does
    // not wait for a resolver.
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
    // inet_pton wants all four decimal parts, so a short form such as "127.1" counts as a name
    // here.
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || IsIPv6Literal(name);
}

std::optional<SocketAddress> LookUpHost(const std::string& name, AddressLookup lookup,
                                        AddressRelease release) {
    std::optional<SocketAddress> found;
    // A literal gets one numeric lookup, and its result is final even when empty; the IPv4
    // question is not asked.
    if (IsIPv6Literal(name)) {
        LookUpFamily(name, AF_INET6, AI_NUMERICHOST, lookup, release, found);
        return found;
    }
    const int status = LookUpFamily(name, AF_INET, 0, lookup, release, found);
    // A resolver that gave no answer in time would not answer the IPv6 question either.
    if (found || status == EAI_AGAIN) {
        return found;
    }
    // Reached when the IPv4 lookup failed with another status, or succeeded without a usable
    // address. This status is dropped: the caller sees only whether an address was found.
    LookUpFamily(name, AF_INET6, 0, lookup, release, found);
    return found;
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SocketEndpoint.h"

namespace korvanel {

// What the host field asks for: the name to look up, how to talk to it, and the port when the
// field names one. A host name or address without a scheme, and "http://", ask for plain TCP;
// "tls://", "https://" and their "+insecure" forms ask for TLS.
struct HostTarget {
    std::string name;           // what is looked up; an IPv6 address without its brackets
    bool bTls = false;          // a TLS session runs between connect and send
    bool bVerify = false;       // the certificate is checked against the trust store and name
    bool bOfferHttp11 = false;  // ALPN offers "http/1.1" (https only)
    std::optional<std::uint16_t> port;  // written in the host field; it wins over the port field
    bool bIdna = false;  // `name` is the IDNA (ASCII) form of a name written in other letters
};

// Why a host field names no target.
enum class HostTextError {
    kNone,
    kUnknownScheme,  // a scheme other than http, https, tls and their +insecure forms
    kPath,           // a path other than "/"
    kQuery,          // a query ("?") or fragment ("#")
    kUserInfo,       // a user name before "@"
    kBadPort,        // empty, not digits, 0 or above 65535
    kEmptyName,      // no name at all
    kBadBrackets,    // brackets that hold no IPv6 address, or something after them but a port
    kBadIdna,        // a name in letters beyond ASCII that has no IDNA form
};

// A host field read: the target, or why there is none.
struct HostText {
    HostTarget target;
    HostTextError error = HostTextError::kNone;
};

// Reads the host field's bytes: [SCHEME "://"] NAME [":" PORT] ["/"], where SCHEME is taken in
// any letter case and NAME is a host name, a dotted IPv4 address or a bracketed IPv6 address. A
// text with more than one ":" outside brackets is taken whole as NAME (an IPv6 address, with
// its zone if it has one). A NAME with bytes beyond ASCII is read as UTF-8 and taken in its
// IDNA form (IdnaAsciiName), which is looked up, sent as SNI and checked against the
// certificate; an ASCII NAME is taken as written.
HostText ParseHostText(std::string_view text);

// The IDNA form of the UTF-8 host name `name` ("bücher.example" gives "xn--bcher-kva.example"):
// mapped as UTS #46 says, nontransitional (IDNA 2008: "ß" stays itself) and, for a name that
// has no such form, transitional; nothing when neither exists (bytes that are not UTF-8,
// letters that IDNA does not allow, a label over 63 bytes). An ASCII name is returned as it is.
std::optional<std::string> IdnaAsciiName(std::string_view name);

// Whether `name` is an IPv6 address written as digits (a zone such as "%lo" allowed), without
// brackets.
bool IsIPv6Literal(const std::string& name);
// Whether `name` is an IPv4 or IPv6 address written as digits, not a name to resolve.
bool IsIPLiteral(const std::string& name);

// The system's getaddrinfo, or a stand-in with the same contract.
using AddressLookup = int (*)(const char* node, const char* service, const addrinfo* hints,
                              addrinfo** result);
using AddressRelease = void (*)(addrinfo* list);

// Looks `name` up with the port left 0: an IPv6 literal is taken as it is; otherwise the
// IPv4 lookup is made first and its first address taken, and only when the name has no IPv4
// address, the first IPv6 address. Returns nothing when neither is found. Blocks
// for as long as the system's resolver takes; it keeps no state, so it may run on any thread.
std::optional<SocketAddress> LookUpHost(const std::string& name, AddressLookup lookup = getaddrinfo,
                                        AddressRelease release = freeaddrinfo);

// A lookup of a name as LookUpHost makes it; tests put one in its place that never answers.
using HostResolver = std::function<std::optional<SocketAddress>(const std::string& name)>;

}  // namespace korvanel

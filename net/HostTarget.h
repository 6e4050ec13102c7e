// SPDX-License-Identifier: MIT
#pragma once

#include <netdb.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "SocketEndpoint.h"

namespace korvanel {

// What the host field asks for: the name to look up and how to talk to it. A plain host text
// is taken whole as the name, as it always was; "tls://NAME", "https://NAME" and their
// "+insecure" forms ask for TLS to NAME.
struct HostTarget {
    std::string name;           // what is looked up; an IPv6 address without its brackets
    bool bTls = false;          // a TLS session runs between connect and send
    bool bVerify = false;       // the certificate is checked against the trust store and name
    bool bOfferHttp11 = false;  // ALPN offers "http/1.1" (https only)
};

// Reads the host field's bytes. A scheme form takes its scheme in any letter case, NAME (a
// host name, a dotted IPv4 address or a bracketed IPv6 address) and an optional trailing "/".
// Returns nothing for any other scheme, a path or a port after NAME, or an empty NAME: such a
// text fails as a lookup does.
std::optional<HostTarget> ParseHostText(std::string_view text);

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
// IPv4 lookup is made as it always was and its first address taken, and only when the name
// has no IPv4 address, the first IPv6 address. Returns nothing when neither is found. Blocks
// for as long as the system's resolver takes; it keeps no state, so it may run on any thread.
std::optional<SocketAddress> LookUpHost(const std::string& name, AddressLookup lookup = getaddrinfo,
                                        AddressRelease release = freeaddrinfo);

// A lookup of a name as LookUpHost makes it; tests put one in its place that never answers.
using HostResolver = std::function<std::optional<SocketAddress>(const std::string& name)>;

}  // namespace korvanel

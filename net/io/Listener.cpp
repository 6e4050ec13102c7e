// SPDX-License-Identifier: MIT
#include "Listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace korvanel {

namespace {

// Binds the listener to its address so that listening can restart on a port that the last
// period's peer connection still uses (never beside another listener); false with errno set.
bool BindReusable(SocketEndpoint& listener) {
    const int on = 1;
    setsockopt(listener.hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(listener.hSocket, listener.addr.Data(), listener.addr.Length()) == 0;
}

// Whether `error`, from making or binding the IPv6 socket on [::], says that this system has no
// IPv6 to listen on, rather than that the port cannot be had.
bool MeansNoIPv6(int error) {
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
}

enum class DualStack { kListening, kNoIPv6, kFailed };

// Makes `dual` listen on [::]:`port` for IPv6 and IPv4 peers alike. kNoIPv6 when the system has
// no IPv6 to listen on; kFailed, with errno set, for any other failure (a port taken in either
// family among them).
DualStack ListenDualStack(SocketEndpoint& dual, std::uint16_t port, int backlog) {
    if (dual.hSocket < 0) {
        return MeansNoIPv6(errno) ? DualStack::kNoIPv6 : DualStack::kFailed;
    }
    const int off = 0;
    if (setsockopt(dual.hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        return DualStack::kNoIPv6;  // it would take IPv6 peers only: IPv4 alone, as without IPv6
    }
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    any.sin6_port = htons(port);
    dual.addr = any;
    if (!BindReusable(dual)) {
        return MeansNoIPv6(errno) ? DualStack::kNoIPv6 : DualStack::kFailed;
    }
    // EADDRINUSE here: another socket bound the port with SO_REUSEADDR too and listened first.
    return listen(dual.hSocket, backlog) == 0 ? DualStack::kListening : DualStack::kFailed;
}

}  // namespace

std::unique_ptr<SocketEndpoint> OpenListener(std::uint16_t port, int backlog) {
    auto dual = std::make_unique<SocketEndpoint>(AF_INET6);
    switch (ListenDualStack(*dual, port, backlog)) {
        case DualStack::kListening:
            return dual;
        case DualStack::kFailed: {
            const int error = errno;
            dual.reset();
            errno = error;
            return nullptr;
        }
        case DualStack::kNoIPv6:
            break;
    }
    dual.reset();
    auto plain = std::make_unique<SocketEndpoint>(AF_INET);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    plain->addr = any;
    if (plain->hSocket < 0 || !BindReusable(*plain) || listen(plain->hSocket, backlog) != 0) {
        const int error = errno;
        plain.reset();
        errno = error;
        return nullptr;
    }
    return plain;
}

}  // namespace korvanel

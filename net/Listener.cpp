// SPDX-License-Identifier: MIT
#include "Listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace korvanel {

namespace {

// Turns a port number into a listening socket, trying IPv6 first and IPv4 second. Each attempt
// stores a wildcard address in its endpoint and then passes through BindAndListen, which reads
// that address and sets SO_REUSEADDR before bind, where it takes effect. A failed endpoint is
// closed by its destructor.
bool BindAndListen(SocketEndpoint& listener, int backlog) {
    const int on = 1;
    setsockopt(listener.hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(listener.hSocket, listener.addr.Data(), listener.addr.Length()) == 0 &&
           listen(listener.hSocket, backlog) == 0;
}

}  // namespace

std::unique_ptr<SocketEndpoint> OpenListener(std::uint16_t port, int backlog) {
    auto dual = std::make_unique<SocketEndpoint>(AF_INET6);
    if (dual->hSocket >= 0) {
        const int off = 0;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        dual->addr = any;
        if (setsockopt(dual->hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
            BindAndListen(*dual, backlog)) {
            return dual;
        }
    }
    // Closes the IPv6 socket before the IPv4 attempt: had it bound and only failed to listen, it
    // would still hold the port.
    dual.reset();
    auto plain = std::make_unique<SocketEndpoint>(AF_INET);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    plain->addr = any;
    if (!BindAndListen(*plain, backlog)) {
        return nullptr;
    }
    return plain;
}

}  // namespace korvanel

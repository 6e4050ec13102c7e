// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

#include "SocketEndpoint.h"

namespace korvanel {

// Makes the listener of server mode for `port` on all local addresses: one IPv6 socket that
// takes IPv4 peers too, or, where the system has no IPv6 or that socket cannot bind or
// listen, an IPv4 socket exactly as before. Both let listening restart on a port that the last
// period's peer connection still uses. Returns nothing when neither could bind and listen.
std::unique_ptr<SocketEndpoint> OpenListener(std::uint16_t port, int backlog);

}  // namespace korvanel

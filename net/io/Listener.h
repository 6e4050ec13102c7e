// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>

#include "SocketEndpoint.h"

namespace korvanel {

// Makes the listener of server mode for `port` on all local addresses: one IPv6 socket that
// takes IPv4 peers too, or, only where the system has no IPv6 to listen on, an IPv4 socket. Both
// let listening restart on a port that the last period's peer connection still uses. Returns
// nothing, with errno telling why, when the port cannot be had: a port taken in either family
// (on any of its addresses) is taken.
std::unique_ptr<SocketEndpoint> OpenListener(std::uint16_t port, int backlog);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "SocketEndpoint.h"

namespace korvanel {

// The connection to the peer accepted last, shared by the listen worker (which replaces and
// watches it) and the window thread (which replies on it). A replacement and a reply never
// overlap: a reply goes wholly to the old connection or wholly to the new one. It starts as a
// never-connected socket, and is closed only by a replacement or by its destruction.
class PeerConnection {
public:
    PeerConnection();
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Closes (resets) the current connection and takes `fd`, which gets the abortive close.
    // Waits for a reply in progress to finish first.
    void Replace(int fd);
    // The current descriptor.
    int Descriptor() const;
    // Sends `bytes` on the current connection within `seconds`; true when all went out.
    bool Send(std::string_view bytes, std::int32_t seconds);

private:
    mutable std::mutex m_mutex;
    SocketEndpoint m_endpoint;
};

}  // namespace korvanel

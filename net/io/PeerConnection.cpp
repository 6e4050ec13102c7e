// SPDX-License-Identifier: MIT
#include "PeerConnection.h"

namespace korvanel {

// Keeps the current peer socket behind one mutex, held through a whole timed send, so Replace and
// Descriptor may wait for that send to end before they swap or read the descriptor.
PeerConnection::PeerConnection() = default;

PeerConnection::~PeerConnection() = default;

void PeerConnection::Replace(int fd) {
    std::lock_guard lock(m_mutex);
    CloseEndpoint(m_endpoint);
    SetAbortiveClose(fd);
    m_endpoint.hSocket = fd;
}

int PeerConnection::Descriptor() const {
    std::lock_guard lock(m_mutex);
    return m_endpoint.hSocket;
}

bool PeerConnection::Send(std::string_view bytes, std::int32_t seconds) {
    std::lock_guard lock(m_mutex);
    return SendWithTimeout(m_endpoint, bytes, seconds);
}

}  // namespace korvanel

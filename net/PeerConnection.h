#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace korvanel {

class WorkerLink;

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
    void Replace(int fd);
    // The current descriptor. Only the thread that replaces the connection may rely on it
    // staying the same.
    int Descriptor() const;
    // Sends `bytes` on the current connection within `seconds`; true when all went out.
    bool Send(std::string_view bytes, std::int32_t seconds);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}  // namespace korvanel

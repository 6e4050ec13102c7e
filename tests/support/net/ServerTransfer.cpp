// SPDX-License-Identifier: MIT
#include "ServerTransfer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

// Runs the listening side of a transfer against a recording window. Start, Stop and Reply act
// under the window lock, while the two waits poll from the caller's thread. The run is watched
// through a weak handle: Received borrows it for one read, and WaitForWorkerGone succeeds once no
// owner is left.
constexpr std::chrono::milliseconds kWorkerEndLimit{10000};

}  // namespace

ServerTransfer::ServerTransfer() = default;

ServerTransfer::~ServerTransfer() {
    if (Listening()) {
        Stop();
    }
    WaitForWorkerGone(kWorkerEndLimit);
}

bool ServerTransfer::Start(const std::u16string& port, const std::u16string& waitSeconds) {
    bool started = false;
    m_window->OnWindowThread([&] {
        started = StartListening(m_state, port, waitSeconds, m_window);
        if (started) {
            // The weak handle does not keep the run alive, so it can expire when the owners let
            // go. It changes only after a successful start.
            m_lastRun = m_state.m_hListenThread;
        }
    });
    return started;
}

void ServerTransfer::Stop() {
    m_window->OnWindowThread([&] { StopListening(m_state, *m_window); });
}

std::optional<TransferFact> ServerTransfer::Reply(const std::u16string& text) {
    std::optional<TransferFact> status;
    m_window->OnWindowThread([&] {
        ReplyToPeer(m_state.m_peer, text, *m_window);
        status = m_window->Status();
    });
    return status;
}

std::int64_t ServerTransfer::Received() const {
    // lock() makes this call an owner for a moment, so the run cannot be freed between the null
    // check and the load.
    const std::shared_ptr<WorkerRun> run = m_lastRun.lock();
    return run != nullptr ? run->nReceived.load() : 0;
}

std::uint16_t ServerTransfer::BoundPort() {
    std::uint16_t port = 0;
    m_window->OnWindowThread([&] {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (m_state.m_pListener != nullptr &&
            getsockname(m_state.m_pListener->hSocket, reinterpret_cast<sockaddr*>(&address),
                        &length) == 0) {
            port = ntohs(address.sin_port);
        }
    });
    return port;
}

bool ServerTransfer::Listening() {
    bool listening = false;
    // Both questions are asked in one window action, so the answers belong to the same moment.
    m_window->OnWindowThread([&] { listening = m_state.IsListening() && m_state.IsServing(); });
    return listening;
}

bool ServerTransfer::HoldsListener() {
    bool held = false;
    m_window->OnWindowThread([&] { held = m_state.m_pListener != nullptr; });
    return held;
}

bool ServerTransfer::WaitForPeer(std::chrono::milliseconds timeout, int previous) {
    // To wait for a second connection, pass the descriptor of the first; -2 stands for the one
    // held at construction.
    const int replaced = previous == -2 ? m_initialPeerFd : previous;
    return PollUntil([&] { return m_state.m_peer.Descriptor() != replaced; }, timeout);
}

bool ServerTransfer::WaitForWorkerGone(std::chrono::milliseconds timeout) {
    return PollUntil([&] { return m_lastRun.expired(); }, timeout);
}

}  // namespace korvanel::test

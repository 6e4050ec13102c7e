// SPDX-License-Identifier: MIT
#include "ServerDialog.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

// Drives the listening code as the window would. Start, Stop and Reply run inside OnWindowThread,
// and the getters read m_state there too, so these steps are serialised with the recorded window
// operations. Start notes the run it began in m_lastRun, and WorkerGone waits for that handle to
// expire.
constexpr std::chrono::milliseconds kWorkerEndLimit{10000};

}  // namespace

ServerDialog::ServerDialog() = default;

ServerDialog::~ServerDialog() {
    if (Listening()) {
        Stop();
    }
    // Runs even when nothing was listening, because a run may still be held after listening has
    // ended. The wait is bounded.
    WorkerGone(kWorkerEndLimit);
}

bool ServerDialog::Start(const std::u16string& port, const std::u16string& waitSeconds) {
    bool started = false;
    m_window->OnWindowThread([&] {
        started = StartListening(m_state, port, waitSeconds, m_window);
        if (started) {
            // A failed start leaves m_lastRun alone, so WorkerGone goes on watching the earlier
            // run.
            m_lastRun = m_state.m_hListenThread;
        }
    });
    return started;
}

void ServerDialog::Stop() {
    m_window->OnWindowThread([&] { StopListening(m_state, *m_window); });
}

std::u16string ServerDialog::Reply(const std::u16string& text) {
    std::u16string status;
    m_window->OnWindowThread([&] {
        ReplyToPeer(m_state.m_peer, text, *m_window);
        // Read in the same window action, so no other operation can change the status first.
        status = m_window->StatusText();
    });
    return status;
}

std::uint16_t ServerDialog::BoundPort() {
    std::uint16_t port = 0;
    m_window->OnWindowThread([&] {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // Port 0 is returned both without a listener and when getsockname fails.
        if (m_state.m_pListener != nullptr &&
            getsockname(m_state.m_pListener->hSocket, reinterpret_cast<sockaddr*>(&address),
                        &length) == 0) {
            port = ntohs(address.sin_port);
        }
    });
    return port;
}

bool ServerDialog::Listening() {
    bool listening = false;
    m_window->OnWindowThread([&] { listening = m_state.m_bListening && m_state.m_bServing; });
    return listening;
}

bool ServerDialog::HoldsListener() {
    bool held = false;
    m_window->OnWindowThread([&] { held = m_state.m_pListener != nullptr; });
    return held;
}

bool ServerDialog::WaitForPeer(std::chrono::milliseconds timeout, int previous) {
    // -2 selects the descriptor noted in m_initialPeerFd; other values are compared as given.
    const int replaced = previous == -2 ? m_initialPeerFd : previous;
    return WaitUntil([&] { return m_state.m_peer.Descriptor() != replaced; }, timeout);
}

bool ServerDialog::WorkerGone(std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return m_lastRun.expired(); }, timeout);
}

}  // namespace korvanel::test

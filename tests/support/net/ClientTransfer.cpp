// SPDX-License-Identifier: MIT
#include "ClientTransfer.h"

#include <string>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

// The longest the destructor waits for a worker; once it has passed, destruction goes on.
constexpr std::chrono::milliseconds kWorkerEndLimit{10000};

}  // namespace

ClientTransfer::ClientTransfer(std::string capturePath) : m_capturePath(std::move(capturePath)) {}

ClientTransfer::~ClientTransfer() {
    Stop();
    WaitForWorkerGone(kWorkerEndLimit);
}

void ClientTransfer::Submit(const ClientRequestTexts& texts) {
    m_window->OnWindowThread([&] {
        StartClientRequest(m_state, texts, m_window, m_capturePath);
        // A weak reference, so that watching the run does not keep it alive. When no thread was
        // started it is empty and counts as expired, and WaitForWorkerGone succeeds at once.
        m_lastRun = m_state.m_hClientThread;
        m_bStarted = m_state.m_hClientThread != nullptr;
    });
}

StopResult ClientTransfer::Stop() {
    StopResult result;
    m_window->OnWindowThread([&] {
        // Read before the stop, which may change the answer. Recorded operations take the same
        // lock as this action, so none from another thread slips in between the stop and the
        // count.
        result.wasRunning = m_state.IsRequestRunning();
        StopClientRequest(m_state, *m_window);
        result.opsAtStop = m_window->OpCount();
        result.state = SnapshotOnWindowThread();
    });
    return result;
}

ClientSnapshot ClientTransfer::Snapshot() {
    ClientSnapshot snapshot;
    m_window->OnWindowThread([&] { snapshot = SnapshotOnWindowThread(); });
    return snapshot;
}

ClientSnapshot ClientTransfer::SnapshotOnWindowThread() const {
    return {m_state.IsRequestRunning(), m_state.m_pClientEndpoint != nullptr,
            m_state.m_hClientThread != nullptr};
}

bool ClientTransfer::WaitForIdle(std::chrono::milliseconds timeout) {
    return m_window->WaitSignalled([&] { return !m_state.IsRequestRunning(); }, timeout);
}

bool ClientTransfer::WaitForWorkerGone(std::chrono::milliseconds timeout) {
    // Polled, because the release of the last reference signals nothing that WaitSignalled could
    // wake on.
    return PollUntil([&] { return m_lastRun.expired(); }, timeout);
}

bool ClientTransfer::RunToEnd(const ClientRequestTexts& texts, std::chrono::milliseconds timeout) {
    Submit(texts);
    // Each wait gets the full timeout, so a limit of 5 s can take about 10 s in total.
    return WaitForIdle(timeout) && WaitForWorkerGone(timeout);
}

ClientRequestTexts LoopbackRequest(std::uint16_t port, std::u16string request,
                                   std::u16string method, std::u16string data,
                                   std::u16string waitSeconds) {
    // The struct takes the data before the method, the reverse of the parameter order.
    return {u"127.0.0.1",    PortText(port),    std::move(request),
            std::move(data), std::move(method), std::move(waitSeconds)};
}

std::u16string PortText(long long port) {
    const std::string digits = std::to_string(port);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace korvanel::test

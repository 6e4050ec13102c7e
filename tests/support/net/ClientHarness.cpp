// SPDX-License-Identifier: MIT
#include "ClientHarness.h"

#include <string>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

// Drives a dialog's client request for tests. Starting, stopping and snapshots run through
// OnWindowThread, while the waits follow first the dialog's running flag and then the expiry of
// the last run's handle.
constexpr std::chrono::milliseconds kWorkerEndLimit{10000};

}  // namespace

ClientHarness::ClientHarness(std::string capturePath) : m_capturePath(std::move(capturePath)) {}

// Stopping first lets the worker end, so the wait need not last its full 10 seconds.
ClientHarness::~ClientHarness() {
    Stop();
    WaitForWorkerGone(kWorkerEndLimit);
}

void ClientHarness::Submit(const ClientRequestTexts& texts) {
    m_window->OnWindowThread([&] {
        StartClientRequest(m_dialog, texts, m_window, m_capturePath);
        // Remembers the run without owning it, so that WaitForWorkerGone can see it expire.
        m_lastRun = m_dialog.m_hClientThread;
        m_bStarted = m_dialog.m_hClientThread != nullptr;
    });
}

StopResult ClientHarness::Stop() {
    StopResult result;
    // The flag is read before the stop, and all values are taken in one window-thread call so that
    // they belong together.
    m_window->OnWindowThread([&] {
        result.wasRunning = m_dialog.m_bRequestRunning;
        StopClientRequest(m_dialog, *m_window);
        result.opsAtStop = m_window->OpCount();
        result.state = SnapshotOnWindowThread();
    });
    return result;
}

DialogSnapshot ClientHarness::Snapshot() {
    DialogSnapshot snapshot;
    m_window->OnWindowThread([&] { snapshot = SnapshotOnWindowThread(); });
    return snapshot;
}

// Call this only inside OnWindowThread; Stop() uses it within its own call.
DialogSnapshot ClientHarness::SnapshotOnWindowThread() const {
    return {m_dialog.m_bRequestRunning, m_dialog.m_pClientEndpoint != nullptr,
            m_dialog.m_hClientThread != nullptr};
}

bool ClientHarness::WaitForIdle(std::chrono::milliseconds timeout) {
    return m_window->WaitUntil([&] { return !m_dialog.m_bRequestRunning; }, timeout);
}

bool ClientHarness::WaitForWorkerGone(std::chrono::milliseconds timeout) {
    return WaitUntil([&] { return m_lastRun.expired(); }, timeout);
}

bool ClientHarness::RunToEnd(const ClientRequestTexts& texts, std::chrono::milliseconds timeout) {
    Submit(texts);
    // Each wait gets the whole timeout, so 5000 ms may become 10000 ms in total.
    return WaitForIdle(timeout) && WaitForWorkerGone(timeout);
}

ClientRequestTexts LoopbackRequest(std::uint16_t port, std::u16string request,
                                   std::u16string method, std::u16string data,
                                   std::u16string waitSeconds) {
    // Data comes before the method here, the reverse of the parameter order.
    return {u"127.0.0.1",    PortText(port),    std::move(request),
            std::move(data), std::move(method), std::move(waitSeconds)};
}

std::u16string PortText(long long port) {
    const std::string digits = std::to_string(port);
    // Digits and a minus sign are ASCII, so widening each char is enough; 70000 gives u"70000",
    // which lets tests pass ports out of range.
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace korvanel::test

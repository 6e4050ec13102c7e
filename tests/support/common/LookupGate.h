// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HostTarget.h"

namespace korvanel::test {

// A resolver that holds every lookup until Open(), then answers each with `answer`; it notes
// the names it was asked. The lookups hold it too (Of()), so it outlives a test if it must.
class LookupGate {
public:
    explicit LookupGate(std::optional<SocketAddress> answer = std::nullopt)
        : m_answer(std::move(answer)) {}

    // The resolver to give a dialog: each lookup waits at `gate`.
    static HostResolver Of(const std::shared_ptr<LookupGate>& gate) {
        return [gate](const std::string& name) { return gate->Resolve(name); };
    }

    void Open() {
        const std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
    }
    // Lookups asked so far, those waiting now, and those answered.
    int Asked() const {
        const std::lock_guard lock(m_mutex);
        return static_cast<int>(m_names.size());
    }
    int Waiting() const {
        const std::lock_guard lock(m_mutex);
        return m_nWaiting;
    }
    int Answered() const {
        const std::lock_guard lock(m_mutex);
        return m_nAnswered;
    }
    std::vector<std::string> Names() const {
        const std::lock_guard lock(m_mutex);
        return m_names;
    }

private:
    std::optional<SocketAddress> Resolve(const std::string& name) {
        std::unique_lock lock(m_mutex);
        m_names.push_back(name);
        ++m_nWaiting;
        m_changed.wait(lock, [&] { return m_bOpen; });
        --m_nWaiting;
        ++m_nAnswered;
        return m_answer;
    }

    const std::optional<SocketAddress> m_answer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bOpen = false;
    std::vector<std::string> m_names;
    int m_nWaiting = 0;
    int m_nAnswered = 0;
};

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ClientTransfer.h"
#include "StreamCheck.h"

namespace korvanel::test {

// A client transfer whose recording window keeps only the last operations and checks every
// chunk's rows of the reply of the stream `seed` as they are shown.
class CheckedClientTransfer {
public:
    // Operations kept: enough for the end of a request.
    static constexpr std::size_t kKeptOps = 64;

    // `countBefore` is the count the first chunk adds to; `also` sees every operation after
    // the checker, under the window lock.
    CheckedClientTransfer(std::string capturePath, std::uint64_t seed, std::int64_t countBefore = 0,
                          std::function<void(const RecordedOp&)> also = {});

    ClientTransfer& Transfer() { return m_transfer; }
    RecordingWindowOps& Window() { return m_transfer.Window(); }

    // Runs `read` on the checker as the window thread and returns what it gives.
    template <class F>
    auto Checked(F&& read) {
        decltype(read(*m_checker)) value{};
        Window().OnWindowThread([&] { value = read(*m_checker); });
        return value;
    }

    // Waits until the view has shown at least `bytes` bytes of the reply.
    bool WaitForShown(std::uint64_t bytes, std::chrono::milliseconds timeout);

    // Expects that exactly `bytes` bytes were shown, each chunk right and counted, no rows
    // dropped before they were shown, and the view within `largestView` characters.
    void ExpectChecked(std::uint64_t bytes, std::uint64_t largestView);
    // Expects the transfer idle: no request, no endpoint, no worker, Submit enabled.
    void ExpectIdle();

private:
    ClientTransfer m_transfer;
    std::optional<DumpChecker> m_checker;
    std::function<void(const RecordedOp&)> m_also;
};

}  // namespace korvanel::test

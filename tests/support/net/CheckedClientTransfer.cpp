// SPDX-License-Identifier: MIT
#include "CheckedClientTransfer.h"

#include <gtest/gtest.h>

namespace korvanel::test {

// Feeds each operation of the transfer's recording window to a DumpChecker and then to the
// optional second observer, and later compares the checker's totals with what a test expects. The
// checker is built before the observer is installed, because the observer dereferences it.
CheckedClientTransfer::CheckedClientTransfer(std::string capturePath, std::uint64_t seed,
                                             std::int64_t countBefore,
                                             std::function<void(const RecordedOp&)> also)
    : m_transfer(std::move(capturePath)), m_also(std::move(also)) {
    m_checker.emplace(seed, countBefore);
    Window().KeepLatestOps(kKeptOps);
    Window().SetObserver([this](const RecordedOp& op) {
        m_checker->Observe(op);
        if (m_also) {
            m_also(op);
        }
    });
}

bool CheckedClientTransfer::WaitForShown(std::uint64_t bytes, std::chrono::milliseconds timeout) {
    return Window().WaitSignalled([&] { return m_checker->Bytes() >= bytes; }, timeout);
}

void CheckedClientTransfer::ExpectChecked(std::uint64_t bytes, std::uint64_t largestView) {
    // The observer changes the checker as operations arrive, so its totals are read together as
    // the window thread.
    Window().OnWindowThread([&] {
        EXPECT_EQ(m_checker->Errors(), 0u) << m_checker->FirstError();
        EXPECT_EQ(m_checker->Bytes(), bytes);
        EXPECT_FALSE(m_checker->Pending()) << "rows shown without their count";
        EXPECT_EQ(Window().CountOf(OpKind::kResponse), m_checker->Chunks());
    });
    EXPECT_LE(Window().LargestView(), largestView);
}

// Takes one snapshot and does not wait, so the request must have ended before the call.
void CheckedClientTransfer::ExpectIdle() {
    const ClientSnapshot state = m_transfer.Snapshot();
    EXPECT_FALSE(state.running);
    EXPECT_FALSE(state.hasEndpoint);
    EXPECT_FALSE(state.hasThread);
    EXPECT_TRUE(Window().SubmitEnabled());
}

}  // namespace korvanel::test

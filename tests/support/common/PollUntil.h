// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>

namespace korvanel::test {

// Looks at `pred` every few milliseconds, sleeping in between, until it holds or `timeout`
// passes; returns its last value. For conditions that no one signals (descriptor counts, weak
// pointers, counters of a peer's thread); a recording window's state is waited for with
// RecordingWindowOps::WaitSignalled, a Qt test's with uitest::ProcessEventsUntil.
bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

namespace korvanel {

// A 32-bit millisecond count that wraps, like the desktop's tick counter.
using TickSource = std::function<std::uint32_t()>;

// Milliseconds of the monotonic clock, truncated to 32 bits.
std::uint32_t GetTickCount();

}  // namespace korvanel

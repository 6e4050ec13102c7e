// SPDX-License-Identifier: MIT
#pragma once

// How the page viewer tells the program that started it why it ended, beside 0 (its window was
// closed) and a failure.

namespace korvanel::viewer {

// The viewer held more memory than its limit even with its page dropped, and ended.
inline constexpr int kExitOverMemoryLimit = 3;

}  // namespace korvanel::viewer

// SPDX-License-Identifier: MIT
#include "WorkerParams.h"

namespace korvanel {

std::atomic<std::int64_t> g_nTotalReceived{0};

}  // namespace korvanel

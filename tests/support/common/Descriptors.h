// SPDX-License-Identifier: MIT
#pragma once

namespace korvanel::test {

// Number of descriptors open in this process (entries of /proc/self/fd, without the one
// used to list them); -1 when the directory cannot be read.
int CountOpenFds();

}  // namespace korvanel::test

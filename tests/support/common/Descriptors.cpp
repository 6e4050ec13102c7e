// SPDX-License-Identifier: MIT
#include "Descriptors.h"

#include <dirent.h>

namespace korvanel::test {

int CountOpenFds() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Passes over "." and ".."; the remaining entries are named by descriptor number, so none
        // of them begins with a dot.
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace korvanel::test

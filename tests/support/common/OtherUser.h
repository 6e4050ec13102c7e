// SPDX-License-Identifier: MIT
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

namespace korvanel::test {

// The uid and gid of the user `nobody`, to give a file another owner.
inline std::optional<std::pair<uid_t, gid_t>> NobodyIds() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(user->pw_uid, user->pw_gid);
}

// Gives `path` itself (never a link's target) to the user nobody; false when that cannot be
// done here (it needs root and that user).
inline bool GiveToNobody(const std::string& path) {
    const auto nobody = NobodyIds();
    return geteuid() == 0 && nobody && lchown(path.c_str(), nobody->first, nobody->second) == 0;
}

}  // namespace korvanel::test

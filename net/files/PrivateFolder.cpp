// SPDX-License-Identifier: MIT
#include "PrivateFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace korvanel {

namespace {

// The folders made when missing: as private as the files kept in them.
constexpr mode_t kPrivateFolderMode = 0700;
// The permission bits that let anyone but the owner write into a folder.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
// Symbolic links followed in one walk at most, as many as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;
// A folder on the way: opened for the *at calls only (search permission is enough), and never
// through a symbolic link; a pipe cannot be opened this way, so nothing blocks.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// True when no one but root and the user may write into the folder `st` describes, so that no
// one else can have put a symbolic link there.
bool OnlyRootOrUserMayWrite(const struct stat& st) {
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & kOthersWrite) == 0;
}

// True when the folder `st` describes is private: the user's own, and no one else may write
// into it.
bool IsPrivateFolder(const struct stat& st) {
    return st.st_uid == geteuid() && (st.st_mode & kOthersWrite) == 0;
}

// One name still to walk, and whether it is to be made when missing.
struct Step {
    std::string name;
    bool bMake = false;
};

// Puts the names of `path` (without empty ones and ".") in front of `steps`, which holds the
// names still to walk last first; the last `nMake` of them are marked to be made when missing.
void PutInFront(std::string_view path, std::size_t nMake, std::vector<Step>& steps) {
    std::vector<Step> names;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        if (!name.empty() && name != ".") {
            names.push_back({std::string(name), false});
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    for (std::size_t i = names.size(); i > 0 && names.size() - i < nMake; --i) {
        names[i - 1].bMake = true;
    }
    steps.insert(steps.end(), std::make_move_iterator(names.rbegin()),
                 std::make_move_iterator(names.rend()));
}

// Walks to the folder `path` names, from "/" (from the working folder when it is relative), one
// name at a time, each opened relative to the folder before it without following a symbolic
// link; a link is followed, by walking its target the same way, only where the folder that
// holds it may be written by no one but root and the user. The last `nMake` names of `path`
// are made with mode 0700 when missing. Returns the folder reached (not yet checked itself), or
// an empty descriptor with `state` saying why there is none.
UniqueFd WalkToFolder(std::string_view path, std::size_t nMake, PrivateFolderState& state) {
    std::vector<Step> steps;
    PutInFront(path, nMake, steps);
    UniqueFd at(open(path.starts_with('/') ? "/" : ".", kFolderFlags));
    int links = 0;
    while (at.Get() >= 0 && !steps.empty()) {
        const Step step = std::move(steps.back());
        steps.pop_back();
        int next = openat(at.Get(), step.name.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && step.bMake &&
            (mkdirat(at.Get(), step.name.c_str(), kPrivateFolderMode) == 0 || errno == EEXIST)) {
            // One made here, or one that appeared meanwhile, which the checks judge as any other.
            next = openat(at.Get(), step.name.c_str(), kFolderFlags);
        }
        if (next >= 0) {
            at.Reset(next);
            continue;
        }
        if (errno != ENOTDIR && errno != ELOOP) {
            state =
                errno == ENOENT ? PrivateFolderState::kMissing : PrivateFolderState::kUnreachable;
            return {};
        }
        // Not a folder: a symbolic link, or a file where a folder should be.
        std::string target(PATH_MAX, '\0');
        const ssize_t n = readlinkat(at.Get(), step.name.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            state = n < 0 && errno == ENOENT ? PrivateFolderState::kMissing
                                             : PrivateFolderState::kUnreachable;
            return {};
        }
        target.resize(static_cast<std::size_t>(n));
        struct stat holder {};
        if (fstat(at.Get(), &holder) != 0) {
            state = PrivateFolderState::kUnreachable;
            return {};
        }
        if (!OnlyRootOrUserMayWrite(holder)) {
            state = PrivateFolderState::kNotPrivate;
            return {};
        }
        if (++links > kMaxLinks) {
            state = PrivateFolderState::kUnreachable;
            return {};
        }
        PutInFront(target, 0, steps);
        if (target.starts_with('/')) {
            at.Reset(open("/", kFolderFlags));
        }
    }
    if (at.Get() < 0) {
        state = PrivateFolderState::kUnreachable;
        return {};
    }
    state = PrivateFolderState::kOpen;
    return at;
}

}  // namespace

std::string XdgBaseFolder(const char* variable, std::string_view inHome) {
    if (const char* folder = std::getenv(variable); folder != nullptr && folder[0] == '/') {
        return WithoutTrailingSlashes(folder);
    }
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir) {
        home = user->pw_dir;
    }
    if (home.empty()) {
        return {};
    }
    home = WithoutTrailingSlashes(std::move(home));
    return (home == "/" ? std::string() : home) + std::string(inHome);
}

UniqueFd OpenPrivateFolder(std::string_view path, std::size_t nMake, PrivateFolderState& state) {
    UniqueFd folder = WalkToFolder(path, nMake, state);
    if (folder.Get() < 0) {
        return {};
    }
    struct stat st {};
    if (fstat(folder.Get(), &st) != 0) {
        state = PrivateFolderState::kUnreachable;
        return {};
    }
    if (!IsPrivateFolder(st)) {
        state = PrivateFolderState::kNotPrivate;
        return {};
    }
    state = PrivateFolderState::kOpen;
    return folder;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace korvanel

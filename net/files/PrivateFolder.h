// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "UniqueFd.h"

// The user's own private folders (the settings', the capture's): reached without following a
// symbolic link that another user could have put on the way, and checked to be the user's own
// and writable by no one else, the way OpenSSH checks ~/.ssh.

namespace korvanel {

// What opening a private folder found.
enum class PrivateFolderState {
    kOpen,         // open, and the user's own: its owner is the effective user, and neither its
                   // group nor others may write into it
    kMissing,      // the path is empty, or a folder on the way to it does not exist
    kNotPrivate,   // the folder belongs to another user or others may write into it, or the
                   // way to it runs through a symbolic link in a folder that a user other than
                   // root and this one may write into, where that user could have put it
    kUnreachable,  // anything else: no search permission, a file where a folder should be,
                   // too many links, a path that names no file
};

// One of the user's base folders: the environment variable `variable` when it holds an absolute
// path, otherwise `inHome` (such as "/.cache") in the home directory ($HOME, else the user's
// entry); empty when there is no home directory.
std::string XdgBaseFolder(const char* variable, std::string_view inHome);

// Opens the folder `path` names: the path is walked one folder at a time from "/" (from the
// working folder when relative), each opened relative to the one before without following a
// symbolic link; a link on the way is followed, its target walked the same way, only when the
// folder that holds it may be written by no one but root and the user. The last `nMake` names
// of `path` are made with mode 0700 when missing. The folder reached must be the user's own and
// writable by no one else. Returns it as an O_PATH descriptor for the *at calls, or an empty
// one with `state` saying why there is none.
UniqueFd OpenPrivateFolder(std::string_view path, std::size_t nMake, PrivateFolderState& state);

// `path` without the slashes at its end (a lone "/" stays as it is).
std::string WithoutTrailingSlashes(std::string path);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "UniqueFd.h"

// Opening the capture file for the page viewer: through its checked folder, or why there is
// nothing to show.

namespace korvanel {

// What reading the capture file gave.
enum class CaptureFileState {
    kRead,              // the file is open for reading
    kMissing,           // nothing at the path (or a symbolic link, which is never a capture), a
                        // missing folder, or an empty path
    kFolderNotPrivate,  // the capture's folder is not the user's own and private, or is reached
                        // through a link that another user could have put there
    kNotWritten,        // what stands at the path is not the user's regular file (another
                        // user's file, a folder, a device, a pipe), so no request wrote it
    kUnreadable,        // no permission to read, the folder cannot be reached, or a read failed
};

// The capture file opened for reading, or why it was not: `fd` is open exactly when `state`
// is kRead.
struct CaptureFileHandle {
    CaptureFileState state = CaptureFileState::kMissing;
    UniqueFd fd;
    std::string folder;  // the capture's folder as the path names it
};

// Opens the capture file at path the way a request writes it: through its folder, opened and
// checked once (korvanel::CaptureFolder), and the file's name in it, never following a
// symbolic link and never waiting on a FIFO; only a regular file of the user's own is opened.
// Nothing is created, and nothing read.
CaptureFileHandle OpenCaptureFile(const std::string& path);

}  // namespace korvanel

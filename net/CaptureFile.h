// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace korvanel {

// Where the raw reply of the latest client request is kept: $KORVANEL_CAPTURE_FILE when set,
// otherwise my.html in Korvanel's own cache folder, $XDG_CACHE_HOME/korvanel (~/.cache/korvanel
// when that variable is unset or not an absolute path), so that the delete at each request can
// never take a user's own file. The cache folders are created with mode 0700 when missing.
// Empty when no home directory can be found.
std::string CaptureFilePath();

// The capture of one client request: the raw bytes of every receive, in order. The file is
// opened at the first append and kept open until the request ends, so that a long reply costs
// one write per receive. The capture always starts empty: a file at the path is truncated when
// it is opened, and a missing one is created afresh with mode 0600 (replies can hold cookies).
// Only a regular file that belongs to the user, that its owner may write and that no one else
// may read or write ever holds a capture; anything else at the path (a file without its
// owner's write permission, also for root, another user's file, a file others may read, a
// device, a pipe, a folder) is left as it is and the request goes on without a capture. A
// symbolic link is never followed. When the file cannot be opened, the next append tries again.
// Failures are silent.
class CaptureWriter {
public:
    explicit CaptureWriter(std::string path);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Appends `length` bytes to this request's capture.
    void Append(const void* data, std::size_t length);

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bReadOnly = false;
};

// Removes what stands at the capture's path when it is a symbolic link (the link itself,
// never its target) or a file that could hold a capture (see above); anything else is left
// alone. Failures are silent.
void DeleteCaptureFile(const std::string& path);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "CaptureReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "CaptureFile.h"

namespace korvanel {

CaptureFileHandle OpenCaptureFile(const std::string& path) {
    CaptureFileHandle file;
    const CaptureFolder folder(path);
    file.folder = folder.FolderPath();
    switch (folder.State()) {
        case PrivateFolderState::kOpen:
            break;
        case PrivateFolderState::kMissing:
            return file;
        case PrivateFolderState::kNotPrivate:
            file.state = CaptureFileState::kFolderNotPrivate;
            return file;
        case PrivateFolderState::kUnreachable:
            file.state = CaptureFileState::kUnreadable;
            return file;
    }
    const int dir = folder.Fd();
    const char* name = folder.FileName().c_str();
    // What stands there is judged before it is opened, so that no device is ever opened.
    struct stat seen {};
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        file.state = errno == ENOENT ? CaptureFileState::kMissing : CaptureFileState::kUnreadable;
        return file;
    }
    if (S_ISLNK(seen.st_mode)) {
        return file;  // never followed; the next request deletes it
    }
    if (!S_ISREG(seen.st_mode) || seen.st_uid != geteuid()) {
        file.state = CaptureFileState::kNotWritten;
        return file;
    }
    // O_NONBLOCK: a FIFO put in the file's place meanwhile must not make the window wait.
    UniqueFd opened(openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    const int fd = opened.Get();
    if (fd < 0) {
        file.state = (errno == ENOENT || errno == ELOOP) ? CaptureFileState::kMissing
                                                         : CaptureFileState::kUnreadable;
        return file;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        file.state = CaptureFileState::kUnreadable;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        file.state = CaptureFileState::kNotWritten;  // swapped since it was judged
    } else {
        file.state = CaptureFileState::kRead;
        file.fd = std::move(opened);
    }
    return file;
}

}  // namespace korvanel

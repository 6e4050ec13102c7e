// SPDX-License-Identifier: MIT
#include "CaptureReader.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "CaptureFile.h"

namespace korvanel {

namespace {

// What the page viewer says in place of a page.
constexpr char kNoCaptureText[] = "还没有捕获文件:%1";
constexpr char kUnreadableText[] = "无法读取捕获文件:%1";
constexpr char kFolderNotPrivateText[] = "捕获文件夹不是当前用户私有的,不在其中写入或显示捕获:%1";
constexpr char kNotWrittenText[] = "无法写入捕获文件,它不是当前用户的普通文件:%1";

}  // namespace

CaptureFileHandle OpenCaptureFile(const std::string& path) {
    CaptureFileHandle file;
    const CaptureFolder folder(path);
    // Set before the first return, so that a refused folder can still be named in the message.
    file.folder = folder.FolderPath();
    switch (folder.State()) {
        case CaptureFolderState::kOpen:
            break;
        case CaptureFolderState::kMissing:
            return file;
        case CaptureFolderState::kNotPrivate:
            file.state = CaptureFileState::kFolderNotPrivate;
            return file;
        case CaptureFolderState::kUnreachable:
            file.state = CaptureFileState::kUnreadable;
            return file;
    }
    // Both fstatat and openat below resolve the name against this descriptor, so they look in the
    // folder that was checked even if path is renamed meanwhile.
    const int dir = folder.Fd();
    const char* name = folder.FileName().c_str();
    // What stands there is judged before it is opened, so that no device is ever opened.
    struct stat seen {};
    // AT_SYMLINK_NOFOLLOW describes a link itself; without it the S_ISLNK test below could not be
    // true.
    if (fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT means that nothing is there; EACCES, for example, gives kUnreadable.
        file.state = errno == ENOENT ? CaptureFileState::kMissing : CaptureFileState::kUnreadable;
        return file;
    }
    if (S_ISLNK(seen.st_mode)) {
        return file;  // never followed; the next request deletes it
    }
    // Links have to be sorted out before this test: a link is not a regular file either and would
    // come back as kNotWritten.
    if (!S_ISREG(seen.st_mode) || seen.st_uid != geteuid()) {
        file.state = CaptureFileState::kNotWritten;
        return file;
    }
    // O_NONBLOCK: a FIFO put in the file's place meanwhile must not make the window wait.
    UniqueFd opened(openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    const int fd = opened.Get();
    if (fd < 0) {
        // O_NOFOLLOW fails with ELOOP when a link has taken the name since fstatat; ENOENT means
        // that the file has gone since.
        file.state = (errno == ENOENT || errno == ELOOP) ? CaptureFileState::kMissing
                                                         : CaptureFileState::kUnreadable;
        return file;
    }
    // The name may have changed hands between fstatat and openat, so type and owner are tested
    // again on the descriptor, which stays bound to the file that was opened.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        file.state = CaptureFileState::kUnreadable;
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        file.state = CaptureFileState::kNotWritten;  // swapped since it was judged
    } else {
        file.state = CaptureFileState::kRead;
        // Only this branch hands the descriptor to the caller, so a handle in another state
        // carries none from here.
        file.fd = std::move(opened);
    }
    return file;
}

QString CaptureMessage(CaptureFileState state, const std::string& folder, const std::string& path) {
    const auto text = [](const char* format, const std::string& named) {
        return QString::fromUtf8(format).arg(QFile::decodeName(named.c_str()));
    };
    switch (state) {
        case CaptureFileState::kRead:
            return {};
        case CaptureFileState::kMissing:
            return text(kNoCaptureText, path);
        case CaptureFileState::kFolderNotPrivate:
            // The one state that names the folder: with folder /a and path /a/b the message ends
            // in /a, while the others end in /a/b.
            return text(kFolderNotPrivateText, folder);
        case CaptureFileState::kNotWritten:
            return text(kNotWrittenText, path);
        case CaptureFileState::kUnreadable:
            break;
    }
    return text(kUnreadableText, path);
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "CaptureFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "PrivateFolder.h"
#include "UniqueFd.h"

namespace korvanel {

namespace {

constexpr char kCaptureFileVariable[] = "KORVANEL_CAPTURE_FILE";
constexpr char kCacheHomeVariable[] = "XDG_CACHE_HOME";
constexpr char kCacheInHome[] = "/.cache";
constexpr char kCaptureFolderName[] = "/korvanel";
constexpr char kCaptureFileName[] = "/my.html";
constexpr mode_t kCaptureFileMode = 0600;  // replies can hold cookies
// The cache folder and Korvanel's folder in it: the folders made when missing.
constexpr std::size_t kOwnFolders = 2;
// The permission bits that let anyone but the owner read or write a file.
constexpr mode_t kOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
// How often a request tries to make its capture when something keeps appearing at the name.
constexpr int kMakeAttempts = 3;
// The capture opened for writing: never through a symbolic link, and non-blocking, so that a
// pipe put in its place cannot hold the worker.
constexpr int kWriteFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;

// True when the file `st` describes is the user's capture to replace: a regular file of the
// user's own that its owner may write.
bool IsReplaceable(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) != 0;
}

// True when the capture `st` describes may be emptied and written in place where it cannot be
// replaced: no one else may read or write it, and it has no other name.
bool MayWriteInPlace(const struct stat& st) {
    return IsReplaceable(st) && (st.st_mode & kOthersReadWrite) == 0 && st.st_nlink == 1;
}

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, otherwise .cache in
// the home directory; empty when there is no home directory.
std::string CacheHome() {
    return XdgBaseFolder(kCacheHomeVariable, kCacheInHome);
}

// What stands at the capture's name that the request may not replace: the user's read-only
// capture, or anything else that is not the user's.
CaptureProblem KeptProblem(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() ? CaptureProblem::kReadOnlyCapture
                                                         : CaptureProblem::kNameTaken;
}

// Opens this request's capture in `folder` for writing: a fresh file, made after deleting a
// capture of the user's own or a link at the name, or, where that cannot be deleted, the
// user's private file emptied. Returns -1 without a file, with `outcome` saying why.
int OpenCapture(const CaptureFolder& folder, CaptureOutcome& outcome) {
    const int dir = folder.Fd();
    const char* name = folder.FileName().c_str();
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        const int fd = openat(dir, name, kWriteFlags | O_CREAT | O_EXCL, kCaptureFileMode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            outcome = {CaptureProblem::kNotMade, errno};
            return -1;
        }
        struct stat st {};
        if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        if (!S_ISLNK(st.st_mode) && !IsReplaceable(st)) {
            outcome = {KeptProblem(st), 0};
            return -1;
        }
        if (unlinkat(dir, name, 0) == 0 || errno == ENOENT) {
            continue;
        }
        const int unlinkError = errno;
        // Not deleted (a folder the user may not write into): only a private file of the
        // user's own, the one just looked at, is written in place.
        if (!MayWriteInPlace(st)) {
            outcome = {CaptureProblem::kNotMade, unlinkError};
            return -1;
        }
        UniqueFd file(openat(dir, name, kWriteFlags));
        struct stat opened {};
        if (file.Get() < 0 || fstat(file.Get(), &opened) != 0 || opened.st_dev != st.st_dev ||
            opened.st_ino != st.st_ino || !MayWriteInPlace(opened) ||
            ftruncate(file.Get(), 0) != 0) {
            outcome = {CaptureProblem::kNotMade, file.Get() < 0 ? errno : unlinkError};
            return -1;
        }
        return file.Release();
    }
    outcome = {CaptureProblem::kNotMade, EEXIST};
    return -1;
}

// Why a folder that did not open holds no capture.
CaptureProblem FolderProblem(const CaptureFolder& folder) {
    switch (folder.State()) {
        case PrivateFolderState::kOpen:
            return CaptureProblem::kNone;
        case PrivateFolderState::kMissing:
            return folder.FileName().empty() ? CaptureProblem::kNoPath
                                             : CaptureProblem::kFolderMissing;
        case PrivateFolderState::kNotPrivate:
            return CaptureProblem::kFolderNotPrivate;
        case PrivateFolderState::kUnreachable:
            return CaptureProblem::kFolderUnreachable;
    }
    return CaptureProblem::kFolderUnreachable;
}

// Opens (making it when missing) the lock file `name` of a capture slot in the open folder
// `dir`: only a regular file of the user's own, never through a link, never a device or a pipe.
// -1 when there is none to use.
int OpenSlotLock(int dir, const std::string& name) {
    struct stat seen {};
    if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(seen.st_mode) || seen.st_uid != geteuid())) {
        return -1;
    }
    UniqueFd lock(openat(dir, name.c_str(),
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                         kCaptureFileMode));
    struct stat st {};
    if (lock.Get() < 0 || fstat(lock.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid()) {
        return -1;
    }
    return lock.Release();
}

}  // namespace

std::string CaptureFilePath() {
    if (const char* path = std::getenv(kCaptureFileVariable); path != nullptr && *path != '\0') {
        return path;
    }
    const std::string cache = CacheHome();
    if (cache.empty()) {
        return {};
    }
    const std::string folder = (cache == "/" ? std::string() : cache) + kCaptureFolderName;
    // Existing folders are left as they are; the folder that holds the capture is judged when a
    // request or the page view opens it, and a failure here shows there.
    PrivateFolderState ignored = PrivateFolderState::kMissing;
    static_cast<void>(OpenPrivateFolder(folder, kOwnFolders, ignored));
    return folder + kCaptureFileName;
}

CaptureFolder::CaptureFolder(const std::string& path) {
    if (path.empty()) {
        return;
    }
    const std::size_t slash = path.rfind('/');
    m_fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    m_folderPath = slash == std::string::npos ? std::string(".")
                                              : WithoutTrailingSlashes(path.substr(0, slash + 1));
    if (m_fileName.empty() || m_fileName == "." || m_fileName == "..") {
        m_state = PrivateFolderState::kUnreachable;
        return;
    }
    m_fd = OpenPrivateFolder(m_folderPath, 0, m_state);
}

CaptureWriter::CaptureWriter(const CaptureFolder& folder)
    : m_folder(folder), m_outcome{FolderProblem(folder), 0} {}

CaptureWriter::~CaptureWriter() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CaptureWriter::Append(const void* data, std::size_t length) {
    if (!m_folder.IsOpen() || m_outcome.problem != CaptureProblem::kNone) {
        return;
    }
    if (m_fd < 0) {
        m_fd = OpenCapture(m_folder, m_outcome);
        if (m_fd < 0) {
            return;
        }
    }
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = write(m_fd, bytes, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // What follows would leave a hole in the capture: it ends here, told as cut short.
            m_outcome = {CaptureProblem::kCutShort, n < 0 ? errno : ENOSPC};
            close(m_fd);
            m_fd = -1;
            return;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

CaptureOutcome CaptureWriter::Outcome() const {
    return m_outcome;
}

std::string CaptureSlotPath(const std::string& path, int slot) {
    if (slot <= 1) {
        return path;
    }
    const std::size_t nameStart = path.rfind('/') + 1;  // 0 without a slash
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= nameStart) {
        dot = path.size();
    }
    return path.substr(0, dot) + "-" + std::to_string(slot) + path.substr(dot);
}

const std::string& CaptureSlot::PathFor(const std::string& path) {
    if (m_bClaimed && path == m_basePath) {
        return m_path;
    }
    m_lock.Reset();
    m_bClaimed = true;
    m_basePath = path;
    m_path = path;
    m_slot = 1;
    const CaptureFolder folder(path);
    if (!folder.IsOpen()) {
        return m_path;
    }
    for (int slot = 1; slot <= kMaxCaptureSlots; ++slot) {
        std::string slotPath = CaptureSlotPath(path, slot);
        const std::string name = slotPath.substr(slotPath.rfind('/') + 1);
        const std::string lockName = "." + name + ".lock";
        // A numbered name is ours only where our lock file stands beside it, or where nothing
        // stands yet: a file of that name without one is the user's own, never replaced.
        struct stat st {};
        if (slot > 1 && fstatat(folder.Fd(), lockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 &&
            fstatat(folder.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        UniqueFd lock(OpenSlotLock(folder.Fd(), lockName));
        if (lock.Get() >= 0 && flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
            m_lock = std::move(lock);
            m_slot = slot;
            m_path = std::move(slotPath);
            return m_path;
        }
    }
    return m_path;  // every slot taken: the first slot's capture is shared
}

void DeleteCaptureFile(const CaptureFolder& folder) {
    struct stat st {};
    if (!folder.IsOpen() ||
        fstatat(folder.Fd(), folder.FileName().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    // A link goes itself, whatever it points at; of the rest only the user's capture is removed,
    // never a device, a pipe, a folder, another user's file or the read-only capture.
    if (S_ISLNK(st.st_mode) || IsReplaceable(st)) {
        unlinkat(folder.Fd(), folder.FileName().c_str(), 0);
    }
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "CaptureFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace korvanel {

namespace {

constexpr char kCaptureFileVariable[] = "KORVANEL_CAPTURE_FILE";
constexpr char kCacheHomeVariable[] = "XDG_CACHE_HOME";
constexpr char kCacheInHome[] = "/.cache";
constexpr char kCaptureFolderName[] = "/korvanel";
constexpr char kCaptureFileName[] = "/my.html";
constexpr mode_t kCaptureFileMode = 0600;    // replies can hold cookies
constexpr mode_t kCaptureFolderMode = 0700;  // as private as the file
// The permission bits that let anyone but the owner read or write a file.
constexpr mode_t kOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// True when a capture may be written into (and deleted from) the file `st` describes: a
// regular file of the user's own, writable by its owner and private to it.
bool CanHoldCapture(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & S_IWUSR) != 0 &&
           (st.st_mode & kOthersReadWrite) == 0;
}

// `path` without the slashes at its end (a lone "/" stays as it is).
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, otherwise .cache in
// the home directory; empty when there is no home directory.
std::string CacheHome() {
    if (const char* cache = std::getenv(kCacheHomeVariable); cache != nullptr && cache[0] == '/') {
        return WithoutTrailingSlashes(cache);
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
    return (home == "/" ? std::string() : home) + kCacheInHome;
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
    // An existing folder is left as it is; a failure shows later as a capture not written.
    mkdir(cache.c_str(), kCaptureFolderMode);
    mkdir(folder.c_str(), kCaptureFolderMode);
    return folder + kCaptureFileName;
}

CaptureWriter::CaptureWriter(std::string path) : m_path(std::move(path)) {}

CaptureWriter::~CaptureWriter() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

void CaptureWriter::Append(const void* data, std::size_t length) {
    if (m_path.empty() || m_bReadOnly) {
        return;
    }
    if (m_fd < 0) {
        // Non-blocking, so that a pipe put in the file's place cannot hold the worker; never
        // through a symbolic link, and no file is emptied before it is known to be ours.
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
        bool created = false;
        m_fd = open(m_path.c_str(), kFlags);
        if (m_fd < 0 && errno == ENOENT) {
            m_fd = open(m_path.c_str(), kFlags | O_CREAT | O_EXCL, kCaptureFileMode);
            created = m_fd >= 0;
        }
        if (m_fd < 0) {
            return;
        }
        struct stat st {};
        if (fstat(m_fd, &st) != 0 || !CanHoldCapture(st) || (!created && ftruncate(m_fd, 0) != 0)) {
            close(m_fd);
            m_fd = -1;
            m_bReadOnly = true;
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
            break;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void DeleteCaptureFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || lstat(path.c_str(), &st) != 0) {
        return;
    }
    // A link goes itself, whatever it points at; of the rest only a file that could hold a
    // capture is removed, never a device, a pipe, a folder or a file that is not ours alone.
    if (S_ISLNK(st.st_mode) || CanHoldCapture(st)) {
        unlink(path.c_str());
    }
}

}  // namespace korvanel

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
constexpr char kCaptureFileName[] = "my.html";
constexpr mode_t kCaptureFileMode = 0600;  // replies can hold cookies

bool IsReadOnly(const struct stat& st) {
    return (st.st_mode & S_IWUSR) == 0;
}

}  // namespace

std::string CaptureFilePath() {
    if (const char* path = std::getenv(kCaptureFileVariable); path != nullptr && *path != '\0') {
        return path;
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
    if (home.back() != '/') {
        home += '/';
    }
    return home + kCaptureFileName;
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
        // Non-blocking, so that a pipe put in the file's place cannot hold the worker.
        constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        m_fd = open(m_path.c_str(), kFlags);
        if (m_fd < 0 && errno == ENOENT) {
            m_fd = open(m_path.c_str(), kFlags | O_CREAT | O_EXCL, kCaptureFileMode);
        }
        if (m_fd < 0) {
            return;
        }
        // Only a regular file holds a capture: a device or a pipe in its place is left alone.
        struct stat st {};
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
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

bool AppendCaptureFile(const std::string& path, const void* data, std::size_t length) {
    CaptureWriter(path).Append(data, length);
    return true;
}

void DeleteCaptureFile(const std::string& path) {
    struct stat st {};
    // Only a writable regular file is removed: never a device, a pipe or a directory that
    // stands where the capture should be.
    if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
        return;
    }
    unlink(path.c_str());
}

}  // namespace korvanel

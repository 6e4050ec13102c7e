// SPDX-License-Identifier: MIT
#include "NetTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace korvanel::test {

namespace {

constexpr std::size_t kBytesPerRow = 16;
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

bool WaitForFdCount(int expected, std::chrono::milliseconds timeout) {
    return PollUntil([expected] { return CountOpenFds() <= expected; }, timeout);
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/korvanel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = buffer.data();
}

TempDir::~TempDir() {
    // With an error code remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::File(std::string_view name) const {
    return m_path + "/" + std::string(name);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An empty file is not a failure: it gives an empty string, not nullopt.
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, std::string_view bytes, unsigned mode) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        return false;
    }
    // open applies the umask to the mode and ignores it for an existing file. With umask 022, 0666
    // would become 0644; this call sets the exact bits.
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns zero counts as a failure, which keeps the loop from spinning.
        ok = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // close comes first in the expression so that it runs even after a failed write.
    return close(fd) == 0 && ok;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string AllByteValues() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    bytes += "\r\n";
    // Appended as a single char, because a string literal would end at the NUL. The whole text has
    // 256 + 2 + 1 + 18 = 277 bytes.
    bytes += '\0';
    bytes += "tail <b>text</b>\r\n";
    return bytes;
}

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same bytes on every
    // platform. Seed 0 starts at state 1.
    std::uint32_t state = seed * 2654435761u + 1u;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. For seed 0 the first state is 1015568748, which gives byte 60.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string ReferenceHexDump(std::string_view chunk) {
    std::string out;
    // 17 bytes make two rows, since 16 < 17 but 32 is not; an empty chunk makes none.
    for (std::size_t row = 0; row * kBytesPerRow < chunk.size(); ++row) {
        std::string chars;
        for (std::size_t j = 0; j < kBytesPerRow; ++j) {
            const std::size_t at = row * kBytesPerRow + j;
            if (at >= chunk.size()) {
                // Padding keeps the character column in place, so a short last row is as long as a
                // full one: 16 * 3 + 16 + 2 = 66 characters.
                out += "   ";
                chars += ' ';
                continue;
            }
            const auto b = static_cast<unsigned char>(chunk[at]);
            out += kHexDigits[b / 16];
            out += kHexDigits[b % 16];
            out += ' ';
            chars += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        }
        out += chars;
        out += "\r\n";
    }
    return out;
}

std::u16string Widen(std::string_view ascii) {
    std::u16string wide;
    for (const char c : ascii) {
        // Going through unsigned char keeps byte 0xE9 as 0x00E9; a signed char would be extended
        // to 0xFFE9.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Descriptors.h"
#include "common/PollUntil.h"

namespace korvanel::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Bounds for timed behaviour, wide enough for a loaded two-core machine (sanitizers too).
// Something that happens "at once" after a stop or a reset comes well within this:
inline constexpr double kPromptSeconds = 1.0;
// A limit of one second, and one of two seconds (the connect limit, the reply's silence):
inline constexpr double kOneSecondMin = 0.9;
inline constexpr double kOneSecondMax = 8.0;
inline constexpr double kTwoSecondsMin = 1.9;
inline constexpr double kTwoSecondsMax = 10.0;

// Whether the tests run under ThreadSanitizer, where every memory access costs many times
// more: tests that move gigabytes move less there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Seconds elapsed since `start`, as a double for readable bounds.
double SecondsSince(SteadyClock::time_point start);

// Waits until CountOpenFds() is at most `expected`; false when it is still above at the timeout.
// (A worker of an earlier test may close its descriptors while this test runs: fewer is fine.)
bool WaitForFdCount(int expected, std::chrono::milliseconds timeout);

// A private directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    // The path of `name` inside the directory.
    std::string File(std::string_view name) const;

private:
    std::string m_path;
};

// The whole contents of a file, or nothing when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Writes `bytes` to a new or truncated file with `mode`; false on any failure.
bool WriteFileBytes(const std::string& path, std::string_view bytes, unsigned mode = 0600);

bool FileExists(const std::string& path);

// Every value 0x00..0xFF once, followed by CR LF, NUL, and some printable text: a reply
// that a byte-changing path cannot pass unnoticed.
std::string AllByteValues();

// A deterministic pseudo-random text of `size` bytes of every value (seeded by `seed`).
std::string PatternBytes(std::size_t size, std::uint32_t seed);

// An independent rendering of one chunk as dump rows, for comparing with the engine: each
// row is 16 groups of two upper-case hex digits and a space, the 16 characters (0x20..0x7E
// as they are, "." otherwise), then CR LF; in the last row a position past the chunk is three
// spaces and a space.
std::string ReferenceHexDump(std::string_view chunk);

// The dump text as the response view holds it: each byte widened to one UTF-16 unit.
std::u16string Widen(std::string_view ascii);

}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "RecordingWindowOps.h"

namespace korvanel::test {

// Follows the rows that a worker shows for the stream `seed` chunk by chunk, without keeping
// them: the rows that each ShowResponseText adds to the view (RecordedOp::changes) must be the
// dump of the next chunk of the stream, whose length the count after it tells (the growth of its
// total). Rows dropped from the text before they were shown are an error. Handles the client's
// counts and the listen worker's facts (new connection, bytes received),
// for which it also checks the connection's own count. Not thread-safe: use it under the
// window lock (from a follower or an observer) or once the worker is gone.
class DumpChecker {
public:
    // `countBefore` is the total count that the first chunk's count adds to.
    explicit DumpChecker(std::uint64_t seed, std::int64_t countBefore = 0);

    // Looks at a recorded operation: a response text's new rows wait for their count, which
    // the receiving texts give.
    void Observe(const RecordedOp& op);

    // Bytes and chunks checked so far, and the last total count seen.
    std::uint64_t Bytes() const { return m_nPosition; }
    std::uint64_t Chunks() const { return m_nChunks; }
    std::int64_t LastCount() const { return m_nLastCount; }
    // Chunks whose rows or counts were wrong, and a description of the first.
    std::uint64_t Errors() const { return m_nErrors; }
    const std::string& FirstError() const { return m_strFirstError; }
    // Whether rows are waiting for their count.
    bool Pending() const { return !m_pending.empty(); }
    // Whether the bytes checked held every byte value.
    bool SawEveryByteValue() const;

private:
    void Rows(std::string_view rows);
    void Chunk(std::uint64_t length);
    void Fail(std::string what);

    std::uint64_t m_nSeed;
    std::uint64_t m_nPosition = 0;
    std::uint64_t m_nChunks = 0;
    std::int64_t m_nLastCount;
    std::int64_t m_nConnectionCount = 0;
    std::uint64_t m_nErrors = 0;
    std::string m_strFirstError;
    std::string m_pending;
    std::string m_bytes;
    std::array<bool, 256> m_seen{};
};

// Empty when the file at `path` holds exactly the `size` bytes from position 0 of the stream
// `seed`; otherwise what differs (missing file, size, first differing position). The file is
// compared block by block, never read whole.
std::string CompareWithPattern(const std::string& path, std::uint64_t seed, std::uint64_t size);

// The process's resident size in KiB, counted page by page (/proc/self/smaps_rollup; the
// VmRSS of /proc/self/status lags behind by what each thread has not yet reported); -1 when
// it cannot be read.
long long ResidentKiB();

// Measures, while it lives, how long the window thread keeps a caller waiting: a thread runs
// an empty action through OnWindowThread again and again and keeps the longest wait.
class WindowLatencyProbe {
public:
    explicit WindowLatencyProbe(RecordingWindowOps& window);
    ~WindowLatencyProbe();
    WindowLatencyProbe(const WindowLatencyProbe&) = delete;
    WindowLatencyProbe& operator=(const WindowLatencyProbe&) = delete;

    // Stops probing; the results stay.
    void Stop();
    double LongestWaitSeconds() const;
    int Probes() const;

private:
    RecordingWindowOps& m_window;
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_bStop = false;
    double m_longest = 0;
    int m_nProbes = 0;
    std::thread m_thread;
};

}  // namespace korvanel::test

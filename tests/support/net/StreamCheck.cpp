// SPDX-License-Identifier: MIT
#include "StreamCheck.h"

#include "ResponseText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "AnsiText.h"
#include "NetTestSupport.h"
#include "StreamPeer.h"

namespace korvanel::test {

namespace {

// Checks long streams against a pattern that can be generated again at any position, so nothing
// long has to be kept. In DumpChecker, Observe parks newly shown rows in m_pending through Rows,
// and the count that follows makes Chunk compare them and move m_nPosition on. Errors are counted
// and only the first is described. CompareWithPattern applies the same pattern to a file, while
// ResidentKiB and WindowLatencyProbe measure memory and waiting time.
constexpr std::size_t kRowBytes = 16;
// 16 cells of three characters (two hex digits and a space) take 48, the character column 16 and
// CR LF 2, which makes 66.
constexpr std::size_t kRowChars = 66;
constexpr std::size_t kCharColumn = 48;
constexpr std::uint64_t kLargestChunk = 1024;
constexpr std::size_t kCompareBlock = 1 << 20;
constexpr auto kProbePause = std::chrono::milliseconds(2);
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Whether `row` shows the `count` bytes (1..16) and blank cells after them.
bool RowHolds(const char* row, const unsigned char* bytes, std::size_t count) {
    for (std::size_t j = 0; j < kRowBytes; ++j) {
        // A short row must be padded: with 4 bytes, columns 12 to 47 and 52 to 63 have to be
        // spaces.
        if (j >= count) {
            if (row[3 * j] != ' ' || row[3 * j + 1] != ' ' || row[3 * j + 2] != ' ' ||
                row[kCharColumn + j] != ' ') {
                return false;
            }
            continue;
        }
        const unsigned b = bytes[j];
        // Byte 0x41 must show as "41 " and 'A', byte 0x0A as "0A " and '.'.
        const char shown = (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
        if (row[3 * j] != kHexDigits[b >> 4] || row[3 * j + 1] != kHexDigits[b & 15] ||
            row[3 * j + 2] != ' ' || row[kCharColumn + j] != shown) {
            return false;
        }
    }
    return row[kRowChars - 2] == '\r' && row[kRowChars - 1] == '\n';
}

}  // namespace

DumpChecker::DumpChecker(std::uint64_t seed, std::int64_t countBefore)
    : m_nSeed(seed), m_nLastCount(countBefore) {}

void DumpChecker::Rows(std::string_view rows) {
    if (!m_pending.empty()) {
        Fail("rows shown twice without a count between them");
    }
    // After the error the newer rows replace the older ones, so the next count is checked against
    // the newer.
    m_pending.assign(rows);
}

void DumpChecker::Observe(const RecordedOp& op) {
    if (op.kind == OpKind::kResponse && op.responseText != nullptr) {
        const ResponseText::Changes& changes = op.changes;
        if (changes.missed > 0) {
            Fail("rows dropped before they were shown: " + std::to_string(changes.missed) +
                 " characters");
        }
        std::string rows(static_cast<std::size_t>(changes.added), '\0');
        // Only the tail that is new gets copied: with held.end 264 and 132 added, characters 132
        // up to 264.
        if (!op.responseText->Copy(changes.held.end - changes.added, changes.held.end,
                                   rows.data())) {
            Fail("rows dropped while they were looked at");
            // With nothing pending, the next count is reported as an error too, but it still moves
            // the stream position on, so later chunks stay aligned.
            rows.clear();
        }
        Rows(rows);
        return;
    }
    if (op.kind != OpKind::kStatus) {
        return;
    }
    if (op.fact == TransferFact(Phase::kNewConnection)) {
        if (!m_pending.empty()) {
            Fail("rows left without a count at a new connection");
        }
        // Only the connection's own count starts again; m_nLastCount and the stream position run
        // on across connections.
        m_nConnectionCount = 0;
        return;
    }
    if (const auto* count = std::get_if<BytesReceived>(&*op.fact)) {
        const std::int64_t growth = count->total - m_nLastCount;
        m_nLastCount = count->total;
        Chunk(static_cast<std::uint64_t>(growth));
        return;
    }
    if (const auto* count = std::get_if<PeerBytesReceived>(&*op.fact)) {
        const std::int64_t growth = count->total - m_nLastCount;
        // If the connection stood at 100 and the total grows from 300 to 350, the connection count
        // must now be 150.
        if (count->connection != m_nConnectionCount + growth) {
            Fail("connection count " + std::to_string(count->connection) + " after " +
                 std::to_string(m_nConnectionCount) + " and a chunk of " + std::to_string(growth));
        }
        m_nConnectionCount = count->connection;
        m_nLastCount = count->total;
        Chunk(static_cast<std::uint64_t>(growth));
    }
}

void DumpChecker::Chunk(std::uint64_t length) {
    // A total that fell by 4 arrives as a huge unsigned number, so the upper limit catches it, and
    // the cast back to signed prints -4.
    if (length == 0 || length > kLargestChunk) {
        Fail("a count that grew by " + std::to_string(static_cast<std::int64_t>(length)));
        m_pending.clear();
        return;
    }
    if (m_pending.empty()) {
        Fail("a count of " + std::to_string(length) + " bytes without rows");
        m_nPosition += length;
        return;
    }
    const std::size_t n = static_cast<std::size_t>(length);
    // Rounds up: 20 bytes need 2 rows, or 132 characters, and the second row is checked with a
    // count of 4.
    const std::size_t rows = (n + kRowBytes - 1) / kRowBytes;
    m_bytes.assign(rows * kRowBytes, '\0');
    FillPattern(m_nSeed, m_nPosition, m_bytes.data(), n);
    const auto* bytes = reinterpret_cast<const unsigned char*>(m_bytes.data());
    // This marks the expected bytes, before the comparison, so SawEveryByteValue says something
    // about the shown rows only while Errors() is 0.
    for (std::size_t i = 0; i < n; ++i) {
        m_seen[bytes[i]] = true;
    }
    if (m_pending.size() != rows * kRowChars) {
        Fail("chunk " + std::to_string(m_nChunks) + " of " + std::to_string(n) +
             " bytes shown in " + std::to_string(m_pending.size()) + " characters");
    } else {
        for (std::size_t r = 0; r < rows; ++r) {
            if (!RowHolds(m_pending.data() + r * kRowChars, bytes + r * kRowBytes,
                          std::min(kRowBytes, n - r * kRowBytes))) {
                Fail("row " + std::to_string(r) + " of chunk " + std::to_string(m_nChunks) +
                     " (stream position " + std::to_string(m_nPosition) + ") differs: \"" +
                     m_pending.substr(r * kRowChars, kRowChars - 2) + "\"");
                // Stops at the first wrong row, so a bad chunk counts as one error.
                break;
            }
        }
    }
    // The position moves on after a mismatch too, so one bad chunk does not make the following
    // ones fail.
    m_nPosition += length;
    ++m_nChunks;
    m_pending.clear();
}

void DumpChecker::Fail(std::string what) {
    if (m_nErrors++ == 0) {
        m_strFirstError = std::move(what);
    }
}

bool DumpChecker::SawEveryByteValue() const {
    return std::all_of(m_seen.begin(), m_seen.end(), [](bool seen) { return seen; });
}

std::string CompareWithPattern(const std::string& path, std::uint64_t seed, std::uint64_t size) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return "no file at " + path;
    }
    // With the size settled first, the loop can ask for exact lengths, and a short read means a
    // failure.
    if (static_cast<std::uint64_t>(st.st_size) != size) {
        return "the file holds " + std::to_string(st.st_size) + " bytes, not " +
               std::to_string(size);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> got(kCompareBlock);
    std::vector<char> expected(kCompareBlock);
    for (std::uint64_t at = 0; at < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kCompareBlock, size - at));
        if (!in.read(got.data(), static_cast<std::streamsize>(length))) {
            return "the file could not be read at " + std::to_string(at);
        }
        FillPattern(seed, at, expected.data(), length);
        if (std::memcmp(got.data(), expected.data(), length) != 0) {
            // memcmp has found a difference, so mismatch stops inside the block. Offset 5 in the
            // block at 1048576 is reported as byte 1048581.
            const auto differs = std::mismatch(got.begin(), got.begin() + static_cast<long>(length),
                                               expected.begin());
            return "the file differs at byte " +
                   std::to_string(at + static_cast<std::uint64_t>(differs.first - got.begin()));
        }
        at += length;
    }
    return {};
}

long long ResidentKiB() {
    constexpr std::string_view kField = "Rss:";
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, kField.size(), kField) == 0) {
            // stoll skips the blanks before the number and stops at the unit after it.
            return std::stoll(line.substr(kField.size()));
        }
    }
    return -1;
}

WindowLatencyProbe::WindowLatencyProbe(RecordingWindowOps& window) : m_window(window) {
    // Started in the constructor's body, once the members that the thread uses are initialised.
    m_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            // m_mutex is not held while waiting for the window, so a slow window does not block
            // the getters or the setting of m_bStop.
            lock.unlock();
            const auto start = SteadyClock::now();
            m_window.OnWindowThread([] {});
            const double waited = SecondsSince(start);
            lock.lock();
            m_longest = std::max(m_longest, waited);
            ++m_nProbes;
            m_stopped.wait_for(lock, kProbePause, [this] { return m_bStop; });
        }
    });
}

WindowLatencyProbe::~WindowLatencyProbe() {
    Stop();
}

void WindowLatencyProbe::Stop() {
    {
        // Setting the flag under the mutex keeps the notification from falling between the probe's
        // check and its sleep.
        const std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_stopped.notify_all();
    // Lets the destructor call Stop again after a test has already done so.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

double WindowLatencyProbe::LongestWaitSeconds() const {
    const std::lock_guard lock(m_mutex);
    return m_longest;
}

int WindowLatencyProbe::Probes() const {
    const std::lock_guard lock(m_mutex);
    return m_nProbes;
}

}  // namespace korvanel::test

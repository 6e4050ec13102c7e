// SPDX-License-Identifier: MIT
// The response text: grows by whole rows, drops its oldest rows past its budget, counts what it
// took in and let go, and reads back any part of itself while its worker goes on appending.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "HexDump.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "net/NetTestSupport.h"

namespace korvanel::test {
namespace {

// The process's virtual memory size in bytes, as /proc reports it; 0 when unreadable. Unused
// under a sanitizer, which skips the test that limits it.
[[maybe_unused]] std::size_t VirtualMemoryBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The 16 bytes of row `i`: the row's number, then dots, so that every row's dump differs.
std::string RowBytes(std::size_t i) {
    std::string bytes = std::to_string(i);
    bytes.resize(kHexDumpBytesPerRow, '.');
    return bytes;
}

// The bytes of rows `from` to `to`.
std::string RowsBytes(std::size_t from, std::size_t to) {
    std::string bytes;
    for (std::size_t i = from; i < to; ++i) {
        bytes += RowBytes(i);
    }
    return bytes;
}

// The dump of rows `from` to `to`: one row of 66 characters for each.
std::string Rows(std::size_t from, std::size_t to) {
    return ReferenceHexDump(RowsBytes(from, to));
}

// Adds `bytes` to `text` as one chunk.
bool Add(ResponseText& text, const std::string& bytes) {
    return text.AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ResponseText, StartsEmptyAndKeepsEverythingWithinItsBudget) {
    ResponseText text(100);
    EXPECT_TRUE(text.Text().empty());
    EXPECT_EQ(text.Appended(), 0u);
    EXPECT_TRUE(Add(text, RowsBytes(0, 60)));
    EXPECT_TRUE(Add(text, ""));
    EXPECT_TRUE(Add(text, RowsBytes(60, 100)));
    EXPECT_EQ(text.Text(), Rows(0, 100));
    EXPECT_EQ(text.Appended(), 100 * kHexDumpRowLength);
    EXPECT_EQ(text.Dropped(), 0u);
}

TEST(ResponseText, PastItsBudgetDropsTheOldestWholeRowsDownToSevenEighths) {
    ResponseText text(64);
    Add(text, RowsBytes(0, 64));
    Add(text, RowBytes(64));  // one row over: keep 56 rows, the newest
    EXPECT_EQ(text.Text(), Rows(9, 65));
    EXPECT_EQ(text.Dropped(), 9 * kHexDumpRowLength);
    EXPECT_EQ(text.Appended(), 65 * kHexDumpRowLength);
    // What a follower saw plus what was added, minus what was dropped, is the text.
    EXPECT_EQ(text.Appended() - text.Dropped(), text.Text().size());
}

TEST(ResponseText, GrowsFarPastItsFirstAllocationWithoutLosingAByte) {
    ResponseText text;
    std::string expected;
    for (std::size_t i = 0; i < 100000; i += 64) {  // about 6.6 MB of rows: several growths
        const std::string bytes = RowsBytes(i, i + 64);
        Add(text, bytes);
        expected += ReferenceHexDump(bytes);
    }
    EXPECT_EQ(text.Size(), expected.size());
    EXPECT_TRUE(text.Text() == expected);
    EXPECT_EQ(text.Dropped(), 0u);
}

// Chunks of received bytes of every length that a receive gives, with every byte value: the
// text is their reference dumps one after another, also read from any point on.
TEST(ResponseText, ChunksReadBackAsTheirDumpsFromAnyPoint) {
    ResponseText text;
    std::string expected;
    std::uint32_t state = 12345;
    for (std::size_t length : {1, 15, 16, 17, 1023, 1024, 2, 31, 64, 1000}) {
        std::string chunk(length, '\0');
        for (char& c : chunk) {
            state = state * 1103515245 + 12345;
            c = static_cast<char>(state >> 23);
        }
        text.AppendChunk(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        expected += ReferenceHexDump(chunk);
        ASSERT_EQ(text.Appended(), expected.size());
    }
    EXPECT_TRUE(text.Text() == expected);
    for (std::size_t from :
         {std::size_t{0}, std::size_t{1}, std::size_t{65}, std::size_t{66}, std::size_t{67},
          std::size_t{4224}, expected.size() - 1, expected.size()}) {
        EXPECT_TRUE(text.TextSince(from) == expected.substr(from)) << "from " << from;
    }
}

// Chunks of different lengths past the budget: each chunk loses whole rows only, and what is
// left reads back exactly as the end of everything added.
TEST(ResponseText, PastItsBudgetChunksLoseWholeRowsAndTheRestReadsBack) {
    ResponseText text(64);
    std::string everything;
    std::string chunk(1000, 'x');  // 63 rows, the last one partial
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>(i * 7);
    }
    for (int round = 0; round < 5; ++round) {
        Add(text, chunk);
        everything += ReferenceHexDump(chunk);
        Add(text, RowBytes(static_cast<std::size_t>(round)).substr(0, 5));
        everything += ReferenceHexDump(RowBytes(static_cast<std::size_t>(round)).substr(0, 5));
        ASSERT_LE(text.Size(), 64 * kHexDumpRowLength);
        ASSERT_EQ(text.Appended(), everything.size());
        ASSERT_EQ(text.Dropped() % kHexDumpRowLength, 0u) << "round " << round;
        ASSERT_TRUE(text.Text() == everything.substr(text.Dropped())) << "round " << round;
    }
    EXPECT_GT(text.Dropped(), 0u);
}

// A system that refuses memory: the chunk that does not fit is refused and nothing is added,
// in place of an exception that would end the process on a worker thread. The address-space
// limit is set in a child process; sanitizers reserve far more address space than any limit
// that would still let the child run, so they skip it.
TEST(ResponseText, RefusesAChunkWhenTheSystemHasNoMemoryForIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit cannot be set under a sanitizer";
#else
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for some growth, but never for the whole budget of 64 MiB.
        const rlimit limit{VirtualMemoryBytes() + (std::size_t{24} << 20),
                           VirtualMemoryBytes() + (std::size_t{24} << 20)};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(2);
        }
        ResponseText text;
        const std::string chunk(kReceiveChunkSize, 'x');
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
        std::uint64_t appended = 0;
        for (int i = 0; i < 64 * 1024; ++i) {
            if (!text.AppendChunk(bytes, chunk.size())) {
                // Nothing of the refused chunk was added; its last row still reads back.
                const std::string lastRow = ReferenceHexDump(chunk).substr(
                    HexDumpRows(chunk.size()) * kHexDumpRowLength - kHexDumpRowLength);
                const bool intact = appended > 0 && text.Appended() == appended &&
                                    text.Dropped() == 0 &&
                                    text.TextSince(appended - kHexDumpRowLength) == lastRow;
                _exit(intact ? 0 : 3);
            }
            appended = text.Appended();
        }
        _exit(4);  // never refused
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no limit set, 3: text changed, 4: never refused";
#endif
}

// Any range reads back as that part of the dump, across chunks and within a row; a range
// outside what is held is refused and writes nothing.
TEST(ResponseText, CopiesAnyRangeOfWhatItHolds) {
    ResponseText text(64);
    std::string everything;
    for (std::size_t length : {1000, 5, 17, 1024, 1024}) {
        const std::string chunk =
            RowsBytes(everything.size(), everything.size() + 64).substr(0, length);
        ASSERT_TRUE(Add(text, chunk));
        everything += ReferenceHexDump(chunk);
    }
    ASSERT_GT(text.Dropped(), 0u);
    const std::uint64_t begin = text.Dropped();
    const std::uint64_t end = text.Appended();
    struct Range {
        std::uint64_t from;
        std::uint64_t to;
    };
    for (const Range range : {Range{begin, end}, Range{begin, begin}, Range{begin + 3, begin + 5},
                              Range{begin + 60, begin + 70}, Range{end - 1, end},
                              Range{begin + 66 * 7 + 1, end - 66 * 3 - 2}}) {
        std::string out(static_cast<std::size_t>(range.to - range.from), '?');
        ASSERT_TRUE(text.Copy(range.from, range.to, out.data())) << range.from << ".." << range.to;
        EXPECT_TRUE(out == everything.substr(range.from, range.to - range.from))
            << range.from << ".." << range.to;
    }
    char untouched = '?';
    for (const Range range :
         {Range{begin - 1, begin + 1}, Range{end, end + 1}, Range{begin + 5, begin + 3}}) {
        EXPECT_FALSE(text.Copy(range.from, range.to, &untouched)) << range.from << ".." << range.to;
    }
    EXPECT_EQ(untouched, '?');
    EXPECT_EQ(text.HeldNow().begin, begin);
    EXPECT_EQ(text.HeldNow().end, end);
    EXPECT_EQ(text.TextSince(begin - 66), "") << "dropped characters read back as nothing";
}

// What changed since an earlier moment, as a view or a follower learns it: rows dropped from the
// front, rows added at the end and rows that came and went in between, each counted once, and
// the added rows read back as the end of what is held.
TEST(ResponseText, TellsWhatChangedSinceAnEarlierMoment) {
    constexpr std::size_t kBudgetRows = 64;  // past it, down to the newest 56 rows
    constexpr std::uint64_t kNoLimit = UINT64_MAX;
    struct Case {
        const char* name;
        std::size_t rowsBefore;  // appended before the earlier moment, in one chunk
        bool fromNothing;        // the earlier moment held nothing of the text
        std::size_t rowsAfter;   // appended since, in one chunk
        std::uint64_t upToRow;   // `upTo`, in rows
        std::uint64_t dropped;   // the expected counts, in rows
        std::uint64_t added;
        std::uint64_t missed;
    };
    const Case cases[] = {
        {"nothing changed", 10, false, 0, kNoLimit, 0, 0, 0},
        {"grown", 10, false, 3, kNoLimit, 0, 3, 0},
        {"from nothing", 5, true, 0, kNoLimit, 0, 5, 0},
        {"dropped at the front and grown", 60, false, 10, kNoLimit, 14, 10, 0},
        {"rows that came and went", 2, false, 100, kNoLimit, 2, 56, 44},
        {"from nothing after rows were dropped", 100, true, 0, kNoLimit, 0, 56, 44},
        {"up to a row", 3, false, 4, 5, 0, 2, 0},
        {"up to a row past the end", 3, false, 4, 9, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResponseText text(kBudgetRows);
        ASSERT_TRUE(Add(text, RowsBytes(0, c.rowsBefore)));
        const ResponseText::Held previous = c.fromNothing ? ResponseText::Held{} : text.HeldNow();
        ASSERT_TRUE(Add(text, RowsBytes(c.rowsBefore, c.rowsBefore + c.rowsAfter)));
        const std::uint64_t upTo = c.upToRow == kNoLimit ? kNoLimit : c.upToRow * kHexDumpRowLength;
        const ResponseText::Changes changes = text.ChangesSince(previous, upTo);
        EXPECT_EQ(changes.dropped, c.dropped * kHexDumpRowLength);
        EXPECT_EQ(changes.added, c.added * kHexDumpRowLength);
        EXPECT_EQ(changes.missed, c.missed * kHexDumpRowLength);
        EXPECT_EQ(changes.held.begin, text.Dropped());
        EXPECT_EQ(changes.held.end, std::min(text.Appended(), upTo));
        EXPECT_EQ(changes.held.begin, previous.begin + changes.dropped + changes.missed);
        EXPECT_EQ(changes.held.end, previous.end + changes.missed + changes.added);
        std::string added(static_cast<std::size_t>(changes.added), '?');
        ASSERT_TRUE(text.Copy(changes.held.end - changes.added, changes.held.end, added.data()));
        const std::size_t lastRow = changes.held.end / kHexDumpRowLength;
        EXPECT_TRUE(added == Rows(lastRow - c.added, lastRow));
    }
}

// A view reads while the worker appends and drops: every read of a held range matches the
// dump, and a read of rows dropped meanwhile is refused rather than torn. Under
// ThreadSanitizer this also shows that the hand-over is free of data races.
TEST(ResponseText, ReadsWhileItsWorkerAppendsAndDrops) {
    constexpr std::size_t kBudgetRows = 256;
    ResponseText text(kBudgetRows);
    // Every chunk is one full row numbered by its position, so any row reads back as a
    // known dump.
    constexpr std::size_t kRows = 20000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (std::size_t i = 0; i < kRows; ++i) {
            Add(text, RowBytes(i));
        }
        done = true;
    });
    std::size_t reads = 0;
    std::size_t mismatches = 0;
    std::string row(kHexDumpRowLength, '\0');
    while (!done || reads == 0) {
        const ResponseText::Held held = text.HeldNow();
        if (held.end == held.begin) {
            continue;
        }
        const std::uint64_t last = held.end - kHexDumpRowLength;
        if (text.Copy(last, held.end, row.data())) {
            mismatches +=
                row == Rows(last / kHexDumpRowLength, last / kHexDumpRowLength + 1) ? 0 : 1;
        }
        if (text.Copy(held.begin, held.begin + kHexDumpRowLength, row.data())) {
            const std::size_t first = held.begin / kHexDumpRowLength;
            mismatches += row == Rows(first, first + 1) ? 0 : 1;
        }
        ++reads;
    }
    worker.join();
    EXPECT_EQ(mismatches, 0u) << "of " << reads << " reads";
    EXPECT_EQ(text.Appended(), kRows * kHexDumpRowLength);
    EXPECT_LE(text.Size(), kBudgetRows * kHexDumpRowLength);
    EXPECT_TRUE(text.Text() == Rows(text.Dropped() / kHexDumpRowLength, kRows));
}

}  // namespace
}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
// The hex dump of received chunks, and what handling a chunk does with the text and view.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HexDump.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "WorkerLink.h"
#include "net/NetTestSupport.h"
#include "net/RecordingWindowOps.h"

namespace korvanel {
namespace {

using test::ReferenceHexDump;

// A chunk in a receive buffer: the chunk at its start and zeros after it, one byte more than
// the largest chunk.
using ChunkBuffer = std::array<std::uint8_t, kReceiveChunkSize + 1>;

ChunkBuffer BufferWith(const std::string& chunk) {
    ChunkBuffer buffer{};
    std::copy(chunk.begin(), chunk.end(), buffer.begin());
    return buffer;
}

// The dump of `chunk` held in `buffer`, written into a text of exactly its rows.
std::string Dump(const std::string& chunk, ChunkBuffer& buffer) {
    std::string dump(HexDumpRows(chunk.size()) * kHexDumpRowLength, '\0');
    EXPECT_EQ(FormatHexDumpInto(dump.data(), chunk.size(), buffer.data()), dump.size());
    return dump;
}

std::vector<std::string> Rows(const std::string& dump) {
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < dump.size(); at += kHexDumpRowLength) {
        rows.push_back(dump.substr(at, kHexDumpRowLength));
    }
    return rows;
}

struct SizeCase {
    std::size_t length;
    std::size_t rows;
};

class HexDumpSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HexDumpSizes, RowCountLengthAndContentMatchTheChunk) {
    const SizeCase c = GetParam();
    const std::string chunk = test::PatternBytes(c.length, static_cast<std::uint32_t>(c.length));
    ChunkBuffer buffer = BufferWith(chunk);

    const std::string dump = Dump(chunk, buffer);

    EXPECT_EQ(dump.size(), c.rows * 66);
    EXPECT_EQ(HexDumpRows(c.length), c.rows);
    EXPECT_EQ(dump, ReferenceHexDump(chunk));
    for (const std::string& row : Rows(dump)) {
        EXPECT_EQ(row.substr(64), "\r\n");
    }
    // The text is zero-terminated right after the last row.
    EXPECT_EQ(dump.c_str()[dump.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(Lengths, HexDumpSizes,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{15, 1}, SizeCase{16, 1},
                                           SizeCase{17, 2}, SizeCase{32, 2}, SizeCase{33, 3},
                                           SizeCase{1000, 63}, SizeCase{1023, 64},
                                           SizeCase{1024, 64}),
                         [](const auto& tp) { return "Bytes" + std::to_string(tp.param.length); });

TEST(HexDump, FullChunkIs64RowsOf66Characters) {
    const std::string chunk = test::PatternBytes(1024, 7);
    ChunkBuffer buffer = BufferWith(chunk);
    const std::string dump = Dump(chunk, buffer);
    EXPECT_EQ(dump.size(), 4224u);
    EXPECT_EQ(Rows(dump).size(), 64u);
}

TEST(HexDump, StatusLineExampleRowForRow) {
    const std::string chunk = "HTTP/1.1 200 OK\r\n";
    ASSERT_EQ(chunk.size(), 17u);
    ChunkBuffer buffer = BufferWith(chunk);

    const std::vector<std::string> rows = Rows(Dump(chunk, buffer));

    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "48 54 54 50 2F 31 2E 31 20 32 30 30 20 4F 4B 0D HTTP/1.1 200 OK.\r\n");
    EXPECT_EQ(rows[1], "0A " + std::string(45, ' ') + "." + std::string(15, ' ') + "\r\n");
}

// A received zero byte shows as "00" and "."; a position the chunk does not reach shows as a
// blank cell, whatever the buffer holds there.
struct PartialRowCase {
    const char* name;
    std::string chunk;
    std::string row;  // the last row, without its CR LF
};

class HexDumpPartialRows : public ::testing::TestWithParam<PartialRowCase> {};

TEST_P(HexDumpPartialRows, PositionsPastTheChunkAreBlankCells) {
    const PartialRowCase& c = GetParam();
    ChunkBuffer buffer = BufferWith(c.chunk);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(c.chunk.size()), buffer.end(), 0xEE);

    const std::vector<std::string> rows = Rows(Dump(c.chunk, buffer));

    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), c.row + "\r\n");
    EXPECT_EQ(rows.back().size(), kHexDumpRowLength);
    // What the chunk does not hold is not read: the buffer past it stays as it was.
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.chunk.size()),
                            buffer.end(), [](std::uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HexDumpPartialRows,
    ::testing::Values(
        PartialRowCase{"OneByte", "A", "41 " + std::string(45, ' ') + "A" + std::string(15, ' ')},
        // A bulk string of one NUL: the NUL is the only "00" of the row.
        PartialRowCase{
            "RedisNul", std::string("$1\r\n\0\r\n", 7),
            "24 31 0D 0A 00 0D 0A " + std::string(27, ' ') + "$1....." + std::string(9, ' ')},
        PartialRowCase{"TrailingZeros", std::string("z\0\0", 3),
                       "7A 00 00 " + std::string(39, ' ') + "z.." + std::string(13, ' ')},
        PartialRowCase{"FifteenBytes", "0123456789abcde",
                       "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65    0123456789abcde "},
        PartialRowCase{"SecondRowOfSeventeen", "HTTP/1.1 200 OK\r\n",
                       "0A " + std::string(45, ' ') + "." + std::string(15, ' ')}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct ByteCase {
    std::uint8_t value;
    const char* hex;
    char shown;
};

class HexDumpBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(HexDumpBytes, HexDigitsAreUpperCaseAndOnlyPrintableAsciiIsShown) {
    const ByteCase c = GetParam();
    const std::string chunk(1, static_cast<char>(c.value));
    ChunkBuffer buffer = BufferWith(chunk);

    const std::string row = Dump(chunk, buffer);

    ASSERT_EQ(row.size(), 66u);
    EXPECT_EQ(row.substr(0, 3), std::string(c.hex) + " ");
    EXPECT_EQ(row[48], c.shown);
    EXPECT_EQ(buffer[0], static_cast<std::uint8_t>(c.shown));
}

INSTANTIATE_TEST_SUITE_P(Values, HexDumpBytes,
                         ::testing::Values(ByteCase{0x00, "00", '.'}, ByteCase{0x09, "09", '.'},
                                           ByteCase{0x1F, "1F", '.'}, ByteCase{0x20, "20", ' '},
                                           ByteCase{0x41, "41", 'A'}, ByteCase{0x7E, "7E", '~'},
                                           ByteCase{0x7F, "7F", '.'}, ByteCase{0x80, "80", '.'},
                                           ByteCase{0xAB, "AB", '.'}, ByteCase{0xC3, "C3", '.'},
                                           ByteCase{0xFF, "FF", '.'}),
                         [](const auto& tp) {
                             static const char* digits = "0123456789ABCDEF";
                             return std::string("Byte") + digits[tp.param.value >> 4] +
                                    digits[tp.param.value & 15];
                         });

TEST(HexDump, EveryByteValueOutsidePrintableAsciiShowsAsDot) {
    const std::string chunk = test::AllByteValues().substr(0, 256);
    ChunkBuffer buffer = BufferWith(chunk);
    const std::vector<std::string> rows = Rows(Dump(chunk, buffer));
    ASSERT_EQ(rows.size(), 16u);
    for (int b = 0; b < 256; ++b) {
        const char shown =
            rows[static_cast<std::size_t>(b / 16)][static_cast<std::size_t>(48 + b % 16)];
        if (b >= 0x20 && b <= 0x7E) {
            EXPECT_EQ(shown, static_cast<char>(b)) << "byte " << b;
        } else {
            EXPECT_EQ(shown, '.') << "byte " << b;
        }
    }
}

TEST(HexDump, BufferIsRewrittenToTheCharacterColumnsOfTheChunkOnly) {
    const std::string chunk =
        "A\x01\x7F\x80 ~\r\n" + std::string(1, '\0') + "\xFF" + "bcdefgh" + "\x90";
    ASSERT_EQ(chunk.size(), 18u);  // two rows: 14 blank cells follow in the second
    ChunkBuffer buffer = BufferWith(chunk);
    buffer[20] = 0x01;  // past the chunk, within its last row: must stay as it is
    buffer[40] = 0x07;  // past the last row: must stay as it is

    const std::vector<std::string> rows = Rows(Dump(chunk, buffer));

    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(static_cast<char>(buffer[i]), rows[i / 16][48 + i % 16]) << "byte " << i;
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 18), "A... ~....bcdefgh.");
    EXPECT_EQ(rows[1].substr(6, 42), std::string(42, ' '));
    EXPECT_EQ(rows[1].substr(50, 14), std::string(14, ' '));
    EXPECT_EQ(buffer[18], 0);
    EXPECT_EQ(buffer[20], 0x01);
    EXPECT_EQ(buffer[32], 0);
    EXPECT_EQ(buffer[40], 0x07);
}

TEST(HexDump, LengthZeroGivesNothingAndLeavesTheBufferAlone) {
    ChunkBuffer buffer = BufferWith(std::string("\x01\x02", 2));
    std::string out(kHexDumpRowLength, '#');
    EXPECT_EQ(FormatHexDumpInto(out.data(), 0, buffer.data()), 0u);
    EXPECT_EQ(out, std::string(kHexDumpRowLength, '#'));
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
}

// The rows go into the caller's text and nothing past them; the buffer is rewritten to their
// character columns.
TEST(HexDump, WritingIntoACallerBufferFillsExactlyTheRows) {
    const std::string chunk = test::PatternBytes(100, 3);
    ChunkBuffer buffer = BufferWith(chunk);
    const std::size_t length = HexDumpRows(chunk.size()) * kHexDumpRowLength;
    std::string out(length + kHexDumpRowLength, '#');

    EXPECT_EQ(FormatHexDumpInto(out.data(), chunk.size(), buffer.data()), length);
    EXPECT_EQ(out.substr(0, length), ReferenceHexDump(chunk));
    EXPECT_EQ(out.substr(length), std::string(kHexDumpRowLength, '#'));
    std::string columns;
    for (const std::string& row : Rows(out.substr(0, length))) {
        columns += row.substr(48, 16);
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), columns.substr(0, 100));
    EXPECT_EQ(columns.substr(100), std::string(12, ' '));
}

// A chunk that its handler cannot take (the response text had no memory for it) ends the
// receive at once: the chunks after it are not handed on and the loop says why it ended.
TEST(ReceivedChunks, ARefusedChunkEndsTheReceive) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string sent(5 * kReceiveChunkSize, 'r');
    ASSERT_EQ(write(fds[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    WorkerLink link;
    ReceiveBatch batch;
    int handed = 0;
    const ReceiveEnd end = ReceiveChunks(
        link, fds[0], 10000, batch, [&](std::span<const std::uint8_t>) { return ++handed < 2; });
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(end, ReceiveEnd::kNoMemory);
    EXPECT_EQ(handed, 2);
}

// Chunks handled one after another: each starts a new row, and the view gets the whole
// accumulated text each time. A reply whose head and body came in two writes shows no byte
// between them that never came.
TEST(ReceivedChunks, TwoChunksOfFiveBytesGiveTwoRowsWithElevenBlankCellsEach) {
    test::RecordingWindowOps window;
    const auto responseText = std::make_shared<ResponseText>();
    std::size_t counted = 0;
    const auto count = [&](std::size_t n) { counted += n; };

    for (const std::string chunk : {"12345", "abcde"}) {
        const std::vector<std::uint8_t> bytes(chunk.begin(), chunk.end());
        EXPECT_TRUE(HandleReceivedChunk(bytes, count, responseText, window, nullptr));
    }

    const std::string expected = ReferenceHexDump("12345") + ReferenceHexDump("abcde");
    EXPECT_EQ(responseText->Text(), expected);
    EXPECT_EQ(counted, 10u);
    const std::vector<std::string> rows = Rows(expected);
    ASSERT_EQ(rows.size(), 2u);
    const std::string blanks = std::string(33, ' ');
    EXPECT_EQ(rows[0], "31 32 33 34 35 " + blanks + "12345" + std::string(11, ' ') + "\r\n");
    EXPECT_EQ(rows[1], "61 62 63 64 65 " + blanks + "abcde" + std::string(11, ' ') + "\r\n");
    EXPECT_EQ(responseText->Text().find("00"), std::string::npos);

    const std::vector<test::RecordedOp> ops = window.Ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, test::OpKind::kResponse);
    EXPECT_EQ(ops[0].text, test::Widen(ReferenceHexDump("12345")));
    EXPECT_EQ(ops[1].text, test::Widen(expected));
    EXPECT_FALSE(ops[1].fromRun);
    EXPECT_EQ(ops[1].responseText, responseText) << "the view is given the text itself";
}

}  // namespace
}  // namespace korvanel

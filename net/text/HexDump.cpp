// SPDX-License-Identifier: MIT
#include "HexDump.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace korvanel {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kCharColumn = 48;
constexpr std::size_t kCrColumn = 64;

// "HH " and one spare byte for every value: a row's hex column is written four bytes at a
// time, each store overlapping the next group's first byte.
constexpr std::array<std::array<char, 4>, 256> MakeHexGroups() {
    std::array<std::array<char, 4>, 256> groups{};
    for (std::size_t b = 0; b < 256; ++b) {
        groups[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xF], ' ', ' '};
    }
    return groups;
}
constexpr auto kHexGroups = MakeHexGroups();

// How each value shows in the character column: itself when printable, "." otherwise.
constexpr std::array<std::uint8_t, 256> MakeShown() {
    std::array<std::uint8_t, 256> shown{};
    for (std::size_t b = 0; b < 256; ++b) {
        shown[b] = b >= 0x20 && b <= 0x7E ? static_cast<std::uint8_t>(b) : '.';
    }
    return shown;
}
constexpr auto kShown = MakeShown();

}  // namespace

std::size_t FormatHexDumpInto(char* out, std::size_t length, std::uint8_t* data) {
    const std::size_t fullRows = length / kHexDumpBytesPerRow;
    for (std::size_t r = 0; r < fullRows; ++r) {
        char* row = out + r * kHexDumpRowLength;
        std::uint8_t* bytes = data + r * kHexDumpBytesPerRow;
        // The sixteenth store's spare byte lands on the first character, written below.
        for (std::size_t j = 0; j < kHexDumpBytesPerRow; ++j) {
            std::memcpy(row + 3 * j, kHexGroups[bytes[j]].data(), 4);
        }
        for (std::size_t j = 0; j < kHexDumpBytesPerRow; ++j) {
            bytes[j] = kShown[bytes[j]];
        }
        std::memcpy(row + kCharColumn, bytes, kHexDumpBytesPerRow);
        row[kCrColumn] = '\r';
        row[kCrColumn + 1] = '\n';
    }
    // A last row that the chunk does not fill: its bytes, then blank cells.
    const std::size_t rest = length % kHexDumpBytesPerRow;
    if (rest != 0) {
        char* row = out + fullRows * kHexDumpRowLength;
        std::uint8_t* bytes = data + fullRows * kHexDumpBytesPerRow;
        std::memset(row, ' ', kCrColumn);
        for (std::size_t j = 0; j < rest; ++j) {
            std::memcpy(row + 3 * j, kHexGroups[bytes[j]].data(), 3);
            bytes[j] = kShown[bytes[j]];
        }
        std::memcpy(row + kCharColumn, bytes, rest);
        row[kCrColumn] = '\r';
        row[kCrColumn + 1] = '\n';
    }
    return HexDumpRows(length) * kHexDumpRowLength;
}

std::uint64_t HexDumpByteAt(const HexDumpChunk& chunk, std::uint64_t at) {
    if (at >= chunk.charEnd) {
        return chunk.byteEnd;
    }
    if (at < chunk.charBegin) {
        return chunk.byteBegin;
    }
    const std::uint64_t row = (at - chunk.charBegin) / kHexDumpRowLength;
    const std::uint64_t column = (at - chunk.charBegin) % kHexDumpRowLength;
    const std::uint64_t inRow = column < kCharColumn ? column / 3
                                : column < kCrColumn ? column - kCharColumn
                                                     : kHexDumpBytesPerRow;
    return std::min<std::uint64_t>(chunk.byteBegin + row * kHexDumpBytesPerRow + inRow,
                                   chunk.byteEnd);
}

std::uint64_t HexDumpCharAt(const HexDumpChunk& chunk, std::uint64_t at) {
    if (at <= chunk.byteBegin) {
        return chunk.charBegin;
    }
    if (at >= chunk.byteEnd) {
        return chunk.charEnd;
    }
    const std::uint64_t offset = at - chunk.byteBegin;
    return chunk.charBegin + offset / kHexDumpBytesPerRow * kHexDumpRowLength +
           offset % kHexDumpBytesPerRow * 3;
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvanel {

// One row of the dump: 16 groups "HH ", 16 characters, CR LF.
inline constexpr std::size_t kHexDumpBytesPerRow = 16;
inline constexpr std::size_t kHexDumpRowLength = 66;

// Number of rows that a chunk of `length` bytes takes.
constexpr std::size_t HexDumpRows(std::size_t length) {
    return (length + kHexDumpBytesPerRow - 1) / kHexDumpBytesPerRow;
}

// Writes the dump of a chunk of `length` bytes to `out`, which must hold HexDumpRows(length) * 66
// characters: rows of 66 characters, the hex digits of 16 bytes, each followed by a space, then
// the 16 bytes as characters ("." for anything outside 0x20..0x7E), then CR LF. The chunk's last
// row keeps its 66 characters: a position past the chunk's end is a blank cell, three spaces in
// place of "HH " and a space in place of its character, so that no byte is shown that the chunk
// does not hold. Reads the `length` bytes of `data` and nothing past them, and overwrites each
// non-printable one with ".". Returns the number of characters written, 0 (touching nothing)
// when `length` is 0.
std::size_t FormatHexDumpInto(char* out, std::size_t length, std::uint8_t* data);

// Where the dump rows of one chunk lie among a text's rows: the chunk's bytes [byteBegin, byteEnd)
// and the characters of its rows [charBegin, charEnd), both counted from the text's beginning
// (of a chunk whose first rows were dropped, what is left). The chunk's rows are those of
// FormatHexDumpInto: row r of the chunk begins r * 66 characters after charBegin and shows the
// bytes from byteBegin + r * 16.
struct HexDumpChunk {
    std::uint64_t byteBegin = 0;
    std::uint64_t byteEnd = 0;
    std::uint64_t charBegin = 0;
    std::uint64_t charEnd = 0;
};

// The byte that the character `at` of the chunk's rows shows: the byte of its hex pair or of its
// character; for a character of a row's line break, or of the blank cells past the chunk's end,
// the next byte (at most byteEnd). byteBegin before the chunk's rows, byteEnd past them.
std::uint64_t HexDumpByteAt(const HexDumpChunk& chunk, std::uint64_t at);
// The first character of the chunk's rows that shows the byte `at` (its first hex digit):
// charBegin for a byte at or before the chunk's first, charEnd past its bytes.
std::uint64_t HexDumpCharAt(const HexDumpChunk& chunk, std::uint64_t at);

}  // namespace korvanel

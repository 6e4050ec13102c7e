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

}  // namespace korvanel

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
// the 16 bytes as characters ("." for anything outside 0x20..0x7E), then CR LF. The last row
// always has 16 positions, so `data` must hold 16 bytes for every row; positions past the
// chunk show the bytes there (a caller that holds the chunk in a zeroed block shows zeros).
// Every non-printable byte among those positions is overwritten with "." in `data`. Returns
// the number of characters written, 0 (touching nothing) when `length` is 0.
std::size_t FormatHexDumpInto(char* out, std::size_t length, std::uint8_t* data);

}  // namespace korvanel

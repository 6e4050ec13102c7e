// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvanel {

// One row of the dump: 16 groups "HH ", 16 characters, CR LF.
inline constexpr std::size_t kHexDumpBytesPerRow = 16;
inline constexpr std::size_t kHexDumpRowLength = 66;

// Number of rows that a chunk of `length` bytes takes.
constexpr std::size_t HexDumpRows(std::size_t length) {
    return (length + kHexDumpBytesPerRow - 1) / kHexDumpBytesPerRow;
}

// Renders a chunk of `length` bytes as rows of 66 characters: the hex digits of 16 bytes,
// each followed by a space, then the 16 bytes as characters ("." for anything outside
// 0x20..0x7E), then CR LF. The last row always has 16 positions, so `data` must hold 16
// bytes for every row; positions past the chunk show the buffer's bytes there (zeros in a
// receive buffer). Every non-printable byte among those positions is overwritten with "."
// in `data`. Returns an empty text when `length` is 0.
std::string FormatHexDump(std::int32_t length, std::uint8_t* data);

// Writes the dump of `length` bytes to `out`, which must hold HexDumpRows(length) * 66
// characters, rewriting `data` as FormatHexDump does. Returns the number of characters.
std::size_t FormatHexDumpInto(char* out, std::size_t length, std::uint8_t* data);

}  // namespace korvanel

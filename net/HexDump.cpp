/*
 * Turns bytes into fixed-width text rows of hex digits and characters. FormatHexDump sizes a
 * string for whole rows and passes it to FormatHexDumpInto, which fills it from a table built at
 * compile time. The input is changed on the way, so a second dump of the same block shows 2E where
 * unprintable bytes stood.
 */
#include "HexDump.h"

#include <array>

namespace korvanel {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Sixteen groups of 3 fill columns 0 to 47, the characters 48 to 63.
constexpr std::size_t kCharColumn = 48;

// "HH " for every byte value, looked up instead of computed.
constexpr std::array<std::array<char, 3>, 256> MakeHexGroups() {
    std::array<std::array<char, 3>, 256> groups{};
    for (std::size_t b = 0; b < 256; ++b) {
        groups[b] = {kHexDigits[b >> 4], kHexDigits[b & 0xF], ' '};
    }
    return groups;
}
constexpr auto kHexGroups = MakeHexGroups();

constexpr bool IsShown(std::uint8_t b) {
    return b >= 0x20 && b <= 0x7E;
}

}  // namespace

std::size_t FormatHexDumpInto(char* out, std::size_t length, std::uint8_t* data) {
    const std::size_t rows = HexDumpRows(length);
    for (std::size_t r = 0; r < rows; ++r) {
        char* row = out + r * kHexDumpRowLength;
        std::uint8_t* bytes = data + r * kHexDumpBytesPerRow;
        for (std::size_t j = 0; j < kHexDumpBytesPerRow; ++j) {
            // Copied before the dot is stored: 0x0A still gives "0A " beside ".".
            const std::uint8_t b = bytes[j];
            const auto& group = kHexGroups[b];
            row[3 * j] = group[0];
            row[3 * j + 1] = group[1];
            row[3 * j + 2] = group[2];
            if (!IsShown(b)) {
                bytes[j] = '.';
            }
            row[kCharColumn + j] = static_cast<char>(bytes[j]);
        }
        row[64] = '\r';
        row[65] = '\n';
    }
    return rows * kHexDumpRowLength;
}

std::string FormatHexDump(std::int32_t length, std::uint8_t* data) {
    // A negative length would become a huge size in the cast below.
    if (length <= 0) {
        return {};
    }
    const auto n = static_cast<std::size_t>(length);
    std::string text(HexDumpRows(n) * kHexDumpRowLength, '\0');
    FormatHexDumpInto(text.data(), n, data);
    return text;
}

}  // namespace korvanel

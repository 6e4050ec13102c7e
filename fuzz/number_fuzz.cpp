// SPDX-License-Identifier: MIT
// Fuzzes the reading of numbers typed as text (ReadDecimal, ReadPort) on any UTF-16 text.
//
// Input: the text as UTF-16, two bytes a unit, low byte first.
//
// The reference is the C library's strtoll with base 10 (C locale) on the text's ASCII part,
// every other unit standing in as a letter, held to the 32-bit range; the port is the low
// 16 bits of that value, reduced on its own.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "FuzzSupport.h"
#include "NumberText.h"

namespace {

// Stands in for every unit outside ASCII: neither white space, nor a sign, nor a digit.
constexpr char kNonAscii = 'x';
constexpr std::int64_t kPortValues = 65536;

// What the text reads as, by the C library, before being held to 32 bits.
long long ReferenceValue(const std::u16string& text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const char16_t unit : text) {
        narrow += unit < 0x80 ? static_cast<char>(unit) : kNonAscii;
    }
    // strtoll stops at the first zero unit, where ReadDecimal stops too (not a digit).
    errno = 0;
    return std::strtoll(narrow.c_str(), nullptr, 10);
}

std::int32_t Clamp32(long long value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = korvanel::fuzz::Utf16FromBytes(data, size);

    const std::int32_t expected = Clamp32(ReferenceValue(text));
    const std::int32_t value = korvanel::ReadDecimal(text);
    KORVANEL_FUZZ_CHECK(value == expected, "ReadDecimal(\"%s\") = %d, expected %d",
                        korvanel::fuzz::Describe(text).c_str(), value, expected);

    // The low 16 bits, reckoned as a remainder rather than a mask.
    const auto expectedPort = static_cast<std::uint16_t>(
        ((std::int64_t{expected} % kPortValues) + kPortValues) % kPortValues);
    const std::uint16_t port = korvanel::ReadPort(text);
    KORVANEL_FUZZ_CHECK(port == expectedPort, "ReadPort(\"%s\") = %u, expected %u (value %d)",
                        korvanel::fuzz::Describe(text).c_str(), unsigned{port},
                        unsigned{expectedPort}, expected);
    return 0;
}

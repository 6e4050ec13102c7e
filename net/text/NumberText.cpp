// SPDX-License-Identifier: MIT
#include "NumberText.h"

#include <limits>

namespace korvanel {

namespace {

// Reads a decimal number from the start of a text, holding it at the 32-bit limits, and cuts a
// port out of that number.
bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

}  // namespace

std::int32_t ReadDecimal(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate up to just past the 32-bit range; more digits cannot bring it back.
    constexpr std::int64_t kCap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // The cap is one past the largest value, so "-2147483648" still comes out exactly. It also
        // keeps `value` small enough that the next multiplication by 10 cannot overflow 64 bits.
        if (value > kCap) {
            value = kCap;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::uint16_t ReadPort(std::u16string_view text) {
    // The limits apply before the cut: "4294967376" is held at 2147483647 and gives 65535, not 80.
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(ReadDecimal(text)) & 0xFFFFu);
}

}  // namespace korvanel

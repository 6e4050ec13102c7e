// SPDX-License-Identifier: MIT
#include "StatusTexts.h"

#include <initializer_list>

namespace korvanel {

namespace {

// Builds status texts as UTF-16: FormatStatus puts one or two numbers into a pattern through
// Format, which calls AppendDecimal for each, and TlsStateText joins a protocol name with fixed
// wording. The functions share no state and return new strings.
void AppendDecimal(std::u16string& out, std::int64_t value) {
    char16_t digits[24];
    std::size_t n = 0;
    // Work on the magnitude as unsigned so that the most negative value survives.
    auto magnitude = static_cast<std::uint64_t>(value);
    if (value < 0) {
        // Two's complement negation in unsigned arithmetic: -5 becomes 5, and the lowest value
        // becomes 2^63, whose 19 digits fit the buffer.
        magnitude = ~magnitude + 1;
    }
    // The body runs once even for 0, which gives the single digit "0".
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out += u'-';
    }
    while (n > 0) {
        out += digits[--n];
    }
}

std::u16string Format(std::u16string_view pattern, std::initializer_list<std::int64_t> values) {
    std::u16string out;
    out.reserve(pattern.size() + 40);
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Values are used up from left to right. A %d with no value left, or a lone % at the end,
        // is copied unchanged.
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1] == u'd' &&
            next != values.end()) {
            AppendDecimal(out, *next++);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

std::u16string TlsStateText(std::string_view protocol, bool bVerified, bool bCutShort) {
    // OpenSSL's protocol names are ASCII.
    std::u16string text(protocol.begin(), protocol.end());
    text += u' ';
    text += bVerified ? kTlsStateVerified : kTlsStateUnverified;
    if (bCutShort) {
        text += u',';
        text += kTlsStateCutShort;
    }
    return text;
}

std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first) {
    return Format(pattern, {first});
}

std::u16string FormatStatus(std::u16string_view pattern, std::int64_t first, std::int64_t second) {
    return Format(pattern, {first, second});
}

}  // namespace korvanel

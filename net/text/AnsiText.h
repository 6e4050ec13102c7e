// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvanel {

// Converts `text` to the character set of the current locale (LC_CTYPE, as set up by
// setlocale(LC_ALL, "") at start). The C and POSIX locales count as UTF-8. A character that
// the set lacks, or a lone surrogate, becomes "?". The whole text is converted, zero
// characters included.
std::string ToAnsi(std::u16string_view text);

// Converts `text` to UTF-8, a lone surrogate becoming "?".
std::string ToUtf8(std::u16string_view text);

// The bytes that go on the wire for `text`: its converted form up to the first zero byte.
std::string ToWireBytes(std::u16string_view text);

// Appends an 8-bit text to `target`, each byte becoming the UTF-16 code unit of the same
// value (dump texts are pure ASCII). An empty text appends nothing.
void AppendAnsiText(std::string_view text, std::u16string& target);

}  // namespace korvanel

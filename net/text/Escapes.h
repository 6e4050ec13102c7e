// SPDX-License-Identifier: MIT
#pragma once

// The escapes option of the request and data texts: with it on, "\r", "\n", "\t", "\0", "\\"
// and "\xNN" (exactly two hex digits, either case) are sent as the one byte each names, and the
// rest of the text as it is sent without the option, converted to the locale's character set;
// a line break typed in the box stays CR LF. Any other backslash is a fault, and nothing of the
// text is sent.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvanel {

// Where a malformed escape is: its backslash's line and column (both from 1; a line ends at each
// LF; a column counts characters, a pair of surrogates as one), and the sequence as written up
// to the character that made it malformed (a line break or the end of the text left out).
struct EscapeFault {
    std::size_t line = 0;
    std::size_t column = 0;
    std::u16string sequence;

    bool operator==(const EscapeFault&) const = default;
};

// A text read with escapes: its bytes, or the first fault in it (and then no bytes).
struct EscapedBytes {
    std::string bytes;
    std::optional<EscapeFault> fault;
};

// Reads `text` with escapes. Unlike a text sent without them, a zero byte (written "\0" or
// "\x00", or a NUL in the text) does not end it: every byte goes.
EscapedBytes ReadEscapes(std::u16string_view text);

// Which text a fault is in, for its status text.
enum class EscapedText { kRequest, kData };

}  // namespace korvanel

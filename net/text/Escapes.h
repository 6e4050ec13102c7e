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

// Which text a fault is in.
enum class EscapedText { kRequest, kData };

// A length counted in the bytes a text sends with escapes on: the count, or the first malformed
// escape (and no count); neither for a request without the blank line that ends its head.
struct EscapedLength {
    std::optional<std::size_t> bytes;
    std::optional<EscapeFault> fault;

    bool operator==(const EscapedLength&) const = default;
};

// GET's Len with escapes on: the number of bytes that follow the first CR LF CR LF of the
// request's bytes (the body as it is sent), none without one, or the fault.
EscapedLength EscapedGetLen(std::u16string_view request);

// DATA's Len with escapes on: the number of bytes the data text sends, or the fault.
EscapedLength EscapedDataLen(std::u16string_view data);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "Escapes.h"

#include <algorithm>
#include <cstdint>

#include "AnsiText.h"
#include "Unicode.h"

namespace korvanel {

namespace {

// Reads text with backslash escapes into the bytes to send, and counts those bytes for the two
// length functions. ReadEscapes converts the plain runs between escapes with ToAnsi and appends
// each escape's byte unconverted. At the first malformed escape it drops the bytes and returns a
// fault, which FaultAt builds with PlaceOf's line and column. EscapedGetLen and EscapedDataLen
// pass that fault on, or measure the bytes.
constexpr std::string_view kRequestHeadEnd = "\r\n\r\n";

bool IsLineBreak(char16_t c) {
    return c == u'\r' || c == u'\n';
}

// The line and column of `text[at]`, counted as EscapeFault says.
EscapeFault PlaceOf(std::u16string_view text, std::size_t at) {
    EscapeFault place;
    place.line = 1;
    place.column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == u'\n') {
            ++place.line;
            place.column = 1;
        } else if (!(IsLowSurrogate(text[i]) && i > 0 && IsHighSurrogate(text[i - 1]))) {
            ++place.column;
        }
    }
    return place;
}

// The fault of the escape at `text[at]` whose last character read is `text[last]` (`last` past
// the end, or at a line break, when the text or the line ended first).
EscapeFault FaultAt(std::u16string_view text, std::size_t at, std::size_t last) {
    EscapeFault fault = PlaceOf(text, at);
    // `end` is exclusive and held at the text's size: for a text that ends after "\x4", `last` is
    // 3 and the sequence is all 3 characters.
    std::size_t end = std::min(last + 1, text.size());
    if (last < text.size() && IsLineBreak(text[last])) {
        end = last;
    } else if (last + 1 < text.size() && IsHighSurrogate(text[last]) &&
               IsLowSurrogate(text[last + 1])) {
        end = last + 2;  // the whole character
    }
    fault.sequence = std::u16string(text.substr(at, end - at));
    return fault;
}

}  // namespace

EscapedBytes ReadEscapes(std::u16string_view text) {
    EscapedBytes result;
    std::size_t runStart = 0;
    const auto flushRun = [&](std::size_t runEnd) {
        // Runs end only at a backslash, so a pair of surrogates is never cut.
        result.bytes += ToAnsi(text.substr(runStart, runEnd - runStart));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\\') {
            continue;
        }
        flushRun(i);
        if (i + 1 >= text.size()) {
            // Clearing here and at the other faults keeps the rule that a fault comes with no
            // bytes.
            result.bytes.clear();
            result.fault = FaultAt(text, i, i + 1);
            return result;
        }
        std::size_t length = 2;
        switch (text[i + 1]) {
            case u'r':
                result.bytes += '\r';
                break;
            case u'n':
                result.bytes += '\n';
                break;
            case u't':
                result.bytes += '\t';
                break;
            case u'0':
                result.bytes += '\0';
                break;
            case u'\\':
                result.bytes += '\\';
                break;
            case u'x':
                // The digits are checked in order, so `k` stops at the first bad one: "\x4G" is
                // reported whole, "\xG4" as "\xG".
                for (std::size_t k = i + 2; k < i + 4; ++k) {
                    if (k >= text.size() || HexDigitValue(text[k]) < 0) {
                        result.bytes.clear();
                        result.fault = FaultAt(text, i, k);
                        return result;
                    }
                }
                // The byte skips ToAnsi, so "\xE9" is the single byte 0xE9 in a UTF-8 locale too.
                result.bytes +=
                    static_cast<char>(HexDigitValue(text[i + 2]) << 4 | HexDigitValue(text[i + 3]));
                length = 4;
                break;
            default:
                result.bytes.clear();
                result.fault = FaultAt(text, i, i + 1);
                return result;
        }
        // The loop's own ++i makes the last step; the next plain run starts right after the
        // escape.
        i += length - 1;
        runStart = i + 1;
    }
    flushRun(text.size());
    return result;
}

EscapedLength EscapedGetLen(std::u16string_view request) {
    const EscapedBytes read = ReadEscapes(request);
    if (read.fault) {
        return {std::nullopt, read.fault};
    }
    // The search runs over the converted bytes, so a blank line written as "\r\n\r\n" escapes ends
    // the head like a typed one.
    const std::size_t headEnd = read.bytes.find(kRequestHeadEnd);
    if (headEnd == std::string::npos) {
        return {};
    }
    // One byte, the blank line and "xyz" make 8 bytes: 8 - 1 - 4 leaves 3.
    return {read.bytes.size() - headEnd - kRequestHeadEnd.size(), std::nullopt};
}

EscapedLength EscapedDataLen(std::u16string_view data) {
    const EscapedBytes read = ReadEscapes(data);
    if (read.fault) {
        return {std::nullopt, read.fault};
    }
    return {read.bytes.size(), std::nullopt};
}

}  // namespace korvanel

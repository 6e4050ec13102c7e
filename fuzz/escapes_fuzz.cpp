// SPDX-License-Identifier: MIT
// Fuzzes the escapes option's reading of a text (ReadEscapes) and its two lengths.
//
// Input: the text as UTF-16, two bytes a unit, low byte first, read in the C locale (which
// counts as UTF-8).
//
// A reference decoder of its own, which converts one character at a time, must give the same
// bytes; a fault must point at a backslash, at the line and column given, with the sequence as
// written there, and the text before it must read without one. The same input's bytes, each
// written as "\xNN", must read back as those bytes. The lengths must be the bytes' counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AnsiText.h"
#include "Escapes.h"
#include "FuzzSupport.h"

namespace {

bool IsHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int Hex(char16_t c) {
    return c <= u'9' ? c - u'0' : (c | 0x20) - u'a' + 10;
}

// The reference: the bytes of `text`, or nothing at the first malformed escape (whose position
// goes to `faultAt`).
std::optional<std::string> Reference(std::u16string_view text, std::size_t& faultAt) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\\') {
            // One character at a time; a pair of surrogates is one character.
            const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                              text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            out += korvanel::ToAnsi(text.substr(i, pair ? 2 : 1));
            i += pair ? 1 : 0;
            continue;
        }
        const char16_t next = i + 1 < text.size() ? text[i + 1] : u'\0';
        const bool more = i + 1 < text.size();
        if (more && next == u'r') {
            out += '\r';
        } else if (more && next == u'n') {
            out += '\n';
        } else if (more && next == u't') {
            out += '\t';
        } else if (more && next == u'0') {
            out += '\0';
        } else if (more && next == u'\\') {
            out += '\\';
        } else if (more && next == u'x' && i + 3 < text.size() && IsHex(text[i + 2]) &&
                   IsHex(text[i + 3])) {
            out += static_cast<char>(Hex(text[i + 2]) * 16 + Hex(text[i + 3]));
            i += 2;
        } else {
            faultAt = i;
            return std::nullopt;
        }
        ++i;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = korvanel::fuzz::Utf16FromBytes(data, size);
    const std::string described = korvanel::fuzz::Describe(text);
    const korvanel::EscapedBytes read = korvanel::ReadEscapes(text);
    std::size_t faultAt = 0;
    const std::optional<std::string> expected = Reference(text, faultAt);

    if (expected) {
        KORVANEL_FUZZ_CHECK(!read.fault, "\"%s\" is well formed, but a fault was found",
                            described.c_str());
        KORVANEL_FUZZ_CHECK(read.bytes == *expected, "\"%s\" gave \"%s\", expected \"%s\"",
                            described.c_str(), korvanel::fuzz::DescribeBytes(read.bytes).c_str(),
                            korvanel::fuzz::DescribeBytes(*expected).c_str());
        KORVANEL_FUZZ_CHECK((korvanel::EscapedDataLen(text) ==
                             korvanel::EscapedLength{read.bytes.size(), std::nullopt}),
                            "\"%s\": DATA's Len does not count the bytes", described.c_str());
    } else {
        KORVANEL_FUZZ_CHECK(read.fault.has_value(), "\"%s\" has a fault at %zu, none was found",
                            described.c_str(), faultAt);
        KORVANEL_FUZZ_CHECK(read.bytes.empty(), "\"%s\": bytes beside a fault", described.c_str());
        // The line and column name the backslash that the reference stopped at.
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < faultAt; ++i) {
            if (text[i] == u'\n') {
                ++line;
                column = 1;
            } else if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 &&
                         text[i - 1] <= 0xDBFF)) {
                ++column;
            }
        }
        KORVANEL_FUZZ_CHECK(read.fault->line == line && read.fault->column == column,
                            "\"%s\": fault at %zu:%zu, expected %zu:%zu", described.c_str(),
                            read.fault->line, read.fault->column, line, column);
        const std::u16string_view there = std::u16string_view(text).substr(faultAt);
        KORVANEL_FUZZ_CHECK(!read.fault->sequence.empty() && read.fault->sequence.size() <= 5 &&
                                there.starts_with(read.fault->sequence),
                            "\"%s\": the sequence \"%s\" is not what is written there",
                            described.c_str(),
                            korvanel::fuzz::Describe(read.fault->sequence).c_str());
        KORVANEL_FUZZ_CHECK(!korvanel::ReadEscapes(text.substr(0, faultAt)).fault,
                            "\"%s\": the text before the first fault has one", described.c_str());
    }

    // Any bytes, each written as \xNN, come back as they were.
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string written;
    for (std::size_t i = 0; i < size; ++i) {
        written += u"\\x";
        written += kDigits[data[i] >> 4];
        written += kDigits[data[i] & 0xF];
    }
    const korvanel::EscapedBytes back = korvanel::ReadEscapes(written);
    KORVANEL_FUZZ_CHECK(
        !back.fault && back.bytes == std::string_view(reinterpret_cast<const char*>(data), size),
        "the input's bytes written as \\xNN did not come back");
    return 0;
}

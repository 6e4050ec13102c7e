// SPDX-License-Identifier: MIT
#include "AnsiText.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Unicode.h"

namespace korvanel {

namespace {

// Turns UTF-16 text into the 8-bit bytes of the current locale, and widens 8-bit text to UTF-16.
// ToAnsi asks for the locale's codeset and hands the text to ToUtf8 or, for other sets, to iconv
// in ToCodeset. Both write this character in place of what they cannot convert, so a bad character
// does not stop the conversion. ToWireBytes then cuts ToAnsi's result at its first zero byte.
constexpr char kMissingCharacter = '?';

// The C locale's ASCII counts as UTF-8, so typed Chinese text survives it.
bool LocaleIsUtf8(const char* codeset) {
    return std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 ||
           std::strcmp(codeset, "US-ASCII") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A pair makes one code point, and the extra step skips its low half; a half without its
        // partner falls to the next branch.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, CombineSurrogates(text[i], text[i + 1]));
            ++i;
        } else if (IsSurrogate(text[i])) {
            out += kMissingCharacter;
        } else {
            AppendUtf8(out, text[i]);
        }
    }
    return out;
}

namespace {

std::string ToCodeset(std::u16string_view text, const char* codeset) {
    iconv_t cd = iconv_open(codeset, "UTF-16LE");
    // A set that iconv does not know falls back to UTF-8; there is no descriptor to close yet.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return ToUtf8(text);
    }
    std::string out;
    out.reserve(text.size() * 2);
    char buffer[4096];
    auto* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
    while (inLeft > 0) {
        char* dst = buffer;
        std::size_t dstLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        // iconv moves `dst` even when it stops early, so what it wrote before the stop is kept.
        out.append(buffer, static_cast<std::size_t>(dst - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        // Only the buffer was full: `in` and `inLeft` already point at the rest, so the next round
        // goes on from there.
        if (errno == E2BIG) {
            continue;
        }
        // A character the set lacks (EILSEQ), or a lone surrogate at the end (EINVAL):
        // write "?" and step over the character, both halves of a surrogate pair.
        const auto* unit = reinterpret_cast<const char16_t*>(in);
        std::size_t skip = sizeof(char16_t);
        if (inLeft >= 2 * sizeof(char16_t) && IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1])) {
            skip = 2 * sizeof(char16_t);
        }
        // `inLeft` is unsigned; stepping further than it reaches would wrap it and keep the loop
        // running.
        skip = skip < inLeft ? skip : inLeft;
        out += kMissingCharacter;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state of stateful sets.
    char* dst = buffer;
    std::size_t dstLeft = sizeof buffer;
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    iconv_close(cd);
    return out;
}

}  // namespace

std::string ToAnsi(std::u16string_view text) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || LocaleIsUtf8(codeset)) {
        return ToUtf8(text);
    }
    return ToCodeset(text, codeset);
}

std::string ToWireBytes(std::u16string_view text) {
    std::string bytes = ToAnsi(text);
    // The cut comes after the conversion: "ab", a zero character and "cd" give 2 bytes.
    const std::size_t zero = bytes.find('\0');
    if (zero != std::string::npos) {
        bytes.resize(zero);
    }
    return bytes;
}

void AppendAnsiText(std::string_view text, std::u16string& target) {
    const std::size_t at = target.size();
    target.resize(at + text.size());
    char16_t* out = target.data() + at;
    // Going through unsigned char keeps 0xE9 at 0x00E9; a signed char would widen to 0xFFE9.
    for (const char c : text) {
        *out++ = static_cast<char16_t>(static_cast<unsigned char>(c));
    }
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

// What every fuzz target shares: reading the input as UTF-16 and failing loudly when a
// result is wrong, so that libFuzzer keeps the input as a finding.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korvanel::fuzz {

// The input as UTF-16 code units, two bytes each with the low byte first; an odd last byte
// is dropped. Any unit may come out, lone surrogates and zeros included.
inline std::u16string Utf16FromBytes(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return text;
}

// A text for a failure message: printable ASCII as it is, every other unit as \uXXXX.
inline std::string Describe(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit <= 0x7E && unit != u'\\') {
            out += static_cast<char>(unit);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(unit));
            out += escaped;
        }
    }
    return out;
}

// Bytes for a failure message: printable ASCII as it is, every other byte as \xHH.
inline std::string DescribeBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b <= 0x7E && b != '\\') {
            out += static_cast<char>(b);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(b));
            out += escaped;
        }
    }
    return out;
}

// Prints where and why a check failed, with a formatted detail, and aborts.
[[noreturn]] __attribute__((format(printf, 4, 5))) inline void Fail(const char* file, int line,
                                                                    const char* check,
                                                                    const char* format, ...) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, check);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace korvanel::fuzz

// Aborts with the printf-style detail when `condition` does not hold.
#define KORVANEL_FUZZ_CHECK(condition, ...)                                      \
    do {                                                                         \
        if (!(condition)) {                                                      \
            ::korvanel::fuzz::Fail(__FILE__, __LINE__, #condition, __VA_ARGS__); \
        }                                                                        \
    } while (0)

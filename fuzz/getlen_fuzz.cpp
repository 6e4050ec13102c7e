// SPDX-License-Identifier: MIT
// Fuzzes GET's Len (RequestBodyLength, GetLenStatusText) on any UTF-16 request text.
//
// Input: the text as UTF-16, two bytes a unit, low byte first.
//
// The reference finds the first CR LF CR LF by a plain scan of the code units; the status
// text must be the length message with that count in decimal, or the not-a-request message.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "RequestLength.h"

namespace {

constexpr std::u16string_view kExpectedLengthPrefix = u"HTTP请求包后续数据长度为:";
constexpr std::u16string_view kExpectedNotARequest = u"这不是一个有效的HTTP请求!";
constexpr std::size_t kBlankLineUnits = 4;

// The position of the first CR LF CR LF in `text`, by a plain scan; none when there is none.
std::optional<std::size_t> FirstBlankLine(const std::u16string& text) {
    for (std::size_t i = 0; i + kBlankLineUnits <= text.size(); ++i) {
        if (text[i] == u'\r' && text[i + 1] == u'\n' && text[i + 2] == u'\r' &&
            text[i + 3] == u'\n') {
            return i;
        }
    }
    return std::nullopt;
}

std::u16string ToU16(const QString& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = korvanel::fuzz::Utf16FromBytes(data, size);
    const QString request(reinterpret_cast<const QChar*>(text.data()),
                          static_cast<qsizetype>(text.size()));
    KORVANEL_FUZZ_CHECK(ToU16(request) == text, "the QString does not hold the input's units");

    const std::optional<std::size_t> blankLine = FirstBlankLine(text);
    const std::optional<qsizetype> length = korvanel::RequestBodyLength(request);
    const std::u16string status = ToU16(korvanel::GetLenStatusText(request));
    if (!blankLine) {
        KORVANEL_FUZZ_CHECK(!length, "\"%s\" has no blank line, but gave a length of %lld",
                            korvanel::fuzz::Describe(text).c_str(),
                            static_cast<long long>(*length));
        KORVANEL_FUZZ_CHECK(status == kExpectedNotARequest, "\"%s\" gave the status \"%s\"",
                            korvanel::fuzz::Describe(text).c_str(),
                            korvanel::fuzz::Describe(status).c_str());
        return 0;
    }
    const std::size_t expected = text.size() - *blankLine - kBlankLineUnits;
    KORVANEL_FUZZ_CHECK(length && *length >= 0 && static_cast<std::size_t>(*length) == expected,
                        "\"%s\" gave %lld, expected %zu", korvanel::fuzz::Describe(text).c_str(),
                        length ? static_cast<long long>(*length) : -1LL, expected);
    std::u16string expectedStatus(kExpectedLengthPrefix);
    for (const char c : std::to_string(expected)) {
        expectedStatus += static_cast<char16_t>(c);
    }
    KORVANEL_FUZZ_CHECK(status == expectedStatus, "\"%s\" gave the status \"%s\"",
                        korvanel::fuzz::Describe(text).c_str(),
                        korvanel::fuzz::Describe(status).c_str());
    return 0;
}

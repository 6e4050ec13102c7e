// SPDX-License-Identifier: MIT
// Fuzzes the settings file's reader and writer (ParseSettings, FormatSettings).
//
// Input: its first byte chooses the check.
//   - Even: the rest is a settings file's bytes. Whatever they are, ParseSettings returns; a
//     text it reads is written again by FormatSettings into a text that reads back the same,
//     and a text it refuses gives the defaults and a line within the text.
//   - Odd: the rest is UTF-16 (two bytes a unit, low byte first), cut at each U+FFFF into the
//     texts of the settings in the order of their fields, the rest into recent hosts; the
//     first byte also picks the options. Writing them and reading the result back must give
//     them exactly, lone surrogates, controls and line breaks included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "SettingsFile.h"

namespace {

using korvanel::Settings;

// The texts of `settings` in field order, for the odd inputs.
std::optional<std::u16string> Settings::*const kTexts[] = {
    &Settings::host, &Settings::port,       &Settings::method,      &Settings::request,
    &Settings::data, &Settings::listenPort, &Settings::waitSeconds,
};

void CheckReadBack(const Settings& settings) {
    const std::string text = korvanel::FormatSettings(settings);
    const korvanel::SettingsParse again = korvanel::ParseSettings(text);
    KORVANEL_FUZZ_CHECK(again.error == korvanel::SettingsError::kNone,
                        "the text written was refused (error %d, line %zu): %s",
                        static_cast<int>(again.error), again.line,
                        korvanel::fuzz::DescribeBytes(text).c_str());
    KORVANEL_FUZZ_CHECK(again.settings == settings, "the text written reads back otherwise: %s",
                        korvanel::fuzz::DescribeBytes(text).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t choice = data[0];
    ++data;
    --size;
    if ((choice & 1) == 0) {
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        const korvanel::SettingsParse parsed = korvanel::ParseSettings(text);
        if (parsed.error != korvanel::SettingsError::kNone) {
            KORVANEL_FUZZ_CHECK(parsed.settings == Settings{}, "a refused text gave settings");
            const auto lines =
                static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
            KORVANEL_FUZZ_CHECK(parsed.line <= lines, "line %zu of a text of %zu lines",
                                parsed.line, lines);
            return 0;
        }
        KORVANEL_FUZZ_CHECK(parsed.settings.recentHosts.size() <= korvanel::kMaxRecentHosts,
                            "%zu recent hosts", parsed.settings.recentHosts.size());
        CheckReadBack(parsed.settings);
        return 0;
    }

    const std::u16string units = korvanel::fuzz::Utf16FromBytes(data, size);
    Settings settings;
    settings.bEscapes = (choice & 2) != 0;
    settings.viewMode = (choice & 4) != 0 ? korvanel::ViewMode::kText : korvanel::ViewMode::kHex;
    settings.charset = static_cast<korvanel::ViewCharset>((choice >> 3) & 3);
    std::size_t field = 0;
    std::u16string current;
    const auto take = [&] {
        if (field < std::size(kTexts)) {
            settings.*kTexts[field] = current;
        } else {
            korvanel::RememberHost(settings.recentHosts, current);
        }
        ++field;
        current.clear();
    };
    for (const char16_t unit : units) {
        if (unit == u'\xFFFF') {
            take();
        } else {
            current += unit;
        }
    }
    take();
    CheckReadBack(settings);
    return 0;
}

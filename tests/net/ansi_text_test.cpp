// SPDX-License-Identifier: MIT
// Texts on the wire in the locale's character set, and dump texts widened for the view.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "AnsiText.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

// Checks ToAnsi and ToWireBytes under three character sets, and AppendAnsiText, which is tested
// without choosing a locale. The conversions follow the process-wide C locale, so a test first
// switches it through USE_LOCALE_OR_SKIP and the fixture puts "C" back afterwards. Both 8-bit
// locales are prepared once per suite. On a machine that can neither find nor build one of them,
// its tests are skipped and do not fail.
constexpr char kCLocale[] = "C";
constexpr char kGbkLocale[] = "zh_CN.GBK";
constexpr char kLatin1Locale[] = "en_US.ISO-8859-1";

// Makes the two 8-bit locales available: the system's when installed, otherwise compiled
// with localedef into a private directory that LOCPATH points to. Restores the C locale.
class AnsiTextTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One missing locale means building both: glibc passes over its locale archive while
        // LOCPATH is set, so an installed one might no longer be found.
        if (HasLocale(kGbkLocale) && HasLocale(kLatin1Locale)) {
            return;
        }
        s_localeDir = std::make_unique<test::TempDir>();
        const std::string dir = s_localeDir->Path();
        for (const auto& [source, charmap, name] :
             {std::tuple{"zh_CN", "GBK", kGbkLocale},
              std::tuple{"en_US", "ISO-8859-1", kLatin1Locale}}) {
            // The output name contains a slash, so localedef writes to that directory and not to
            // the system's archive. `-c` makes it write the locale despite warnings.
            const std::string command = "localedef -c -i " + std::string(source) + " -f " +
                                        charmap + " '" + dir + "/" + name + "' >/dev/null 2>&1";
            // The status decides nothing, since localedef can report warnings through it even when
            // the locale was written. A build that really failed shows later, when Use cannot
            // switch to the locale.
            [[maybe_unused]] const int status = std::system(command.c_str());
        }
        setenv("LOCPATH", dir.c_str(), 1);
    }

    static void TearDownTestSuite() {
        // Leave the built locale before its directory is given up. The pointer is null when the
        // system's locales served, and resetting it then does nothing.
        std::setlocale(LC_ALL, kCLocale);
        unsetenv("LOCPATH");
        s_localeDir.reset();
    }

    void TearDown() override { std::setlocale(LC_ALL, kCLocale); }

    static bool HasLocale(const char* name) {
        const bool found = std::setlocale(LC_ALL, name) != nullptr;
        std::setlocale(LC_ALL, kCLocale);
        return found;
    }

    // Switches to `name`, or tells why the test cannot run.
    static ::testing::AssertionResult Use(const char* name) {
        // A failed setlocale leaves the current locale as it was. After a success the new one
        // stays on until TearDown.
        if (std::setlocale(LC_ALL, name) == nullptr) {
            return ::testing::AssertionFailure()
                   << "locale " << name << " is neither installed nor buildable with localedef";
        }
        return ::testing::AssertionSuccess();
    }

    static std::unique_ptr<test::TempDir> s_localeDir;
};

std::unique_ptr<test::TempDir> AnsiTextTest::s_localeDir;

// This must be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and the test would run on.
#define USE_LOCALE_OR_SKIP(name)                           \
    do {                                                   \
        const ::testing::AssertionResult used = Use(name); \
        if (!used) {                                       \
            GTEST_SKIP() << used.message();                \
        }                                                  \
    } while (false)

struct ConversionCase {
    const char* name;
    const char* locale;
    std::u16string text;
    std::string bytes;
};

class AnsiConversion : public AnsiTextTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(AnsiConversion, ConvertsToTheLocaleCharacterSetWithQuestionMarksForTheRest) {
    const ConversionCase& c = GetParam();
    USE_LOCALE_OR_SKIP(c.locale);
    EXPECT_EQ(ToAnsi(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiConversion,
    ::testing::Values(
        // The C locale counts as UTF-8.
        ConversionCase{"CAscii", kCLocale, u"GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\n"},
        ConversionCase{"CChinese", kCLocale, u"中文", "\xE4\xB8\xAD\xE6\x96\x87"},
        ConversionCase{"CLatin", kCLocale, u"é", "\xC3\xA9"},
        ConversionCase{"CSurrogatePair", kCLocale, u"\U0001F600", "\xF0\x9F\x98\x80"},
        ConversionCase{"CLoneHighSurrogate", kCLocale,
                       std::u16string(u"a\xD800"
                                      u"b"),
                       "a?b"},
        ConversionCase{"CLoneLowSurrogate", kCLocale,
                       std::u16string(u"a\xDC00"
                                      u"b"),
                       "a?b"},
        ConversionCase{"CHighSurrogateAtEnd", kCLocale, std::u16string(u"ab\xDBFF"), "ab?"},
        ConversionCase{"CZeroKept", kCLocale, std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        ConversionCase{"GbkAscii", kGbkLocale, u"Host: x\r\n", "Host: x\r\n"},
        ConversionCase{"GbkChinese", kGbkLocale, u"中文", "\xD6\xD0\xCE\xC4"},
        ConversionCase{"GbkMissingCharacter", kGbkLocale, u"a\U0001F600b", "a?b"},
        ConversionCase{"GbkLoneHighSurrogate", kGbkLocale,
                       std::u16string(u"\xD800"
                                      u"中"),
                       "?\xD6\xD0"},
        ConversionCase{"GbkLoneLowSurrogate", kGbkLocale, std::u16string(u"x\xDC00"), "x?"},
        ConversionCase{"Latin1Accent", kLatin1Locale, u"café", "caf\xE9"},
        ConversionCase{"Latin1MissingChinese", kLatin1Locale, u"a中文b", "a??b"},
        ConversionCase{"Latin1MissingPair", kLatin1Locale, u"\U0001F600", "?"},
        ConversionCase{"Latin1LoneSurrogate", kLatin1Locale,
                       std::u16string(u"\xDFFF"
                                      u"é"),
                       "?\xE9"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(AnsiTextTest, LongTextConvertsWholeInAnEightBitLocale) {
    USE_LOCALE_OR_SKIP(kGbkLocale);
    std::u16string text;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        text += u"中";
        expected += "\xD6\xD0";
        // True at 999, 1999 and so on to 4999, so five unconvertible pairs interrupt the run, the
        // last at the very end. Expected are 5000 * 2 + 5 = 10005 bytes.
        if (i % 1000 == 999) {
            text += u"\U0001F600";
            expected += "?";
        }
    }
    EXPECT_EQ(ToAnsi(text), expected);
}

TEST_F(AnsiTextTest, WireBytesStopAtTheFirstZero) {
    USE_LOCALE_OR_SKIP(kCLocale);
    // The explicit length keeps the zero and "CD" in the string. Without it the constructor itself
    // would stop at the zero and the cut would go untested.
    EXPECT_EQ(ToWireBytes(std::u16string(u"AB\0CD", 5)), "AB");
    EXPECT_EQ(ToWireBytes(std::u16string(u"\0X", 2)), "");
    EXPECT_EQ(ToWireBytes(u""), "");
    EXPECT_EQ(ToWireBytes(u"中"), "\xE4\xB8\xAD");
}

TEST_F(AnsiTextTest, WireBytesStopAtTheFirstZeroInGbk) {
    USE_LOCALE_OR_SKIP(kGbkLocale);
    EXPECT_EQ(ToWireBytes(std::u16string(u"中\0文", 3)), "\xD6\xD0");
}

TEST(AppendAnsiText, WidensEachByteToTheSameValue) {
    std::u16string target = u"前";
    // Bytes from 0x80 up are the delicate ones: where char is signed, widening \xFF directly would
    // give 0xFFFF, not 0x00FF. The one character already there plus five bytes makes six units.
    AppendAnsiText(std::string_view("A\x80\xFF\r\n", 5), target);
    EXPECT_EQ(target, std::u16string(u"前A\x80\xFF\r\n"));
    EXPECT_EQ(target.size(), 6u);
}

TEST(AppendAnsiText, EmptyTextAppendsNothing) {
    std::u16string target = u"keep";
    AppendAnsiText({}, target);
    AppendAnsiText("", target);
    EXPECT_EQ(target, u"keep");
}

}  // namespace
}  // namespace korvanel

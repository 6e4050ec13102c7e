// SPDX-License-Identifier: MIT
// Numbers typed into the window: a leading signed decimal held to 32 bits, ports its low
// 16 bits; and the counts in status texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "NumberText.h"

namespace korvanel {
namespace {

// One typed text with the results expected of both readers, so that ReadDecimal and ReadPort are
// held to the same input.
struct NumberCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    // Owns its characters, because some rows build their text at run time by repeating a digit
    // 5000 times.
    std::u16string text;
    std::int32_t value;
    // The low 16 bits of the held value, not of the number as typed: 65616 - 65536 gives 80, and
    // -1 gives 65535, but 4294967376 (2^32 + 80) is first held at 2147483647, whose low bits give
    // 65535 rather than 80.
    std::uint16_t port;
};

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsTheLeadingDecimalAndKeepsTheLow16BitsAsPort) {
    const NumberCase& c = GetParam();
    // Neither check stops the test, so a failing row shows whether the decimal, the port or both
    // went wrong.
    EXPECT_EQ(ReadDecimal(c.text), c.value);
    EXPECT_EQ(ReadPort(c.text), c.port);
}

// The rows sit on and just past each limit. Thousands of digits overflow any built-in integer, so
// holding must happen while reading, yet a long run of leading zeros must still give 80: the value
// counts, not the length.
INSTANTIATE_TEST_SUITE_P(
    Texts, NumberText,
    ::testing::Values(
        NumberCase{"Plain", u"80", 80, 80}, NumberCase{"PlusOneWrap", u"65616", 65616, 80},
        NumberCase{"MinusOne", u"-1", -1, 65535}, NumberCase{"Empty", u"", 0, 0},
        NumberCase{"NoDigits", u"abc", 0, 0},
        NumberCase{"LeadingBlankTrailingJunk", u" 8080x", 8080, 8080},
        NumberCase{"HeldAtMaximum", u"99999999999", 2147483647, 65535},
        NumberCase{"HeldAtMinimum", u"-99999999999", -2147483647 - 1, 0},
        NumberCase{"PlusSign", u"+80", 80, 80}, NumberCase{"LeadingTab", u"\t80", 80, 80},
        NumberCase{"LeadingNewlines", u"\r\n\v\f 443", 443, 443}, NumberCase{"Zero", u"0", 0, 0},
        NumberCase{"LargestPort", u"65535", 65535, 65535},
        NumberCase{"JustPastThePorts", u"65536", 65536, 0},
        NumberCase{"ExactMaximum", u"2147483647", 2147483647, 65535},
        NumberCase{"OnePastMaximum", u"2147483648", 2147483647, 65535},
        NumberCase{"ExactMinimum", u"-2147483648", -2147483647 - 1, 0},
        NumberCase{"ManyLeadingZeros", u"000000000000000000000080", 80, 80},
        NumberCase{"SignWithoutDigits", u"-", 0, 0},
        NumberCase{"BlankBetweenSignAndDigits", u"- 5", 0, 0}, NumberCase{"TwoSigns", u"+-5", 0, 0},
        NumberCase{"FullWidthDigitsAreNotDigits", u"\uFF18\uFF10", 0, 0},
        NumberCase{"DigitsAfterText", u"port80", 0, 0},
        NumberCase{"DecimalPointEndsTheNumber", u"8.5", 8, 8},
        NumberCase{"TwoMinusSigns", u"--5", 0, 0},
        NumberCase{"HexadecimalReadsItsLeadingZero", u"0x50", 0, 0},
        NumberCase{"MinusPortSpan", u"-65536", -65536, 0},
        NumberCase{"TwoToThe32Plus80IsHeldNotWrapped", u"4294967376", 2147483647, 65535},
        NumberCase{"HeldBelowTheMinimum", u"-4294967216", -2147483647 - 1, 0},
        NumberCase{"ThousandsOfNines", std::u16string(5000, u'9'), 2147483647, 65535},
        NumberCase{"MinusThousandsOfNines", u"-" + std::u16string(5000, u'9'), -2147483647 - 1, 0},
        NumberCase{"OneAndThousandsOfZeros", u"1" + std::u16string(5000, u'0'), 2147483647, 65535}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
}  // namespace korvanel

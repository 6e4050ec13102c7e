// SPDX-License-Identifier: MIT
// The escapes option's reading of the request and data texts: the bytes each escape names, the
// rest converted as without the option, the faults with their line, column and sequence, and
// the two length calculators counting the bytes sent.
#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "Escapes.h"
#include "WorkerParams.h"

namespace korvanel {
namespace {

using namespace std::string_literals;

class EscapesTest : public ::testing::Test {
protected:
    // The texts are converted as in a UTF-8 locale, as the window's tests run.
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(EscapesTest, EachEscapeSendsTheByteItNames) {
    struct Case {
        std::u16string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {u"", ""},
        {u"plain text", "plain text"},
        {u"\\r\\n\\t\\0\\\\", "\r\n\t\0\\"s},
        {u"a\\x41\\x7a\\x7A\\xff\\x00b", "aAzz\xff\0b"s},
        {u"\\x0d\\x0A", "\r\n"},
        {u"\\\\x41", "\\x41"},  // an escaped backslash, then plain text
        {u"\\01",
         "\0"s
         "1"},                                                  // \0 is one byte; the digit follows
        {u"\\x411", "A1"},                                      // exactly two hex digits
        {u"GET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},  // typed line breaks stay CR LF
        {u"\u4e2d\\x00\u6587", "\xe4\xb8\xad\0\xe6\x96\x87"s},  // the rest as the locale sends it
        {u"\U0001F600\\t", "\xf0\x9f\x98\x80\t"},
        {std::u16string(u"a\0b", 3), "a\0b"s},  // a NUL in the text no longer ends it
    };
    for (const Case& c : cases) {
        const EscapedBytes read = ReadEscapes(c.text);
        EXPECT_FALSE(read.fault.has_value());
        EXPECT_EQ(read.bytes, c.bytes);
    }
}

TEST_F(EscapesTest, AMalformedEscapeSendsNothingAndSaysWhere) {
    struct Case {
        std::u16string text;
        std::size_t line;
        std::size_t column;
        std::u16string sequence;
    };
    const std::vector<Case> cases = {
        {u"\\q", 1, 1, u"\\q"},
        {u"ab\\q", 1, 3, u"\\q"},
        {u"GET\r\nHost: a\r\nX: \\q", 3, 4, u"\\q"},
        {u"\\x4", 1, 1, u"\\x4"},
        {u"x\\x4G", 1, 2, u"\\x4G"},
        {u"\\xG1", 1, 1, u"\\xG"},
        {u"\\x", 1, 1, u"\\x"},
        {u"\\x4\r\nnext", 1, 1, u"\\x4"},  // the line break is not part of it
        {u"end\\", 1, 4, u"\\"},           // a trailing backslash
        {u"line\\\r\nnext", 1, 5, u"\\"},  // a backslash at the end of a line
        {u"\\N", 1, 1, u"\\N"},            // escapes are lower case
        {u"\\R", 1, 1, u"\\R"},
        {u"\\\u4e2d", 1, 1, u"\\\u4e2d"},
        {u"\\\U0001F600", 1, 1, u"\\\U0001F600"},  // a whole character, not half of it
        // Columns count characters: a character outside the BMP is one.
        {u"\U0001F600\U0001F600\\z", 1, 3, u"\\z"},
        {u"\u4e2d\u6587\r\n\u4e2d\\x", 2, 2, u"\\x"},
        // The first fault is the one told; good escapes before it change nothing.
        {u"\\r\\n\\q\\w", 1, 5, u"\\q"},
    };
    for (const Case& c : cases) {
        const EscapedBytes read = ReadEscapes(c.text);
        ASSERT_TRUE(read.fault.has_value());
        EXPECT_EQ(read.fault->line, c.line);
        EXPECT_EQ(read.fault->column, c.column);
        EXPECT_EQ(read.fault->sequence, c.sequence);
        EXPECT_TRUE(read.bytes.empty());
    }
}

TEST_F(EscapesTest, TheLengthsCountTheBytesSent) {
    struct Case {
        std::u16string text;
        EscapedLength getLen;
        EscapedLength dataLen;
    };
    const EscapeFault fault{3, 1, u"\\q"};
    const std::vector<Case> cases = {
        // A head ended by escapes counts as one ended by typed line breaks.
        {u"GET / HTTP/1.1\\r\\n\\r\\nab", {2, std::nullopt}, {20, std::nullopt}},
        {u"GET /\r\n\r\n\\x00\\x01\\xff", {3, std::nullopt}, {12, std::nullopt}},
        // Chinese counts its bytes in the locale's set (3 each in UTF-8), not its characters.
        {u"A\r\n\r\n\u4e2d\u6587", {6, std::nullopt}, {11, std::nullopt}},
        // An escaped backslash before "r" is no CR: no head end, so no length for GET.
        {u"A\\\\r\\n\\r\\n", {}, {6, std::nullopt}},
        {u"", {}, {0, std::nullopt}},
        {u"a\r\n\r\n\\q", {std::nullopt, fault}, {std::nullopt, fault}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapedGetLen(c.text), c.getLen);
        EXPECT_EQ(EscapedDataLen(c.text), c.dataLen);
    }
}

TEST_F(EscapesTest, WithoutEscapesTheTextIsUnchanged) {
    // A text without a backslash reads as the option-less conversion does (up to a NUL).
    for (const std::u16string text :
         {u"GET / HTTP/1.1\r\nHost: a\r\n\r\n", u"\u4e2d\t\U0001F600"}) {
        EXPECT_EQ(ReadEscapes(text).bytes, ToWireBytes(text));
    }
}

TEST_F(EscapesTest, AJobTakesTheBytesOrTheFirstFault) {
    struct Case {
        const char* name;
        bool bEscapes;
        std::u16string method;
        std::u16string request;
        std::u16string data;
        std::string requestBytes;
        std::optional<std::string> dataBytes;
        std::optional<EscapeFaultAt> fault;
    };
    const auto inRequest = [](std::size_t line, std::size_t column, std::u16string sequence) {
        return EscapeFaultAt{EscapedText::kRequest, {line, column, std::move(sequence)}};
    };
    const auto inData = [](std::size_t line, std::size_t column, std::u16string sequence) {
        return EscapeFaultAt{EscapedText::kData, {line, column, std::move(sequence)}};
    };
    const std::vector<Case> cases = {
        {"off: as typed", false, u"POST", u"A\\x41\\q", u"\\0", "A\\x41\\q", "\\0", std::nullopt},
        {"on: the bytes named", true, u"POST", u"A\\x41", u"\\0\\xff", "AA", "\0\xff"s,
         std::nullopt},
        {"on: a fault in the request", true, u"GET", u"A\\q", u"", "", std::nullopt,
         inRequest(1, 2, u"\\q")},
        {"on: a fault in the data", true, u"POST", u"A", u"b\\", "A", "", inData(1, 2, u"\\")},
        {"on: the request's fault is told first", true, u"POST", u"\\q", u"\\w", "", "",
         inRequest(1, 1, u"\\q")},
        {"on: the data of a GET is not sent, nor read", true, u"GET", u"A", u"\\w", "A",
         std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRequestTexts texts;
        texts.host = u"127.0.0.1";
        texts.port = u"80";
        texts.request = c.request;
        texts.data = c.data;
        texts.method = c.method;
        texts.bEscapes = c.bEscapes;
        const ClientParams params = ReadClientParams(texts);
        EXPECT_EQ(params.escapeFault, c.fault);
        if (!c.fault) {
            EXPECT_EQ(params.request, c.requestBytes);
            EXPECT_EQ(params.data, c.dataBytes);
        }
    }
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
// The received bytes read as text: each character set's decoding, what is shown for control and
// undecodable bytes, the automatic choice as bytes arrive, the rows of long lines, a character
// split across two receives, the map between the dump's characters and the bytes, and finding
// bytes among those held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HexDump.h"
#include "ResponseText.h"
#include "TextDecoder.h"
#include "TextSearch.h"

namespace korvanel::test {
namespace {

// The byte that the character `at` of the text's dump rows shows, and the first character that
// shows the byte `at`: where the text says its chunks lie, read by the dump's rules.
std::uint64_t ByteAtChar(const ResponseText& text, std::uint64_t at) {
    return HexDumpByteAt(text.ChunkAtChar(at), at);
}

std::uint64_t CharAtByte(const ResponseText& text, std::uint64_t at) {
    return HexDumpCharAt(text.ChunkAtByte(at), at);
}

std::u16string Decode(const std::string& bytes, TextCharset charset,
                      std::vector<std::uint32_t>* starts = nullptr) {
    DecodedRow row;
    DecodeRow(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0, charset, row);
    if (starts != nullptr) {
        *starts = row.starts;
    }
    return row.text;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    TextCharset charset;
    std::u16string shown;
};

const DecodeCase kDecodeCases[] = {
    {"utf8_chinese_crlf", "\xE4\xB8\xAD\xE6\x96\x87\r\n", TextCharset::kUtf8, u"中文"},
    {"utf8_four_bytes", "a\xF0\x9F\x98\x80z", TextCharset::kUtf8, u"a\U0001F600z"},
    {"utf8_invalid_byte", "a\xFF b", TextCharset::kUtf8, u"a\uFFFD b"},
    {"utf8_cut_character_is_one_replacement", "x\xE4\xB8", TextCharset::kUtf8, u"x\uFFFD"},
    {"utf8_cut_then_ascii", "\xE4\xB8q", TextCharset::kUtf8, u"\uFFFDq"},
    {"utf8_overlong", "\xC0\xAF", TextCharset::kUtf8, u"\uFFFD\uFFFD"},
    {"utf8_surrogate", "\xED\xA0\x80", TextCharset::kUtf8, u"\uFFFD\uFFFD\uFFFD"},
    {"utf8_past_unicode", "\xF4\x90\x80\x80", TextCharset::kUtf8, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"utf8_bom_shows_as_itself", "\xEF\xBB\xBFok", TextCharset::kUtf8, u"\uFEFFok"},
    {"utf8_c1_control", "\xC2\x85", TextCharset::kUtf8, u"\uFFFD"},
    {"gb18030_two_bytes", "\xD6\xD0\xCE\xC4\n", TextCharset::kGb18030, u"中文"},
    {"gb18030_four_bytes_supplementary", "\x95\x32\x82\x36", TextCharset::kGb18030, u"\U00020000"},
    {"gb18030_four_bytes_bmp", "\x81\x30\x84\x36", TextCharset::kGb18030, u"\u00A5"},
    {"gb18030_bad_trail", "\x81\x20z", TextCharset::kGb18030, u"\uFFFD z"},
    {"gb18030_lone_80_and_ff", std::string("\x80\xFF", 2), TextCharset::kGb18030, u"\uFFFD\uFFFD"},
    {"gb18030_cut_lead", "a\xD6", TextCharset::kGb18030, u"a\uFFFD"},
    {"latin1_letters", "caf\xE9 \xFF", TextCharset::kLatin1, u"caf\u00E9 \u00FF"},
    {"latin1_c1_control", "\x85", TextCharset::kLatin1, u"\uFFFD"},
    {"controls_as_pictures", std::string("\x00\x09\x1B\x7F", 4), TextCharset::kUtf8,
     u"\u2400\u2409\u241B\u2421"},
    {"lone_cr_shows", "a\rb", TextCharset::kLatin1, u"a\u240Db"},
    {"cr_before_cr_lf_shows", "a\r\r\n", TextCharset::kGb18030, u"a\u240D"},
    {"lf_alone", "\n", TextCharset::kUtf8, u""},
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, ShowsEveryByteVisibly) {
    const DecodeCase& c = GetParam();
    std::vector<std::uint32_t> starts;
    EXPECT_EQ(Decode(c.bytes, c.charset, &starts), c.shown);
    // One start for each UTF-16 unit and one for the end of what is shown; they never go back.
    ASSERT_EQ(starts.size(), c.shown.size() + 1);
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_LE(starts[i - 1], starts[i]);
    }
    EXPECT_LE(starts.back(), c.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Charsets, DecodeTable, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(DecodeRow, StartsNameTheBytesOfEachCharacter) {
    std::vector<std::uint32_t> starts;
    EXPECT_EQ(Decode("a\xF0\x9F\x98\x80\xE4\xB8\xAD\r\n", TextCharset::kUtf8, &starts),
              u"a\U0001F600中");
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 1, 1, 5, 8}));
}

struct FactsCase {
    const char* name;
    std::vector<std::string> receives;
    TextCharset chosen;
};

const FactsCase kFactsCases[] = {
    {"ascii", {"HTTP/1.1 200 OK\r\n"}, TextCharset::kUtf8},
    {"utf8", {"\xE4\xB8\xAD\xE6\x96\x87"}, TextCharset::kUtf8},
    {"four_bytes_split_across_receives",
     {"ab\xF0\x9F",
      "\x98\x80"
      "cd"},
     TextCharset::kUtf8},
    {"gbk_bytes", {"\xD6\xD0\xCE\xC4"}, TextCharset::kGb18030},
    {"invalid_late", {"all ascii", "then \xFF"}, TextCharset::kGb18030},
    {"utf8_bom", {"\xEF\xBB\xBF\xFF"}, TextCharset::kUtf8},
    {"utf8_bom_split", {"\xEF", "\xBB", "\xBFx"}, TextCharset::kUtf8},
    {"gb18030_bom", {"\x84\x31\x95\x33\xD6\xD0"}, TextCharset::kGb18030},
    {"gb18030_bom_then_valid_utf8",
     {"\x84\x31\x95\x33"
      "abc"},
     TextCharset::kGb18030},
    {"almost_a_bom",
     {"\xEF\xBB"
      "a"},
     TextCharset::kGb18030},
    {"cut_at_the_end_is_still_utf8", {"abc\xE4\xB8"}, TextCharset::kUtf8},
};

class FactsTable : public ::testing::TestWithParam<FactsCase> {};

TEST_P(FactsTable, ChoosesTheCharacterSetAsBytesArrive) {
    const FactsCase& c = GetParam();
    TextFacts facts;
    for (const std::string& bytes : c.receives) {
        facts.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    EXPECT_EQ(AutoEncoding(facts), c.chosen);
    EXPECT_EQ(ResolveCharset(TextCharset::kLatin1, facts), TextCharset::kLatin1);
}

INSTANTIATE_TEST_SUITE_P(Auto, FactsTable, ::testing::ValuesIn(kFactsCases),
                         [](const auto& param) { return std::string(param.param.name); });

// Every row of `bytes` from the held begin on, checked against the rules of rows.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Rows(const std::string& bytes,
                                                          TextCharset charset,
                                                          std::uint64_t base = 0) {
    const ByteWindow window{reinterpret_cast<const std::uint8_t*>(bytes.data()), base,
                            base + bytes.size(), base, base + bytes.size()};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    std::uint64_t start = base;
    while (start < window.heldEnd) {
        const std::uint64_t end = RowEnd(window, start, charset);
        EXPECT_GT(end, start);
        if (end <= start) {
            break;
        }
        for (std::uint64_t p = start; p < end; ++p) {
            EXPECT_EQ(RowStart(window, p, charset), start) << p;
        }
        rows.emplace_back(start, end);
        start = end;
    }
    return rows;
}

TEST(TextRows, LinesBreakAfterEachLf) {
    const auto rows = Rows("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", TextCharset::kUtf8);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::make_pair(std::uint64_t{0}, std::uint64_t{16}));
    EXPECT_EQ(rows[2], std::make_pair(std::uint64_t{25}, std::uint64_t{27}));
    EXPECT_EQ(rows[3].second, 31u);
}

struct LongLineCase {
    const char* name;
    std::string unit;  // repeated to make the line
    TextCharset charset;
    std::uint64_t base;  // where the bytes begin in the reply
    bool single = true;  // the unit is one character
};

const LongLineCase kLongLineCases[] = {
    {"ascii", "x", TextCharset::kUtf8, 0},
    {"utf8_four_bytes", "\xF0\x9F\x98\x80", TextCharset::kUtf8, 1},
    {"utf8_three_bytes", "\xE4\xB8\xAD", TextCharset::kUtf8, 7},
    {"gb18030_two_bytes", "\xD6\xD0", TextCharset::kGb18030, 1},
    {"gb18030_words", "\xD6\xD0\xCE\xC4 ab\xD6\xD0", TextCharset::kGb18030, 1, false},
    {"gb18030_four_bytes", "\x95\x32\x82\x36", TextCharset::kGb18030, 3},
    {"gb18030_mixed",
     "\xD6\xD0\x95\x32\x82\x36"
     "7 ",
     TextCharset::kGb18030, 3, false},
    {"latin1", "\xE9", TextCharset::kLatin1, 5},
};

class LongLineTable : public ::testing::TestWithParam<LongLineCase> {};

// A line of 100 000 bytes without LF (of Chinese characters alone in GB18030, up to its sync
// span) comes in rows of kWrapBytes to twice as many, each
// beginning on a character, so that no character is cut.
TEST_P(LongLineTable, WrapsOnCharacters) {
    const LongLineCase& c = GetParam();
    std::string line;
    const std::size_t length =
        c.charset == TextCharset::kGb18030 && c.unit.size() <= 4 ? kGbSyncBytes - 8 : 100000;
    while (line.size() < length) {
        line += c.unit;
    }
    const auto rows = Rows(line, c.charset, c.base);
    ASSERT_GT(rows.size(), length / (2 * kWrapBytes + 4));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [begin, end] = rows[i];
        if (i > 0 && i + 1 < rows.size()) {
            EXPECT_GE(end - begin + 4, kWrapBytes);
        }
        EXPECT_LE(end - begin, 2 * kWrapBytes + 4);
        if (c.single) {
            EXPECT_EQ((begin - c.base) % c.unit.size(), 0u) << "row " << i << " cuts a character";
        }
        const std::u16string shown = Decode(line.substr(begin - c.base, end - begin), c.charset);
        EXPECT_EQ(shown.find(u'\uFFFD'), std::u16string::npos) << "row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, LongLineTable, ::testing::ValuesIn(kLongLineCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TextRows, ShortLinesNeverWrapAndAFinalLfEndsTheLastRow) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += std::string(static_cast<std::size_t>(i % 200), 'a') + "\r\n";
    }
    const auto rows = Rows(text, TextCharset::kUtf8);
    EXPECT_EQ(rows.size(), 2000u);
    const ByteWindow window{reinterpret_cast<const std::uint8_t*>(text.data()), 0, text.size(), 0,
                            text.size()};
    EXPECT_EQ(RowStart(window, text.size(), TextCharset::kUtf8), text.size());
}

// A character split across two receives is held whole, and its row shows it whole.
TEST(ResponseTextBytes, ACharacterSplitAcrossReceivesIsDecodedWhole) {
    ResponseText text;
    const std::string first = "ab\xF0\x9F";
    const std::string second =
        "\x98\x80"
        "cd\n";
    text.AppendChunk(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
    text.AppendChunk(reinterpret_cast<const std::uint8_t*>(second.data()), second.size());
    const auto held = text.HeldBytesNow();
    ASSERT_EQ(held.begin, 0u);
    ASSERT_EQ(held.end, 9u);
    std::string bytes(9, '\0');
    ASSERT_TRUE(text.CopyBytes(0, 9, reinterpret_cast<std::uint8_t*>(bytes.data())));
    EXPECT_EQ(bytes, first + second);
    EXPECT_EQ(AutoEncoding(text.Facts()), TextCharset::kUtf8);
    EXPECT_EQ(Decode(bytes, TextCharset::kUtf8), u"ab\U0001F600cd");
    // Not beyond what is held.
    EXPECT_FALSE(text.CopyBytes(0, 10, reinterpret_cast<std::uint8_t*>(bytes.data())));
}

// The dump's characters and the bytes they show: each chunk's rows begin on a row of the dump,
// and the zeros past a chunk's end show no byte of their own.
TEST(ResponseTextBytes, CharactersAndBytesMapBothWays) {
    ResponseText text;
    const std::string a(20, 'a');  // two rows: 16 bytes, then 4
    const std::string b(3, 'b');   // one row
    text.AppendChunk(reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    text.AppendChunk(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
    constexpr std::uint64_t kRow = kHexDumpRowLength;
    struct Case {
        std::uint64_t character;
        std::uint64_t byte;
    };
    const Case cases[] = {
        {0, 0},
        {1, 0},
        {3, 1},
        {47, 15},
        {48, 0},
        {63, 15},
        {64, 16},
        {65, 16},
        {kRow, 16},
        {kRow + 3 * 3, 19},
        {kRow + 30, 20},
        {2 * kRow, 20},
        {2 * kRow + 6, 22},
        {3 * kRow, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ByteAtChar(text, c.character), c.byte) << c.character;
    }
    EXPECT_EQ(CharAtByte(text, 0), 0u);
    EXPECT_EQ(CharAtByte(text, 15), 45u);
    EXPECT_EQ(CharAtByte(text, 17), kRow + 3);
    EXPECT_EQ(CharAtByte(text, 20), 2 * kRow);
    EXPECT_EQ(CharAtByte(text, 22), 2 * kRow + 6);
    EXPECT_EQ(CharAtByte(text, 23), 3 * kRow);
}

TEST(ResponseTextBytes, DroppedBytesAreNoLongerHeld) {
    ResponseText text(64);  // rows
    const std::string chunk(1024, 'q');
    for (int i = 0; i < 4; ++i) {
        text.AppendChunk(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    }
    const auto held = text.HeldBytesNow();
    EXPECT_GT(held.begin, 0u);
    EXPECT_EQ(held.end, 4096u);
    std::uint8_t byte = 0;
    EXPECT_FALSE(text.CopyBytes(held.begin - 1, held.begin, &byte));
    EXPECT_TRUE(text.CopyBytes(held.begin, held.begin + 1, &byte));
    EXPECT_EQ(ByteAtChar(text, text.Dropped()), held.begin);
    EXPECT_EQ(CharAtByte(text, held.begin), text.Dropped());
}

struct EncodeCase {
    const char* name;
    std::u16string text;
    TextCharset charset;
    bool encodable;
    std::string bytes;
};

const EncodeCase kEncodeCases[] = {
    {"utf8", u"中a", TextCharset::kUtf8, true,
     "\xE4\xB8\xAD"
     "a"},
    {"utf8_four_bytes", u"\U0001F600", TextCharset::kUtf8, true, "\xF0\x9F\x98\x80"},
    {"utf8_lone_surrogate", std::u16string(1, char16_t{0xD800}), TextCharset::kUtf8, false, ""},
    {"gb18030", u"中文", TextCharset::kGb18030, true, "\xD6\xD0\xCE\xC4"},
    {"gb18030_supplementary", u"\U00020000", TextCharset::kGb18030, true, "\x95\x32\x82\x36"},
    {"latin1", u"café", TextCharset::kLatin1, true, "caf\xE9"},
    {"latin1_cannot_write_chinese", u"中", TextCharset::kLatin1, false, ""},
    {"utf8_control_pictures", u"\u2400a\u2409\u240D\u2421", TextCharset::kUtf8, true,
     std::string("\0a\t\r\x7F", 5)},
    {"gb18030_control_pictures", u"\u2400\u4E2D\u241B", TextCharset::kGb18030, true,
     std::string("\0\xD6\xD0\x1B", 4)},
    {"latin1_control_pictures", u"\u2409\u00E9", TextCharset::kLatin1, true, "\t\xE9"},
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, WritesTheTextToFindInTheShownSet) {
    const EncodeCase& c = GetParam();
    const auto bytes = EncodeForSearch(c.text, c.charset);
    ASSERT_EQ(bytes.has_value(), c.encodable);
    if (c.encodable) {
        EXPECT_EQ(*bytes, c.bytes);
        EXPECT_EQ(Decode(*bytes, c.charset), c.text);
    }
}

INSTANTIATE_TEST_SUITE_P(Charsets, EncodeTable, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ParseHexPairs, ReadsPairsAndRefusesTheRest) {
    EXPECT_EQ(ParseHexPairs("0d 0a 0d 0a"), std::string("\r\n\r\n"));
    EXPECT_EQ(ParseHexPairs("0D0A ff"), std::string("\r\n\xFF"));
    EXPECT_EQ(ParseHexPairs("  00 "), std::string(1, '\0'));
    EXPECT_FALSE(ParseHexPairs(""));
    EXPECT_FALSE(ParseHexPairs("   "));
    EXPECT_FALSE(ParseHexPairs("0d 0"));
    EXPECT_FALSE(ParseHexPairs("0 d"));
    EXPECT_FALSE(ParseHexPairs("zz"));
    EXPECT_FALSE(ParseHexPairs("0x0d"));
}

// A reply of three slices with the needle across a slice's edge, once near the start and once
// near the end; found forward and backward within bounds, and nowhere once cancelled.
TEST(FindInResponse, FindsAcrossSlicesBothWays) {
    ResponseText text;
    std::string bytes(3 * kSearchSliceBytes, '.');
    const std::string needle = "\r\n\r\n";
    const std::uint64_t first = kSearchSliceBytes - 2;
    const std::uint64_t last = 2 * kSearchSliceBytes - 1;
    bytes.replace(first, needle.size(), needle);
    bytes.replace(last, needle.size(), needle);
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        text.AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), 1024);
    }
    const std::atomic<bool> go{false};
    const std::uint64_t end = bytes.size();
    EXPECT_EQ(FindInResponse(text, needle, 0, end, true, go), first);
    EXPECT_EQ(FindInResponse(text, needle, first + 1, end, true, go), last);
    EXPECT_EQ(FindInResponse(text, needle, last + 1, end, true, go), std::nullopt);
    EXPECT_EQ(FindInResponse(text, needle, 0, end, false, go), last);
    EXPECT_EQ(FindInResponse(text, needle, 0, last + 3, false, go), first);
    EXPECT_EQ(FindInResponse(text, needle, 0, last + 4, false, go), last);
    EXPECT_EQ(FindInResponse(text, "absent", 0, end, true, go), std::nullopt);
    const std::atomic<bool> cancelled{true};
    EXPECT_EQ(FindInResponse(text, needle, 0, end, true, cancelled), std::nullopt);
}

TEST(FindInResponse, PassesOverDroppedBytes) {
    ResponseText text(64);
    std::string bytes(8192, '.');
    bytes.replace(100, 3, "abc");
    bytes.replace(8000, 3, "abc");
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        text.AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), 1024);
    }
    ASSERT_GT(text.HeldBytesNow().begin, 103u);
    const std::atomic<bool> go{false};
    EXPECT_EQ(FindInResponse(text, "abc", 0, bytes.size(), true, go), 8000u);
}

std::unique_ptr<ResponseText> TextOfBytes(const std::string& bytes) {
    auto text = std::make_unique<ResponseText>();
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data() + at),
                          std::min<std::size_t>(1024, bytes.size() - at));
    }
    return text;
}

// A text typed in the text mode is found only where it stands as whole characters of the set
// shown: never from a character's second byte, nor ending inside one.
struct WholeCharacterCase {
    const char* name;
    std::string bytes;
    std::u16string typed;
    TextCharset charset;
    std::optional<std::uint64_t> first;  // forward from the start
    std::optional<std::uint64_t> last;   // backward from the end
};

const WholeCharacterCase kWholeCharacterCases[] = {
    {"gb_inside_two_characters", "\xD6\xD0\xB9\xFA", u"\u6CC4", TextCharset::kGb18030, std::nullopt,
     std::nullopt},
    {"gb_inside_then_whole", "\xD6\xD0\xB9\xFA \xD0\xB9 \xD6\xD0\xB9\xFA", u"\u6CC4",
     TextCharset::kGb18030, 5, 5},
    {"gb_trail_byte_is_a_backslash", "\x81\x5C", u"\\", TextCharset::kGb18030, std::nullopt,
     std::nullopt},
    {"gb_backslash_after_a_trail", "\x81\x5C\\\x81\x5C", u"\\", TextCharset::kGb18030, 2, 2},
    {"gb_digit_inside_a_four_byte_character", "\x81\x30\x81\x30 0", u"0", TextCharset::kGb18030, 5,
     5},
    {"gb_long_run_of_lead_bytes", std::string(3000, '\xB0') + "\xA1\xB0\xA1", u"\u554A",
     TextCharset::kGb18030, std::nullopt, std::nullopt},
    {"gb_control_picture", std::string("\xD6\xD0\0\xD6\xD0", 5), u"\u2400\u4E2D",
     TextCharset::kGb18030, 2, 2},
    {"utf8_after_a_cut_character", "\xE4\xB8 \xE4\xB8\xAD", u"\u4E2D", TextCharset::kUtf8, 3, 3},
    {"utf8_after_a_stray_lead", "\xE4\xE4\xB8\xAD\xE4\xB8\xAD", u"\u4E2D", TextCharset::kUtf8, 1,
     4},
    {"utf8_control_pictures", std::string("a\tb\0c\x7F", 6), u"\u2409b\u2400c\u2421",
     TextCharset::kUtf8, 1, 1},
    {"latin1_every_byte", "\xD6\xD0\xB9\xFA", u"\u00D0\u00B9", TextCharset::kLatin1, 1, 1},
};

class WholeCharacterTable : public ::testing::TestWithParam<WholeCharacterCase> {};

TEST_P(WholeCharacterTable, MatchesBeginAndEndOnCharacters) {
    const WholeCharacterCase& c = GetParam();
    const auto held = TextOfBytes(c.bytes);
    const ResponseText& text = *held;
    const auto needle = EncodeForSearch(c.typed, c.charset);
    ASSERT_TRUE(needle.has_value());
    const std::atomic<bool> go{false};
    EXPECT_EQ(FindInResponse(text, *needle, 0, c.bytes.size(), true, go, c.charset), c.first);
    EXPECT_EQ(FindInResponse(text, *needle, 0, c.bytes.size(), false, go, c.charset), c.last);
}

INSTANTIATE_TEST_SUITE_P(Charsets, WholeCharacterTable, ::testing::ValuesIn(kWholeCharacterCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The bytes before a slice tell where its characters begin: a match whose character began in
// the slice before is passed over, both ways.
TEST(FindInResponse, CharactersBeganInThePreviousSlice) {
    const std::string inside = "\xD6\xD0\xB9\xFA";  // "中国": D0 B9 ("泄") inside
    const std::string whole = "\xD0\xB9";
    std::string bytes(3 * kSearchSliceBytes, '.');
    const std::uint64_t early = 100;
    const std::uint64_t late = bytes.size() - 10;
    bytes.replace(early, whole.size(), whole);
    bytes.replace(late, whole.size(), whole);
    // Forward from early + 1 a slice begins at early + 1 + kSearchSliceBytes; backward to
    // late - 1, one begins kSearchSliceBytes + 1 bytes before that.
    const std::uint64_t forwardEdge = early + 1 + kSearchSliceBytes;
    const std::uint64_t backwardEdge = late - 1 - (kSearchSliceBytes + 1);
    bytes.replace(forwardEdge - 1, inside.size(), inside);
    bytes.replace(backwardEdge - 1, inside.size(), inside);
    const auto held = TextOfBytes(bytes);
    const ResponseText& text = *held;
    const std::atomic<bool> go{false};
    EXPECT_EQ(FindInResponse(text, whole, early + 1, bytes.size(), true, go, TextCharset::kGb18030),
              late);
    EXPECT_EQ(FindInResponse(text, whole, 0, late - 1, false, go, TextCharset::kGb18030), early);
    // Read as bytes, the same places match.
    EXPECT_EQ(FindInResponse(text, whole, early + 1, bytes.size(), true, go), forwardEdge);
    EXPECT_EQ(FindInResponse(text, whole, 0, late - 1, false, go), backwardEdge);
}

// Whether a match ends on a character is told by the bytes after the range searched: a match
// that ends where the range does, inside a character, is no match.
TEST(FindInResponse, AMatchEndingWithTheRangeEndsOnACharacter) {
    const auto held = TextOfBytes("a\xE4\xB8\xAD a\xE4");
    const ResponseText& text = *held;
    const std::atomic<bool> go{false};
    for (const bool forward : {true, false}) {
        EXPECT_EQ(FindInResponse(text, "a\xE4", 0, 2, forward, go, TextCharset::kUtf8),
                  std::nullopt);
        EXPECT_EQ(FindInResponse(text, "a\xE4", 0, 7, forward, go, TextCharset::kUtf8), 5u);
        EXPECT_EQ(FindInResponse(text, "a\xE4", 0, 2, forward, go), 0u);
    }
}

// A text as long as a pasted mebibyte is found whole, across slices, and not where only its
// beginning stands.
TEST(FindInResponse, FindsAMebibyteNeedleWhole) {
    std::string needle;
    for (std::uint32_t i = 0; needle.size() < (std::size_t{1} << 20); ++i) {
        needle += "word" + std::to_string(i * 2654435761u) + ' ';
    }
    const std::string bytes = needle.substr(0, 40000) + "\r\n" + needle + "\r\n";
    const auto held = TextOfBytes(bytes);
    const ResponseText& text = *held;
    const std::atomic<bool> go{false};
    EXPECT_EQ(FindInResponse(text, needle, 0, bytes.size(), true, go, TextCharset::kUtf8), 40002u);
    EXPECT_EQ(FindInResponse(text, needle, 0, bytes.size(), false, go, TextCharset::kUtf8), 40002u);
}

}  // namespace
}  // namespace korvanel::test

// SPDX-License-Identifier: MIT
// Fuzzes the reading of received bytes as text (TextFacts, DecodeRow, RowStart, RowEnd,
// EncodeForSearch, ParseHexPairs) and the search among a response text's bytes
// (FindInResponse).
//
// Input: one byte of settings, then the received bytes. The settings' low two bits choose the
// character set (UTF-8, GB18030, Latin-1; 3 is UTF-8 too), the next bits how many bytes of the
// reply went before the ones held (0..63, so that the wrap points fall anywhere).
//
// Oracles: the automatic choice is the same however the bytes are split into receives; each
// row's characters cover its shown bytes in order and show no control, no C1 control and no
// lone surrogate; a row with no replacement character and no control picture is its bytes again
// when written back in its set (UTF-8 and Latin-1 by rule, GB18030 by the system's converter);
// the rows tile the bytes, each position's row start agrees with the walk, a row without LF is
// kWrapBytes to twice as long, and every row found through a window of the documented reach is
// the row found with all the bytes at hand; hex pairs read back; the search finds what a plain
// scan finds, forward and backward, and, told the character set, what a scan finds among the
// matches that begin and end where the bytes decoded as one row begin characters.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "ResponseText.h"
#include "TextDecoder.h"
#include "TextSearch.h"

namespace {

using korvanel::ByteWindow;
using korvanel::DecodedRow;
using korvanel::TextCharset;
// Aborts, naming the broken rule, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* rule) {
    korvanel::fuzz::Fail(__FILE__, __LINE__, rule, "%s", "see the rule above");
}

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool HasLoneSurrogate(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                return true;
            }
            ++i;
        } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

void CheckRow(const std::uint8_t* bytes, std::size_t length, TextCharset charset) {
    DecodedRow row;
    korvanel::DecodeRow(bytes, length, 7, charset, row);
    if (row.begin != 7 || row.end != 7 + length || row.starts.size() != row.text.size() + 1) {
        Fail("text_fuzz: the row's bounds or starts are wrong");
    }
    std::size_t shown = length;
    if (shown > 0 && bytes[shown - 1] == '\n') {
        --shown;
        if (shown > 0 && bytes[shown - 1] == '\r') {
            --shown;
        }
    }
    if (row.starts.back() != shown || (!row.text.empty() && row.starts.front() != 0) ||
        (row.text.empty() && shown != 0)) {
        Fail("text_fuzz: the characters do not cover the shown bytes");
    }
    bool plain = true;
    for (std::size_t i = 0; i < row.text.size(); ++i) {
        if (row.starts[i] > row.starts[i + 1]) {
            Fail("text_fuzz: the starts go back");
        }
        if (IsControl(row.text[i])) {
            Fail("text_fuzz: a control character is shown as itself");
        }
        if (row.text[i] == 0xFFFD || (row.text[i] >= 0x2400 && row.text[i] <= 0x2421)) {
            plain = false;
        }
    }
    if (HasLoneSurrogate(row.text)) {
        Fail("text_fuzz: a lone surrogate is shown");
    }
    if (!plain) {
        return;
    }
    const auto back = korvanel::EncodeForSearch(row.text, charset);
    const std::string_view original(reinterpret_cast<const char*>(bytes), shown);
    if (!back) {
        Fail("text_fuzz: a decoded row cannot be written back");
    }
    // The system's GB18030 may write a few characters in another of their forms.
    if (*back != original && charset != TextCharset::kGb18030) {
        Fail("text_fuzz: a decoded row is not its bytes again");
    }
}

void CheckFacts(const std::uint8_t* bytes, std::size_t length) {
    korvanel::TextFacts whole;
    whole.Feed(bytes, length);
    korvanel::TextFacts split;
    std::size_t at = 0;
    std::size_t step = 1;
    while (at < length) {
        const std::size_t n = std::min(step, length - at);
        split.Feed(bytes + at, n);
        at += n;
        step = step % 7 + 1;
    }
    if (korvanel::AutoEncoding(whole) != korvanel::AutoEncoding(split) ||
        whole.ValidUtf8() != split.ValidUtf8()) {
        Fail("text_fuzz: the choice depends on how the bytes were received");
    }
}

// The rows of the bytes held at `base`, and the same rows found through narrow windows.
void CheckRows(const std::uint8_t* bytes, std::size_t length, std::uint64_t base,
               TextCharset charset) {
    const ByteWindow all{bytes, base, base + length, base, base + length};
    const auto narrow = [&](std::uint64_t from, std::uint64_t to) {
        from = std::max(from, all.begin);
        to = std::min(to, all.end);
        return ByteWindow{bytes + (from - base), from, to, all.heldBegin, all.heldEnd};
    };
    std::uint64_t start = base;
    while (start < all.heldEnd) {
        const std::uint64_t end = korvanel::RowEnd(all, start, charset);
        if (end <= start || end > all.heldEnd) {
            Fail("text_fuzz: a row ends where it cannot");
        }
        const std::uint64_t lookBehind =
            start > korvanel::kRowLookBehind ? start - korvanel::kRowLookBehind : 0;
        if (korvanel::RowEnd(narrow(lookBehind, start + korvanel::kRowLookAhead), start, charset) !=
            end) {
            Fail("text_fuzz: a row ends elsewhere in a window of the documented reach");
        }
        const bool hasLf = std::memchr(bytes + (start - base), '\n', end - start) != nullptr;
        if (!hasLf && end < all.heldEnd && start != base &&
            end - start + 4 < korvanel::kWrapBytes) {
            Fail("text_fuzz: a row without LF is too short");
        }
        if (end - start > 2 * korvanel::kWrapBytes + 4) {
            Fail("text_fuzz: a row is too long");
        }
        // Every position of a short input; of a long one, those near the row's ends and every
        // seventh, so that an input stays quick.
        for (std::uint64_t p = start; p < end; ++p) {
            if (length > 1024 && p - start > 4 && end - p > 4 && (p - start) % 7 != 0) {
                continue;
            }
            if (korvanel::RowStart(all, p, charset) != start) {
                Fail("text_fuzz: a position's row start is not its row's");
            }
            const std::uint64_t from =
                p > korvanel::kRowLookBehind ? p - korvanel::kRowLookBehind : 0;
            if (korvanel::RowStart(narrow(from, p + 8), p, charset) != start) {
                Fail("text_fuzz: a row start differs in a window of the documented reach");
            }
        }
        CheckRow(bytes + (start - base), static_cast<std::size_t>(end - start), charset);
        start = end;
    }
    const std::uint64_t last = korvanel::RowStart(all, all.heldEnd, charset);
    if (last > all.heldEnd || (last == all.heldEnd && length > 0 && bytes[length - 1] != '\n')) {
        Fail("text_fuzz: the last row starts where it cannot");
    }
}

void CheckHexPairs(const std::uint8_t* bytes, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string typed;
    for (std::size_t i = 0; i < length; ++i) {
        typed += kDigits[bytes[i] >> 4];
        typed += kDigits[bytes[i] & 15];
        if (i % 3 == 0) {
            typed += ' ';
        }
    }
    const auto read = korvanel::ParseHexPairs(typed);
    if (length == 0
            ? read.has_value()
            : (!read || *read != std::string_view(reinterpret_cast<const char*>(bytes), length))) {
        Fail("text_fuzz: hex pairs do not read back");
    }
    // The text itself, as a person might type anything.
    static_cast<void>(
        korvanel::ParseHexPairs(std::string_view(reinterpret_cast<const char*>(bytes), length)));
}

void CheckSearch(const std::uint8_t* bytes, std::size_t length, TextCharset charset) {
    if (length < 2) {
        return;
    }
    const std::size_t n = 1 + bytes[0] % 4;
    if (length < 1 + n) {
        return;
    }
    const std::string needle(reinterpret_cast<const char*>(bytes + 1), n);
    const std::string_view hay(reinterpret_cast<const char*>(bytes), length);
    korvanel::ResponseText text;
    for (std::size_t at = 0; at < length; at += 100) {
        text.AppendChunk(bytes + at, std::min<std::size_t>(100, length - at));
    }
    const std::atomic<bool> go{false};
    const std::uint64_t lo = bytes[0] % 5;
    const std::uint64_t hi = length - std::min<std::size_t>(length, bytes[length - 1] % 5);
    if (lo > hi) {
        return;
    }
    const std::string_view range = hay.substr(lo, hi - lo);
    const std::size_t first = range.find(needle);
    const std::size_t last = range.rfind(needle);
    const auto forward = korvanel::FindInResponse(text, needle, lo, hi, true, go);
    const auto backward = korvanel::FindInResponse(text, needle, lo, hi, false, go);
    if ((first == std::string_view::npos) != !forward || (forward && *forward != lo + first) ||
        (last == std::string_view::npos) != !backward || (backward && *backward != lo + last)) {
        Fail("text_fuzz: the search does not find what a scan finds");
    }
    if (length > korvanel::kGbSyncBytes) {
        return;  // past it GB18030 may count characters from elsewhere, as documented
    }
    DecodedRow whole;
    korvanel::DecodeRow(bytes, length, 0, charset, whole);
    std::vector<bool> starts(length + 1, false);
    for (const std::uint32_t start : whole.starts) {
        starts[start] = true;
    }
    // A line break at the end is not decoded: its bytes begin characters of their own.
    for (std::size_t at = whole.starts.back(); at <= length; ++at) {
        starts[at] = true;
    }
    std::size_t firstWhole = std::string_view::npos;
    std::size_t lastWhole = std::string_view::npos;
    for (std::size_t at = range.find(needle); at != std::string_view::npos;
         at = range.find(needle, at + 1)) {
        if (starts[lo + at] && starts[lo + at + n]) {
            firstWhole = std::min(firstWhole, at);
            lastWhole = at;
        }
    }
    const auto forwardWhole = korvanel::FindInResponse(text, needle, lo, hi, true, go, charset);
    const auto backwardWhole = korvanel::FindInResponse(text, needle, lo, hi, false, go, charset);
    if ((firstWhole == std::string_view::npos) != !forwardWhole ||
        (forwardWhole && *forwardWhole != lo + firstWhole) ||
        (lastWhole == std::string_view::npos) != !backwardWhole ||
        (backwardWhole && *backwardWhole != lo + lastWhole)) {
        Fail("text_fuzz: the search of whole characters does not find what a scan finds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t settings = data[0];
    const TextCharset charsets[] = {TextCharset::kUtf8, TextCharset::kGb18030, TextCharset::kLatin1,
                                    TextCharset::kUtf8};
    const TextCharset charset = charsets[settings & 3];
    const std::uint64_t base = settings >> 2;
    const std::uint8_t* bytes = data + 1;
    // Longer inputs find nothing new and make the quadratic checks slow.
    const std::size_t length = std::min<std::size_t>(size - 1, 8192);
    CheckFacts(bytes, length);
    CheckRows(bytes, length, base, charset);
    CheckHexPairs(bytes, std::min<std::size_t>(length, 64));
    CheckSearch(bytes, length, charset);
    return 0;
}

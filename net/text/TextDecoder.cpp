// SPDX-License-Identifier: MIT
#include "TextDecoder.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "Unicode.h"

namespace korvanel {

namespace {

// Turns received bytes into rows of UTF-16 text and finds where rows and characters begin, for
// Latin-1, UTF-8 and GB18030. TextFacts is fed the bytes in order, chunk by chunk, and
// ResolveCharset turns what it learned into a charset when the choice is automatic. RowStart and
// RowEnd then cut a ByteWindow into rows at line feeds and at wrap points moved on to a character
// boundary, and DecodeRow writes one such row's text with the byte offset of each UTF-16 unit.
// CharacterStarts tells whether a byte offset begins a character, and EncodeForSearch and
// ParseHexPairs go the other way, from typed text to bytes.
constexpr char16_t kReplacement = 0xFFFD;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kCr = 0x0D;

// The second byte's bounds after a UTF-8 lead byte, and how many bytes follow it; 0 for a
// byte that leads nothing.
struct Utf8Lead {
    int needed;
    std::uint8_t lower;
    std::uint8_t upper;
};

// The narrowed second-byte bounds keep out what UTF-8 forbids: overlong forms (C0, C1, E0 80..9F,
// F0 80..8F), surrogates (ED A0..BF) and code points past U+10FFFF (F4 90 and up). The decoder,
// the validity check and CharacterStarts share this table, so they agree on what a character is.
Utf8Lead LeadOf(std::uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) {
        return {1, 0x80, 0xBF};
    }
    if (b == 0xE0) {
        return {2, 0xA0, 0xBF};
    }
    if (b == 0xED) {
        return {2, 0x80, 0x9F};
    }
    if (b >= 0xE1 && b <= 0xEF) {
        return {2, 0x80, 0xBF};
    }
    if (b == 0xF0) {
        return {3, 0x90, 0xBF};
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return {3, 0x80, 0xBF};
    }
    if (b == 0xF4) {
        return {3, 0x80, 0x8F};
    }
    return {0, 0, 0};
}

// Keeps `row.starts` in step with `row.text`, one entry for each UTF-16 unit. Control characters
// become visible pictures, so a tab (09) shows as U+2409; PictureByte undoes this mapping for
// searches, so the two must change together.
void Append(DecodedRow& row, char32_t cp, std::uint32_t start) {
    if (cp < 0x20) {
        cp = 0x2400 + cp;
    } else if (cp == 0x7F) {
        cp = 0x2421;
    } else if (cp >= 0x80 && cp <= 0x9F) {
        cp = kReplacement;
    }
    row.starts.push_back(start);
    if (cp >= 0x10000) {
        row.starts.push_back(start);  // both halves of a surrogate pair name the first byte
    }
    AppendUtf16(row.text, cp);
}

void DecodeUtf8(const std::uint8_t* d, std::size_t n, DecodedRow& row) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = d[i];
        if (b < 0x80) {
            Append(row, b, static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        const Utf8Lead lead = LeadOf(b);
        if (lead.needed == 0) {
            Append(row, kReplacement, static_cast<std::uint32_t>(i));
            ++i;
            continue;
        }
        // The longest valid beginning of a character is replaced by one U+FFFD.
        char32_t cp = b & (0x3F >> lead.needed);
        std::size_t j = i + 1;
        int got = 0;
        std::uint8_t lower = lead.lower;
        std::uint8_t upper = lead.upper;
        // The bounds from LeadOf hold for the second byte alone; after it the full range 80..BF
        // applies. E2 82 AC gives 2, then 0x82, then U+20AC. E2 82 41 stops at 41, so its first
        // two bytes become one U+FFFD and 41 is decoded afresh.
        while (got < lead.needed && j < n && d[j] >= lower && d[j] <= upper) {
            cp = (cp << 6) | (d[j] & 0x3F);
            ++j;
            ++got;
            lower = 0x80;
            upper = 0xBF;
        }
        Append(row, got == lead.needed ? cp : kReplacement, static_cast<std::uint32_t>(i));
        // `j` is at least i + 1, so a lead byte with nothing valid after it still moves the loop
        // on.
        i = j;
    }
}

void DecodeLatin1(const std::uint8_t* d, std::size_t n, DecodedRow& row) {
    for (std::size_t i = 0; i < n; ++i) {
        Append(row, d[i], static_cast<std::uint32_t>(i));
    }
}

// GB18030: one byte below 80; two bytes, 81..FE then 40..7E or 80..FE; four bytes, 81..FE,
// 30..39, 81..FE, 30..39. The two-byte characters and the four-byte ones of the Basic
// Multilingual Plane come from tables that the system's converter fills once; the four-byte
// ones from 90 30 81 30 on are the supplementary planes in order.
constexpr std::size_t kTrailCount = 0xFE - 0x40 + 1;
// 126 lead bytes (81..FE) times 191 trail values (40..FE). The slot for trail 7F, which is no
// valid trail, is kept so that the index stays plain arithmetic.
constexpr std::size_t kTwoByteCount = 126 * kTrailCount;
constexpr std::size_t kFourByteBmpCount = 39420;
// The linear index of 90 30 81 30: (0x90 - 0x81) * 10 * 126 * 10 = 15 * 12600 = 189000.
constexpr std::uint32_t kFourByteSupplementaryFirst = 189000;

struct Gb18030Tables {
    std::array<char16_t, kTwoByteCount> two{};
    std::array<char16_t, kFourByteBmpCount> four{};
};

// Converts one character of at most four bytes, the size of `in`. Anything but exactly one UTF-16
// unit of output, a surrogate pair included, gives U+FFFD, since a table slot holds a single unit.
char16_t ConvertOne(iconv_t cd, const std::uint8_t* bytes, std::size_t length) {
    char in[4];
    std::memcpy(in, bytes, length);
    char out[8];
    char* inPtr = in;
    std::size_t inLeft = length;
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    // Puts the converter back in its initial state, so a sequence that failed before can't affect
    // this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0 || sizeof out - outLeft != 2) {
        return kReplacement;
    }
    // The output is UTF-16LE, low byte first: 2D 4E gives 0x4E2D. The casts to unsigned keep a
    // byte of 80 or more from being sign-extended into the other half.
    return static_cast<char16_t>(static_cast<std::uint8_t>(out[0]) |
                                 (static_cast<std::uint8_t>(out[1]) << 8));
}

// Built on the first call, and just once even when several threads call together, as C++
// guarantees for a local static. The tables take about 124 KiB, so they live on the heap.
const Gb18030Tables& Tables() {
    static const std::unique_ptr<Gb18030Tables> tables = [] {
        auto t = std::make_unique<Gb18030Tables>();
        t->two.fill(kReplacement);
        t->four.fill(kReplacement);
        const iconv_t cd = iconv_open("UTF-16LE", "GB18030");
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            // Without a GB18030 converter the tables stay full of U+FFFD for the rest of the run;
            // ASCII and the supplementary planes are still decoded, as they don't use the tables.
            return t;
        }
        for (std::size_t i = 0; i < kTwoByteCount; ++i) {
            // The inverse of the index that DecodeGb18030 computes: i = 191 gives 82 40, the first
            // slot of the second lead byte.
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(0x81 + i / kTrailCount),
                                           static_cast<std::uint8_t>(0x40 + i % kTrailCount)};
            if (bytes[1] != 0x7F) {
                t->two[i] = ConvertOne(cd, bytes, 2);
            }
        }
        for (std::size_t i = 0; i < kFourByteBmpCount; ++i) {
            // The digits of `i` in mixed radix, 10 * 126 * 10 = 12600 sequences to a first byte: i
            // = 1260 gives 81 31 81 30. The last index, 39419, gives 84 31 A4 39.
            const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(0x81 + i / 12600),
                                           static_cast<std::uint8_t>(0x30 + i / 1260 % 10),
                                           static_cast<std::uint8_t>(0x81 + i / 10 % 126),
                                           static_cast<std::uint8_t>(0x30 + i % 10)};
            t->four[i] = ConvertOne(cd, bytes, 4);
        }
        iconv_close(cd);
        return t;
    }();
    return *tables;
}

bool IsGbLead(std::uint8_t b) {
    return b >= 0x81 && b <= 0xFE;
}
bool IsGbTrail(std::uint8_t b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
bool IsDigit(std::uint8_t b) {
    return b >= 0x30 && b <= 0x39;
}

// The length of the GB18030 character at d[0] with `n` bytes available: 1, 2 or 4.
std::size_t GbLength(const std::uint8_t* d, std::size_t n) {
    // A lead byte that is the last one available counts as a character of its own, so nothing past
    // `n` is read.
    if (!IsGbLead(d[0]) || n < 2) {
        return 1;
    }
    if (IsDigit(d[1])) {
        // A broken four-byte sequence gives up its first byte alone: 81 30 41 is decoded as
        // U+FFFD, "0" and "A".
        return n >= 4 && IsGbLead(d[2]) && IsDigit(d[3]) ? 4 : 1;
    }
    return IsGbTrail(d[1]) ? 2 : 1;
}

// GbLength alone decides how far to step, here as in CharBoundary and CharacterStarts, so that row
// limits and character starts match the decoded text.
void DecodeGb18030(const std::uint8_t* d, std::size_t n, DecodedRow& row) {
    const Gb18030Tables& tables = Tables();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = d[i];
        const auto start = static_cast<std::uint32_t>(i);
        const std::size_t length = GbLength(d + i, n - i);
        if (length == 1) {
            Append(row, b < 0x80 ? char32_t{b} : char32_t{kReplacement}, start);
        } else if (length == 2) {
            // For B0 A1 the slot is 47 * 191 + 97 = 9074. GbLength has already checked both bytes,
            // so the index is within the table.
            Append(row, tables.two[(b - 0x81) * kTrailCount + (d[i + 1] - 0x40)], start);
        } else {
            // For 84 31 95 33: 3 * 10 + 1 = 31, then 31 * 126 + 20 = 3926, then 3926 * 10 + 3 =
            // 39263, which is still in the table. The highest possible index is 1587599, so 32
            // bits are enough.
            const std::uint32_t index =
                (((b - 0x81) * 10u + (d[i + 1] - 0x30)) * 126u + (d[i + 2] - 0x81)) * 10u +
                (d[i + 3] - 0x30);
            char32_t cp = kReplacement;
            if (index < kFourByteBmpCount) {
                cp = tables.four[index];
            } else if (index >= kFourByteSupplementaryFirst &&
                       index - kFourByteSupplementaryFirst < 0x100000) {
                cp = 0x10000 + (index - kFourByteSupplementaryFirst);
            }
            Append(row, cp, start);
        }
        i += length;
    }
}

// Whether an LF is among the held bytes of `window` in [from, to).
bool HasLf(const ByteWindow& w, std::uint64_t from, std::uint64_t to) {
    // Clamped to bytes that are both held and in the window, so the search reads nothing else; an
    // LF outside them goes unnoticed and the answer is then false.
    from = std::max({from, w.heldBegin, w.begin});
    to = std::min({to, w.heldEnd, w.end});
    return from < to && std::memchr(w.data + (from - w.begin), kLf, to - from) != nullptr;
}

// The first character that begins at or after `at`.
std::uint64_t CharBoundary(const ByteWindow& w, std::uint64_t at, TextCharset charset) {
    const std::uint64_t end = std::min(w.heldEnd, w.end);
    // Latin-1 has one byte to a character, so each offset is a boundary. An offset outside the
    // window can't be examined and is taken as it is, up to `end`.
    if (charset == TextCharset::kLatin1 || at >= end || at < w.begin) {
        return std::min(at, end);
    }
    if (charset == TextCharset::kUtf8) {
        std::uint64_t p = at;
        // A UTF-8 character has at most three continuation bytes, so a longer run isn't one
        // character and the search stops at + 3. With E4 B8 AD and `at` on B8, the result is the
        // byte after AD.
        while (p < end && p < at + 3 && (w.data[p - w.begin] & 0xC0) == 0x80) {
            ++p;
        }
        return p;
    }
    // Only bytes 30..39 and 81..FE begin or go on with characters of more than one byte, so a
    // byte outside them always ends a character: the characters are counted from there.
    const std::uint64_t floor =
        std::max({w.heldBegin, w.begin, at > kGbSyncBytes ? at - kGbSyncBytes : 0});
    std::uint64_t p = at;
    while (p > floor && (IsGbLead(w.data[p - 1 - w.begin]) || IsDigit(w.data[p - 1 - w.begin]))) {
        --p;
    }
    // No byte was found that surely ends a character, so counting from here could be out of step;
    // `at` itself is taken instead. The beginning of the held bytes is accepted as a starting
    // point.
    if (p == floor && p != w.heldBegin) {
        return at;
    }
    // Steps over whole characters and may pass `at`. In 41 B0 A1 B0 A1 41 with `at` = 4, the count
    // starts at 1, goes to 3 and then to 5, the boundary returned.
    while (p < at) {
        p += GbLength(w.data + (p - w.begin), static_cast<std::size_t>(end - p));
    }
    return std::min(p, end);
}

// Where a row starts at the wrap point `grid`, or nothing when no row starts there.
std::optional<std::uint64_t> WrapStart(const ByteWindow& w, std::uint64_t grid,
                                       TextCharset charset) {
    // A wrap needs a full kWrapBytes without an LF before it. The four bytes from `grid` on are
    // looked at too, because the character boundary can lie up to three bytes past it. Wrap points
    // are multiples of kWrapBytes from the beginning of the bytes, not from the row's start, so
    // they can be found without walking through earlier rows.
    if (grid <= w.heldBegin || grid >= w.heldEnd || grid < kWrapBytes ||
        HasLf(w, grid - kWrapBytes, grid + 4)) {
        return std::nullopt;
    }
    const std::uint64_t start = CharBoundary(w, grid, charset);
    if (start >= w.heldEnd) {
        return std::nullopt;
    }
    return start;
}

}  // namespace

// Takes one byte at a time and keeps the head between calls, so a byte order mark split across
// chunks is still recognised. The matter is decided by the fourth byte at the latest, or as soon
// as the head is a prefix of neither mark: EF BB 41 ends it at 41.
void TextFacts::FeedBom(const std::uint8_t* data, std::size_t length) {
    static constexpr std::uint8_t kUtf8Bom[] = {0xEF, 0xBB, 0xBF};
    static constexpr std::uint8_t kGbBom[] = {0x84, 0x31, 0x95, 0x33};
    while (m_bomKind == BomKind::kUndecided && length > 0) {
        m_head[m_nHead++] = *data++;
        --length;
        const bool utf8 = std::memcmp(m_head, kUtf8Bom, std::min<std::size_t>(m_nHead, 3)) == 0;
        const bool gb = std::memcmp(m_head, kGbBom, m_nHead) == 0;
        if (utf8 && m_nHead == 3) {
            m_bomKind = BomKind::kUtf8;
        } else if (gb && m_nHead == 4) {
            m_bomKind = BomKind::kGb18030;
        } else if (!utf8 && !gb) {
            m_bomKind = BomKind::kNone;
        }
    }
}

// The bytes still needed and the bounds for the next one persist between calls, so a character may
// be split across chunks; chunks must therefore come in order, without gaps. Once invalid, the
// text stays so and the scan is skipped.
void TextFacts::Feed(const std::uint8_t* data, std::size_t length) {
    FeedBom(data, length);
    std::size_t i = 0;
    while (m_bValid && i < length) {
        if (m_nNeeded == 0) {
            // Eight ASCII bytes at a time.
            while (i + 8 <= length) {
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                // Tests the top bit of all eight bytes at once, which works in either byte order.
                // On a hit the bytes are taken singly until the one that isn't ASCII is reached.
                if ((word & 0x8080808080808080ULL) != 0) {
                    break;
                }
                i += 8;
            }
            // The eight-byte loop may have used up the chunk exactly; reading on would pass its
            // end.
            if (i >= length) {
                break;
            }
            const std::uint8_t b = data[i++];
            if (b < 0x80) {
                continue;
            }
            const Utf8Lead lead = LeadOf(b);
            if (lead.needed == 0) {
                m_bValid = false;
                break;
            }
            m_nNeeded = lead.needed;
            m_lower = lead.lower;
            m_upper = lead.upper;
            continue;
        }
        const std::uint8_t b = data[i++];
        if (b < m_lower || b > m_upper) {
            m_bValid = false;
            break;
        }
        --m_nNeeded;
        m_lower = 0x80;
        m_upper = 0xBF;
    }
}

// A byte order mark outweighs validity. Pure ASCII counts as UTF-8, and Latin-1 is never picked
// automatically. Since validity can be lost as more bytes come, the answer may change from UTF-8
// to GB18030 while a reply is being received.
TextCharset AutoEncoding(const TextFacts& facts) {
    if (facts.Utf8Bom()) {
        return TextCharset::kUtf8;
    }
    if (facts.Gb18030Bom()) {
        return TextCharset::kGb18030;
    }
    return facts.ValidUtf8() ? TextCharset::kUtf8 : TextCharset::kGb18030;
}

TextCharset ResolveCharset(TextCharset chosen, const TextFacts& facts) {
    return chosen == TextCharset::kAuto ? AutoEncoding(facts) : chosen;
}

// Overwrites `row`, so a caller can reuse one. The line ending is left out of the text but stays
// within [begin, end): "A" CR LF at 100 gives begin 100, end 103, text "A" and starts {0, 1}. A CR
// with no LF after it is shown as a control picture.
void DecodeRow(const std::uint8_t* data, std::size_t length, std::uint64_t begin,
               TextCharset charset, DecodedRow& row) {
    row.begin = begin;
    row.end = begin + length;
    row.text.clear();
    row.starts.clear();
    std::size_t shown = length;
    if (shown > 0 && data[shown - 1] == kLf) {
        --shown;
        if (shown > 0 && data[shown - 1] == kCr) {
            --shown;
        }
    }
    switch (charset) {
        case TextCharset::kLatin1:
            DecodeLatin1(data, shown, row);
            break;
        case TextCharset::kGb18030:
            DecodeGb18030(data, shown, row);
            break;
        // kAuto isn't resolved here but read as UTF-8; ResolveCharset has to be called first for
        // the detected charset to be used.
        case TextCharset::kAuto:
        case TextCharset::kUtf8:
            DecodeUtf8(data, shown, row);
            break;
    }
    // One entry more than the text has units, so the end of the last character can be looked up
    // like the others.
    row.starts.push_back(static_cast<std::uint32_t>(shown));
}

// The start is the latest of three candidates: the beginning of the held bytes, the byte after the
// last LF before `at`, and a wrap point at or before `at`.
std::uint64_t RowStart(const ByteWindow& w, std::uint64_t at, TextCharset charset) {
    at = std::clamp(at, w.heldBegin, w.heldEnd);
    std::uint64_t start = w.heldBegin;
    // The last LF before `at`, looked for as far back as a row can reach.
    const std::uint64_t grid = at / kWrapBytes * kWrapBytes;
    // Two wrap lengths back are enough: when an LF prevents the wrap at `grid`, it lies less than
    // one length before it or just after it, and when one prevents the wrap before that, it is at
    // most two lengths back.
    const std::uint64_t from =
        std::max({w.heldBegin, w.begin, grid > 2 * kWrapBytes ? grid - 2 * kWrapBytes : 0});
    // `at` itself is left out, because an LF there ends the row that holds it rather than starting
    // a new one.
    const std::uint64_t to = std::min(at, w.end);
    if (from < to) {
        const auto* base = w.data + (from - w.begin);
        const void* lf = memrchr(base, kLf, static_cast<std::size_t>(to - from));
        if (lf != nullptr) {
            start = std::max(
                start,
                from + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - base) + 1);
        }
    }
    // The earlier grid point matters when the wrap at `grid` is prevented or begins after `at`, as
    // when `at` is inside the character that straddles it. For grid 0 WrapStart finds nothing.
    for (const std::uint64_t g : {grid, grid >= kWrapBytes ? grid - kWrapBytes : 0}) {
        if (const auto wrap = WrapStart(w, g, charset); wrap && *wrap <= at) {
            start = std::max(start, *wrap);
        }
    }
    return start;
}

// The end is one past the row's LF or the next wrap start, whichever comes first. With neither in
// reach the row runs to the end of the held bytes, so the last row's end moves as bytes arrive.
std::uint64_t RowEnd(const ByteWindow& w, std::uint64_t start, TextCharset charset) {
    if (start >= w.heldEnd) {
        return w.heldEnd;
    }
    std::uint64_t end = w.heldEnd;
    const std::uint64_t to = std::min({w.heldEnd, w.end, start + kRowLookAhead});
    if (start < to && start >= w.begin) {
        const auto* base = w.data + (start - w.begin);
        const void* lf = std::memchr(base, kLf, static_cast<std::size_t>(to - start));
        if (lf != nullptr) {
            end =
                start + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - base) + 1;
        }
    }
    const std::uint64_t grid = start / kWrapBytes * kWrapBytes;
    // An LF shortly after one grid point prevents the wrap at the next, so a row can go on to the
    // one after that; hence two lengths ahead. The strict comparison leaves out the wrap that
    // began this very row.
    for (std::uint64_t g = grid; g <= grid + 2 * kWrapBytes; g += kWrapBytes) {
        if (const auto wrap = WrapStart(w, g, charset); wrap && *wrap > start) {
            end = std::min(end, *wrap);
        }
    }
    return end;
}

bool CharacterStarts::At(std::uint64_t at) {
    const ByteWindow& w = m_window;
    const std::uint64_t lowest = std::max(w.heldBegin, w.begin);
    const std::uint64_t end = std::min(w.heldEnd, w.end);
    // Offsets at the limits of the held bytes, or outside the window, count as character starts,
    // as there is nothing to examine around them.
    if (m_charset == TextCharset::kLatin1 || at <= w.heldBegin || at >= w.heldEnd || at < w.begin ||
        at >= end) {
        return true;
    }
    const auto byte = [&w](std::uint64_t p) { return w.data[p - w.begin]; };
    if (m_charset != TextCharset::kGb18030) {
        if ((byte(at) & 0xC0) != 0x80) {
            return true;  // an ASCII byte or a lead byte always begins a character
        }
        // Inside a character when a lead byte at most three bytes back reaches `at` through
        // valid continuation bytes.
        for (std::uint64_t k = 1; k <= 3 && at >= lowest + k; ++k) {
            const std::uint64_t q = at - k;
            const Utf8Lead lead = LeadOf(byte(q));
            // A continuation byte says nothing yet, so the search goes further back. Any other
            // byte that leads nothing is a character by itself, so a new one begins after it and
            // `at` is a stray byte.
            if (lead.needed == 0) {
                if ((byte(q) & 0xC0) == 0x80) {
                    continue;
                }
                return true;
            }
            // Either the character is too short to reach `at`, or its second byte is out of
            // bounds, as in ED A0, where DecodeUtf8 replaces ED alone and A0 begins anew.
            if (static_cast<std::uint64_t>(lead.needed) < k || byte(q + 1) < lead.lower ||
                byte(q + 1) > lead.upper) {
                return true;
            }
            for (std::uint64_t p = q + 2; p <= at; ++p) {
                if ((byte(p) & 0xC0) != 0x80) {
                    return true;
                }
            }
            // True of incomplete characters too: in E2 82 41 the byte 82 is inside, matching the
            // single U+FFFD that DecodeUtf8 writes for E2 82.
            return false;
        }
        return true;
    }
    // The cursor is a known character start kept between calls, so ascending queries go on from
    // the last one instead of searching back each time. A query behind it, or far ahead, finds a
    // new starting point, which bounds the work of a call.
    if (!m_bCursor || at < m_nCursor || at - m_nCursor > 2 * kGbSyncBytes) {
        // Counted from the last byte before `at` that always ends a character.
        const std::uint64_t floor = std::max(lowest, at > kGbSyncBytes ? at - kGbSyncBytes : 0);
        std::uint64_t p = at;
        while (p > floor && (IsGbLead(byte(p - 1)) || IsDigit(byte(p - 1)))) {
            --p;
        }
        m_nCursor = p == floor && p != w.heldBegin ? at : p;
        m_bCursor = true;
    }
    // The cursor stops at the first character start not before `at`; if it went past, `at` is
    // inside a character.
    while (m_nCursor < at) {
        m_nCursor +=
            GbLength(w.data + (m_nCursor - w.begin), static_cast<std::size_t>(end - m_nCursor));
    }
    return m_nCursor == at;
}

namespace {

// The control byte that a control picture shows, or nothing.
std::optional<char> PictureByte(char16_t c) {
    // U+2420 is left out, since Append never writes it for a control byte.
    if (c >= 0x2400 && c < 0x2420) {
        return static_cast<char>(c - 0x2400);
    }
    if (c == 0x2421) {
        return '\x7F';
    }
    return std::nullopt;
}

}  // namespace

// Gives the bytes to look for, or nothing when the charset can't express the text. Control
// pictures are turned back first, so text copied from a row finds its control bytes: U+240A
// searches for 0A. An empty input gives an empty string, not a failure.
std::optional<std::string> EncodeForSearch(std::u16string_view typed, TextCharset charset) {
    std::u16string text(typed);
    for (char16_t& c : text) {
        if (const auto b = PictureByte(c)) {
            c = static_cast<char16_t>(static_cast<unsigned char>(*b));
        }
    }
    std::string out;
    if (charset == TextCharset::kLatin1) {
        for (const char16_t c : text) {
            if (c > 0xFF) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(c));
        }
        return out;
    }
    // UTF-8 first: also the converter's input for GB18030.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, CombineSurrogates(text[i], text[i + 1]));
            ++i;
        } else if (IsSurrogate(text[i])) {
            return std::nullopt;  // a lone surrogate stands for no character
        } else {
            AppendUtf8(out, text[i]);
        }
    }
    if (charset != TextCharset::kGb18030 || out.empty()) {
        return out;
    }
    const iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    // Large enough for any input: a two-byte UTF-8 character can grow to four bytes in GB18030,
    // which is the worst ratio, so the output is at most twice as long.
    std::string converted(out.size() * 2 + 4, '\0');
    char* inPtr = out.data();
    std::size_t inLeft = out.size();
    char* outPtr = converted.data();
    std::size_t outLeft = converted.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // Part of the text failed to convert; searching for the rest would find the wrong bytes, so
    // nothing is returned.
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) {
        return std::nullopt;
    }
    converted.resize(converted.size() - outLeft);
    return converted;
}

// Blanks may stand between pairs but not inside one: "0D 0A" and "0D0A" both give two bytes, while
// "0 D", "0D0" and text without any digits give nothing.
std::optional<std::string> ParseHexPairs(std::string_view text) {
    std::string out;
    // The first digit of an unfinished pair, or -1 between pairs; zero can't mark that, as it is a
    // valid digit.
    int half = -1;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (half >= 0) {
                return std::nullopt;
            }
            continue;
        }
        const int value = HexDigitValue(static_cast<unsigned char>(c));
        if (value < 0) {
            return std::nullopt;
        }
        if (half < 0) {
            half = value;
        } else {
            out.push_back(static_cast<char>(half * 16 + value));
            half = -1;
        }
    }
    if (half >= 0 || out.empty()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace korvanel

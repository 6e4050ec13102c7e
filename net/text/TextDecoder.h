// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel {

// The character set a reply is read in. kAuto chooses by the reply's bytes (AutoEncoding).
enum class TextCharset { kAuto, kUtf8, kGb18030, kLatin1 };

// What the received bytes have shown so far about their character set, kept as they arrive.
// The span is every byte of the reply from its first, whether or not the oldest bytes were
// dropped since: one invalid sequence anywhere makes the reply not UTF-8 for good.
class TextFacts {
public:
    // Takes in the next received bytes.
    void Feed(const std::uint8_t* data, std::size_t length);

    // The reply began with a byte order mark: EF BB BF (UTF-8) or 84 31 95 33 (GB18030).
    bool Utf8Bom() const { return m_bomKind == BomKind::kUtf8; }
    bool Gb18030Bom() const { return m_bomKind == BomKind::kGb18030; }
    // Every byte so far is valid UTF-8; a character cut off at the end still counts as valid,
    // since its other bytes may come with the next receive.
    bool ValidUtf8() const { return m_bValid; }

private:
    enum class BomKind { kUndecided, kNone, kUtf8, kGb18030 };
    void FeedBom(const std::uint8_t* data, std::size_t length);

    BomKind m_bomKind = BomKind::kUndecided;
    std::uint8_t m_head[4] = {};
    std::size_t m_nHead = 0;
    bool m_bValid = true;
    // The UTF-8 character begun and not yet complete: bytes still expected, and the bounds
    // of the next one (they are narrower than 80..BF after E0, ED, F0 and F4).
    int m_nNeeded = 0;
    std::uint8_t m_lower = 0x80;
    std::uint8_t m_upper = 0xBF;
};

// The character set that kAuto reads a reply in: a byte order mark's, else UTF-8 while every
// byte is valid UTF-8, else GB18030. Never kAuto.
TextCharset AutoEncoding(const TextFacts& facts);
// `chosen`, or the automatic choice when it is kAuto.
TextCharset ResolveCharset(TextCharset chosen, const TextFacts& facts);

// A row of the reply as text. The bytes of a row are [begin, end) counted from the reply's
// first byte; a row ends after an LF, or, on a long line, at a wrap point (RowEnd). `text` is
// what the row shows, in UTF-16: no line break, a CR just before the row's LF not shown, other
// control bytes as control pictures (U+2400 + the byte, U+2421 for DEL, U+FFFD for the C1
// controls), each undecodable byte as U+FFFD. `starts[i]` is the byte (from `begin`) where
// the character of text[i] begins (both halves of a surrogate pair name the same byte);
// starts[text.size()] is where the shown bytes end: before a CR LF or an LF, else the row's end.
struct DecodedRow {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::u16string text;
    std::vector<std::uint32_t> starts;
};

// Decodes the row of `length` bytes at `data` (its bytes from `begin`) in `charset`, which is
// not kAuto.
void DecodeRow(const std::uint8_t* data, std::size_t length, std::uint64_t begin,
               TextCharset charset, DecodedRow& row);

// A long line is shown in rows of about this many bytes: between kWrapBytes and twice as many
// plus a character.
inline constexpr std::uint64_t kWrapBytes = 256;

// A contiguous part of the held bytes, for finding rows: the bytes [begin, end) at `data`.
// `heldBegin` is where the held bytes begin (the oldest not dropped), `heldEnd` where they end.
// A row starts at heldBegin, after each LF, and on a long line at the first character that
// begins at or after a multiple G of kWrapBytes (counted from the reply's first byte) when no
// LF is among the held bytes in [G - kWrapBytes, G + 4). Rows found at a position p need the
// bytes [p - RowLookBehind, p + RowLookAhead] in the window where they are held.
struct ByteWindow {
    const std::uint8_t* data = nullptr;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint64_t heldBegin = 0;
    std::uint64_t heldEnd = 0;
};
// GB18030 has no byte that only begins characters: a row that begins on a long line counts
// its characters from the last byte before it outside 30..39 and 81..FE, looked for this far
// back. On a longer run of such bytes (over 2000 Chinese characters without an ASCII letter,
// space or punctuation between them) a row may begin inside a character.
inline constexpr std::uint64_t kGbSyncBytes = 4096;
inline constexpr std::uint64_t kRowLookBehind = 2 * kWrapBytes + kGbSyncBytes + 8;
inline constexpr std::uint64_t kRowLookAhead = 2 * kWrapBytes + 8;

// The start of the row that holds the byte `at` (heldBegin <= at <= heldEnd; at heldEnd, the
// last row's start).
std::uint64_t RowStart(const ByteWindow& window, std::uint64_t at, TextCharset charset);
// Where the row that starts at `start` ends: the next row's start, or heldEnd.
std::uint64_t RowEnd(const ByteWindow& window, std::uint64_t start, TextCharset charset);

// Whether a character begins at a position, as the rows read the held bytes of a window: in
// UTF-8 by the bytes just before it; in GB18030 counted from the last byte before it outside
// 30..39 and 81..FE (looked for within kGbSyncBytes, as RowStart does; on a longer run the
// position counts as a beginning); at every byte in Latin-1. The held bytes' beginning and end
// are beginnings. A position p needs the window's bytes from p - kCharLookBehind (or from the
// held bytes' beginning) up to p. Positions asked in increasing order cost, together, about
// the bytes between them.
inline constexpr std::uint64_t kCharLookBehind = kGbSyncBytes + 4;
class CharacterStarts {
public:
    // `charset` is not kAuto; `window` stays valid while this is used.
    CharacterStarts(const ByteWindow& window, TextCharset charset)
        : m_window(window), m_charset(charset) {}
    bool At(std::uint64_t position);

private:
    ByteWindow m_window;
    TextCharset m_charset;
    // A GB18030 character beginning known, from which later ones are counted.
    std::uint64_t m_nCursor = 0;
    bool m_bCursor = false;
};

// A text to find, as the bytes it is sent as in `charset` (not kAuto): UTF-8, GB18030 or
// Latin-1. A control picture that the rows show for a control byte (U+2400..U+241F, and U+2421
// for DEL) stands for that byte. Nothing when a character cannot be written in that set.
std::optional<std::string> EncodeForSearch(std::u16string_view text, TextCharset charset);
// Bytes typed as hex pairs, separated or not by spaces ("0d 0a", "0D0A"); nothing when the
// text is empty, holds anything else or leaves a half pair.
std::optional<std::string> ParseHexPairs(std::string_view text);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
// The response view's text mode: the received bytes read as text, row by row as the rows come
// on screen, and the switch between the modes and character sets.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>

#include "HexDump.h"
#include "QtText.h"
#include "ResponseFindBar.h"
#include "ResponseText.h"
#include "ResponseView.h"

namespace {

using korvanel::DecodedRow;

// The most bytes a row holds.
constexpr std::uint64_t kRowSpan = 2 * korvanel::kWrapBytes + 8;
// A range is written out this many bytes at a time.
constexpr std::uint64_t kReadBlock = std::uint64_t{1} << 20;
constexpr std::uint64_t kRowChars = korvanel::kHexDumpRowLength;
// The last two characters of a dump row are its line break, so a character whose column is
// kLineChars or more shows no byte. SelectedBytes depends on this.
constexpr std::uint64_t kLineChars = kRowChars - 2;
// Wrapped rows kept at most: several screens' worth, a few MiB.
constexpr std::size_t kKeptLayouts = 512;
// How long a paint lays out and draws rows before it leaves the rest for the next one.
constexpr qint64 kPaintBudgetMs = 6;

// Subtraction that stops at 0: Less(5, 8) is 0, where plain unsigned arithmetic would wrap to a
// huge position. Used for look-behind near the start of the bytes.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

QString RowText(const DecodedRow& row) {
    return ToQString(row.text);
}

// Whether the row ends with a line break (LF, or CR LF), which it does not show.
bool EndsWithBreak(const DecodedRow& row) {
    // `starts` holds the byte offset of each UTF-16 unit and one entry more for the end of the
    // shown text. A row "ab" with CR LF from byte 10 has starts 0, 1, 2 and end 14; 10 + 2 is less
    // than 14, so there is a break.
    return row.begin + row.starts.back() < row.end;
}

// The index of the character that begins at `position` in `row`, or of the first one after.
int IndexOf(const DecodedRow& row, std::uint64_t position) {
    // Capped at the last entry, so the search below always finds one. With starts 0, 3, 4 an
    // offset of 1 gives index 1, the next character. The two halves of a surrogate pair share one
    // offset, and the search returns the first half.
    const std::uint64_t offset =
        std::min<std::uint64_t>(Less(position, row.begin), row.starts.back());
    return static_cast<int>(
        std::lower_bound(row.starts.begin(), row.starts.end(), static_cast<std::uint32_t>(offset)) -
        row.starts.begin());
}

// The row's text (its first `count` UTF-16 units) laid out: in one line without wrapping when
// `width` is 0, else in lines `width` wide, broken between words where it can, each
// `lineHeight` below the one before. Its x positions are the caret's.
std::unique_ptr<QTextLayout> LayOut(const DecodedRow& row, const QFont& font, int count = INT_MAX,
                                    qreal width = 0, int lineHeight = 0) {
    QString text = RowText(row);
    if (count < text.size()) {
        text.truncate(count);
    }
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    for (int i = 0;; ++i) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // Without wrapping the line is made far wider than a row should need, so the one line
        // created holds it all and the loop ends after it.
        line.setLineWidth(width > 0 ? width : 1e7);
        // Lines are placed by the view's own line height, not by the font's: a fallback font with
        // taller glyphs would otherwise push later lines off the grid that hit testing and
        // scrolling count on.
        line.setPosition(QPointF(0, static_cast<qreal>(i) * lineHeight));
        if (width <= 0) {
            break;
        }
    }
    layout->endLayout();
    return layout;
}

// The line that shows the caret before the character `index` (the last line past the end).
QTextLine LineOf(const QTextLayout& layout, int index) {
    // Qt gives an invalid line for an index that no line covers; the last line then stands in. A
    // layout without lines still returns an invalid one, which callers check for.
    const QTextLine line = layout.lineForTextPosition(index);
    if (line.isValid() || layout.lineCount() == 0) {
        return line;
    }
    return layout.lineAt(layout.lineCount() - 1);
}

qreal XOf(const QTextLayout& layout, int index) {
    const QTextLine line = LineOf(layout, index);
    return line.isValid() ? line.cursorToX(index) : 0;
}

// The index nearest to `x` on the line `lineNumber` of `layout` (clamped to its lines).
int IndexAtX(const QTextLayout& layout, int lineNumber, qreal x) {
    if (layout.lineCount() == 0) {
        return 0;
    }
    const QTextLine line = layout.lineAt(std::clamp(lineNumber, 0, layout.lineCount() - 1));
    // Rounds to the nearest gap between characters, so a click on the right half of a character
    // lands after it.
    const int index = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    return std::clamp(index, 0, static_cast<int>(layout.text().size()));
}

int IndexAtX(const DecodedRow& row, const QFont& font, qreal x) {
    return IndexAtX(*LayOut(row, font), 0, x);
}

// How many character cells a row takes at most: two for the wide characters of East Asia, one
// for any other. A cheap bound for the horizontal scroll bar, without laying out the row.
std::size_t Cells(const DecodedRow& row) {
    std::size_t cells = 0;
    for (const char16_t c : row.text) {
        // The low half of a surrogate pair counts 1 and the high half 2, so a pair comes to 3
        // cells, more than it takes. That suits an upper bound; "a中" gives 1 + 2 = 3.
        cells += c >= 0x1100 && !(c >= 0xDC00 && c <= 0xDFFF) ? 2 : 1;
    }
    return cells;
}

// What the text mode's first rows would otherwise pay for in the middle of a reply, paid once
// when the text is first shown: the GB18030 tables, and the fonts that the fixed-pitch font falls
// back to for other scripts (a character that no font holds loads every one of them), each
// loaded on its first use. Later glyphs cost little, and the paint's budget spreads them.
void WarmUpText(const QFont& font) {
    static bool warmed = false;
    if (warmed) {
        return;
    }
    // One flag for the whole process: later views, and later switches to the text mode, skip the
    // work whatever their font is.
    warmed = true;
    const std::uint8_t gb[] = {0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30};
    DecodedRow row;
    // The decoded row is thrown away; the call is made for the tables it loads.
    korvanel::DecodeRow(gb, sizeof gb, 0, korvanel::TextCharset::kGb18030, row);
    // Latin, Greek, Cyrillic, Hebrew, Arabic, Devanagari, Thai, Cherokee, Hangul, kana, Han,
    // symbols, a private use character, the replacement character, and characters that no font
    // is likely to hold, which load every font there is to fall back to.
    const QString probe =
        QStringLiteral(u"é α Ж א ب क ก Ꭰ 한 あ 中 ─ ␀ \uE000 \uFFFD \u0870 \uAAE0 \uFDD0");
    QTextLayout layout(probe, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
    }
    layout.endLayout();
    // Laying out alone would shape the glyphs but not draw them, so the probe is also painted,
    // onto a tiny image that is then dropped.
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    layout.draw(&painter, QPointF(0, 0));
}

QString CharsetName(korvanel::TextCharset charset) {
    switch (charset) {
        case korvanel::TextCharset::kGb18030:
            return QStringLiteral("GB18030");
        case korvanel::TextCharset::kLatin1:
            return QStringLiteral("Latin-1");
        case korvanel::TextCharset::kAuto:
        case korvanel::TextCharset::kUtf8:
            break;
    }
    return QStringLiteral("UTF-8");
}

}  // namespace

// Gives the held part of [from, to), with a window that says where those bytes lie and which bytes
// are held at all. The window points into the returned data, so it is good only as long as that
// Bytes object lives.
ResponseView::Bytes ResponseView::ReadBytes(std::uint64_t from, std::uint64_t to) const {
    Bytes bytes;
    bytes.window.heldBegin = m_nByteBegin;
    bytes.window.heldEnd = m_nByteEnd;
    from = std::clamp(from, m_nByteBegin, m_nByteEnd);
    to = std::clamp(to, from, m_nByteEnd);
    if (m_text != nullptr && to > from) {
        bytes.data.resize(static_cast<std::size_t>(to - from));
        // The store may drop its oldest bytes at any time after the view last noted its range, so
        // a copy can fail though the range was clamped. The second try starts at what is held now.
        if (!m_text->CopyBytes(from, to, bytes.data.data())) {
            // The oldest bytes left since the view took the text in: what is still there.
            const std::uint64_t now = m_text->HeldBytesNow().begin;
            bytes.window.heldBegin = std::max(m_nByteBegin, std::min(now, m_nByteEnd));
            from = std::clamp(from, bytes.window.heldBegin, to);
            bytes.data.resize(static_cast<std::size_t>(to - from));
            if (!m_text->CopyBytes(from, to, bytes.data.data())) {
                // Still more was dropped between the two calls: the window comes back empty, with
                // begin equal to end. DecodeAt turns that into an empty row.
                bytes.data.clear();
                to = from;
            }
        }
    }
    // Set after the last resize, which may move the buffer.
    bytes.window.data = bytes.data.data();
    bytes.window.begin = from;
    bytes.window.end = from + bytes.data.size();
    return bytes;
}

DecodedRow ResponseView::DecodeAt(const Bytes& bytes, std::uint64_t start) const {
    const korvanel::ByteWindow& window = bytes.window;
    // Clamping start and end keeps the pointer arithmetic below inside the window. With no bytes
    // left the row is empty and its end equals its start, which is why the loops that use it stop
    // when a row does not advance.
    start = std::clamp(start, window.begin, window.end);
    const std::uint64_t end =
        std::clamp(korvanel::RowEnd(window, start, m_shownCharset), start, window.end);
    DecodedRow row;
    korvanel::DecodeRow(window.data + (start - window.begin), static_cast<std::size_t>(end - start),
                        start, m_shownCharset, row);
    return row;
}

std::uint64_t ResponseView::TextRowStart(std::uint64_t at) const {
    // A row's start can be found only by looking back from `at`, so the window begins
    // kRowLookBehind bytes earlier, or at the first byte held.
    const Bytes bytes = ReadBytes(Less(at, korvanel::kRowLookBehind), at + 8);
    return korvanel::RowStart(bytes.window, at, m_shownCharset);
}

DecodedRow ResponseView::TextRowAt(std::uint64_t position) const {
    const Bytes bytes = ReadBytes(Less(position, korvanel::kRowLookBehind),
                                  position + kRowSpan + korvanel::kRowLookAhead);
    return DecodeAt(bytes, korvanel::RowStart(bytes.window, position, m_shownCharset));
}

// Moves by whole rows from a row's start; `start` must be one. It stops at the first and last
// rows, so asking for too many rows is harmless to the result.
std::uint64_t ResponseView::TextRowsMoved(std::uint64_t start, std::int64_t rows) const {
    const auto count = static_cast<std::uint64_t>(rows < 0 ? -rows : rows);
    if (rows < 0) {
        // One read covers the worst case, each row at its full kRowSpan, so the loop needs no
        // further reads.
        const Bytes bytes =
            ReadBytes(Less(start, count * kRowSpan + korvanel::kRowLookBehind), start + 8);
        for (std::uint64_t i = 0; i < count && start > bytes.window.heldBegin; ++i) {
            // The byte before a row's start belongs to the row above. With rows at 0, 40 and 100,
            // two rows up from 100 go through RowStart(99) = 40 and RowStart(39) = 0.
            start = korvanel::RowStart(bytes.window, start - 1, m_shownCharset);
        }
        return start;
    }
    const Bytes bytes = ReadBytes(Less(start, korvanel::kRowLookBehind),
                                  start + count * kRowSpan + korvanel::kRowLookAhead);
    const korvanel::ByteWindow& window = bytes.window;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t end = korvanel::RowEnd(window, start, m_shownCharset);
        if (end >= window.heldEnd) {
            // The last row: the empty one after a final line break, or this one.
            start = std::max(start, korvanel::RowStart(window, window.heldEnd, m_shownCharset));
            break;
        }
        start = end;
    }
    return start;
}

int ResponseView::PaintedPrefix(const DecodedRow& row) const {
    // Scrolled to the left, a row shows no more characters than fit in the view, a few more
    // for good measure: in the fixed-pitch font and its fallbacks a character takes a cell or
    // two. Laying out the rest would cost a row of characters never seen before (binary bytes
    // read as GB18030) milliseconds that nobody sees.
    const int size = static_cast<int>(row.text.size());
    if (m_bWrap || horizontalScrollBar()->value() > 0) {
        return size;
    }
    // In a view 800 pixels wide with cells of 10, at most 88 units are laid out, however long the
    // row is. The count is at least 8 when it is cut, so looking at the unit before it is valid.
    int count = std::min(size, viewport()->width() / CharWidth() + 8);
    if (count < size && row.starts[static_cast<std::size_t>(count)] ==
                            row.starts[static_cast<std::size_t>(count - 1)]) {
        ++count;  // not between the halves of a surrogate pair
    }
    return count;
}

int ResponseView::VisibleRowCount() const {
    // At least 1 even in a view too low for a line, so that `page - 1` elsewhere never goes
    // negative.
    return std::max(1, (viewport()->height() - 2 * kMargin) / LineHeight());
}

// The rows on screen from m_nTopByte down, kept until the top or the count changes. A change of
// the bytes or the character set is not seen by that test, so InvalidateRows must be called for
// it. The result holds at least one row, which callers of back() need, and the reference is good
// until the next rebuild.
const std::vector<DecodedRow>& ResponseView::VisibleTextRows() const {
    // Two rows more than fit whole, for the one cut off at the bottom and the one after it.
    const int count = VisibleRowCount() + 2;
    if (m_rowCache.valid && m_rowCache.top == m_nTopByte && m_rowCache.count == count) {
        return m_rowCache.rows;
    }
    m_rowCache.rows.clear();
    const Bytes bytes = ReadBytes(
        Less(m_nTopByte, korvanel::kRowLookBehind),
        m_nTopByte + static_cast<std::uint64_t>(count) * kRowSpan + korvanel::kRowLookAhead);
    // If the bytes at the top were dropped since, the rows begin at the oldest ones still held.
    std::uint64_t start = std::max(m_nTopByte, bytes.window.heldBegin);
    for (int i = 0; i < count; ++i) {
        m_rowCache.rows.push_back(DecodeAt(bytes, start));
        const std::uint64_t end = m_rowCache.rows.back().end;
        // Ends at the last byte held, or when a row did not advance, which would otherwise repeat
        // the same row.
        if (end >= bytes.window.heldEnd || end <= start) {
            // After a final line break comes an empty last row.
            if (end > start && korvanel::RowStart(bytes.window, end, m_shownCharset) == end) {
                m_rowCache.rows.push_back(DecodeAt(bytes, end));
            }
            break;
        }
        start = end;
    }
    // The line numbers belong to the old rows; emptied, they are worked out again by
    // VisibleFirstLines when asked for.
    m_rowCache.firstLines.clear();
    m_rowCache.valid = true;
    m_rowCache.top = m_nTopByte;
    m_rowCache.count = count;
    return m_rowCache.rows;
}

const std::vector<int>& ResponseView::VisibleFirstLines() const {
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    // One entry for each row and a last one with the total: rows of 1, 3 and 2 lines give 0, 1, 4,
    // 6. A size that does not fit the rows means the list is stale. Counting lays out wrapped
    // rows, so it waits until someone needs it.
    if (m_rowCache.firstLines.size() != rows.size() + 1) {
        m_rowCache.firstLines.clear();
        int line = 0;
        for (const DecodedRow& row : rows) {
            m_rowCache.firstLines.push_back(line);
            line += RowLines(row);
        }
        m_rowCache.firstLines.push_back(line);
    }
    return m_rowCache.firstLines;
}

std::uint64_t ResponseView::ValidTextPosition(std::uint64_t position) const {
    const DecodedRow row = TextRowAt(position);
    // Rounds down to where a character begins, unlike IndexOf, which rounds up: with starts 0, 3,
    // 4 an offset of 2 gives 0. Anything inside a line break goes to the place before it.
    const std::uint64_t offset = Less(position, row.begin);
    if (offset >= row.starts.back()) {
        return row.begin + row.starts.back();
    }
    const auto next =
        std::upper_bound(row.starts.begin(), row.starts.end(), static_cast<std::uint32_t>(offset));
    return row.begin + *std::prev(next);
}

QString ResponseView::TextOfBytes(std::uint64_t from, std::uint64_t to) const {
    from = std::clamp(from, m_nByteBegin, m_nByteEnd);
    to = std::clamp(to, from, m_nByteEnd);
    std::u16string text;
    // `from` may lie in the middle of a row, but decoding has to begin at a row's start; what
    // comes before `from` is left out below.
    std::uint64_t start = TextRowStart(from);
    while (start < to) {
        const std::uint64_t limit = std::min(start + kReadBlock, m_nByteEnd);
        const Bytes bytes =
            ReadBytes(Less(start, korvanel::kRowLookBehind), limit + korvanel::kRowLookAhead);
        if (bytes.window.begin > start || bytes.window.end <= start) {
            break;  // dropped meanwhile
        }
        while (start < to && start < limit) {
            const DecodedRow row = DecodeAt(bytes, start);
            for (std::size_t i = 0; i < row.text.size(); ++i) {
                const std::uint64_t at = row.begin + row.starts[i];
                // A character belongs to the range when its first byte does. Both halves of a
                // surrogate pair have the same byte, so they are taken or left together.
                if (at >= from && at < to) {
                    text.push_back(row.text[i]);
                }
            }
            // The break counts by its last byte. CR LF thus becomes a single line feed, and a
            // range that ends between the two gets none.
            if (EndsWithBreak(row) && row.end - 1 >= from && row.end - 1 < to) {
                text.push_back(u'\n');
            }
            if (row.end <= start) {
                return ToQString(text);
            }
            start = row.end;
        }
    }
    return ToQString(text);
}

// The vertical bar counts bytes from m_nByteBegin, not rows. `top` may be any byte and is moved
// back to its row's start; a value at or past the bar's maximum, such as UINT64_MAX, means the
// end. The maximum must be up to date for that.
void ResponseView::ScrollTextTo(std::uint64_t top) {
    QScrollBar* bar = verticalScrollBar();
    const std::uint64_t last = m_nByteBegin + static_cast<std::uint64_t>(bar->maximum());
    top = top >= last ? last : TextRowStart(std::max(top, m_nByteBegin));
    m_nTopByte = top;
    // setValue emits valueChanged before it returns; the flag is up meanwhile, marking the change
    // as the view's own.
    m_bScrolling = true;
    bar->setValue(static_cast<int>(top - m_nByteBegin));
    m_bScrolling = false;
    InvalidateRows();
    UpdateTextScrollBars();
    viewport()->update();
}

void ResponseView::UpdateTextScrollBars() {
    const int page = VisibleRowCount();
    // The greatest top is the row from which the last row just reaches the bottom. In a page of 20
    // lines with a last row of 3 wrapped lines, it lies up to 17 lines above that row.
    const std::uint64_t lastStart = TextRowStart(m_nByteEnd);
    const std::uint64_t lastTop =
        !m_bWrap ? TextRowsMoved(lastStart, -(page - 1))
        : m_bEstimateLines
            ? TextLinesUp(lastStart, page - KnownRowLines(TextRowAt(m_nByteEnd)), false)
            : TextLinesUp(lastStart, page - RowLines(TextRowAt(m_nByteEnd)));
    const std::uint64_t top =
        m_nTopByte < m_nByteBegin ? m_nByteBegin : (m_nTopByte > lastTop ? lastTop : m_nTopByte);
    // Happens when the oldest bytes left or the end moved above the top. The new top may be inside
    // a row, hence TextRowStart, and the cached rows are stale.
    if (top != m_nTopByte) {
        m_nTopByte = TextRowStart(top);
        InvalidateRows();
    }
    QScrollBar* vertical = verticalScrollBar();
    m_bScrolling = true;
    vertical->setRange(0, static_cast<int>(lastTop - m_nByteBegin));
    // The page step is in bytes like the bar's range: a page of 20 rows gives 1280.
    vertical->setPageStep(page * 64);
    vertical->setSingleStep(1);
    vertical->setValue(static_cast<int>(m_nTopByte - m_nByteBegin));
    m_bScrolling = false;
    UpdateTextWidth();
}

void ResponseView::UpdateTextWidth() {
    QScrollBar* horizontal = horizontalScrollBar();
    if (m_bWrap) {
        horizontal->setRange(0, 0);
        return;
    }
    // As wide as the widest row on screen may be.
    std::size_t widest = 0;
    // Just the rows on screen are measured, so the range may change as the view scrolls down;
    // EnsureTextVisible widens it when it needs more room.
    for (const DecodedRow& row : VisibleTextRows()) {
        widest = std::max(widest, Cells(row));
    }
    // The cells are capped at 65,536 before the product is formed in int, so a very long row
    // cannot overflow it.
    const int width = static_cast<int>(std::min<std::size_t>(widest + 1, 1 << 16)) * CharWidth() +
                      2 * kMargin + 1;
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    horizontal->setSingleStep(CharWidth());
}

// Draws from the top row down within a time budget. A paint that runs out asks for another and
// returns; layouts and glyphs kept from the first make the next one cheaper, so it gets further.
void ResponseView::PaintText(QPainter& painter) {
    const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    const QPalette& colours = palette();
    const int lineHeight = LineHeight();
    const qreal left = kMargin - horizontalScrollBar()->value();
    const std::uint64_t selStart = std::min(m_nAnchor, m_nCaret);
    const std::uint64_t selEnd = std::max(m_nAnchor, m_nCaret);
    QTextCharFormat selected;
    selected.setBackground(colours.brush(group, QPalette::Highlight));
    selected.setForeground(colours.brush(group, QPalette::HighlightedText));
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    const int shown =
        std::min(static_cast<int>(rows.size()), viewport()->height() / lineHeight + 2);
    // Rows with characters never drawn before take long to lay out and draw (each new glyph is
    // shaped and rasterised, each new script loads a font): past a budget the rest is left for
    // a paint of its own, so that the window never waits for a screenful at once.
    QElapsedTimer clock;
    clock.start();
    bool whole = true;
    int screenLine = 0;
    qint64 costliest = 0;
    for (int i = 0; i < shown; ++i) {
        const DecodedRow& row = rows[static_cast<std::size_t>(i)];
        const int top = kMargin + (m_bWrap ? screenLine : i) * lineHeight;
        if (top > viewport()->height()) {
            break;
        }
        // A row is not begun when it would end past the budget, as long as the costliest so far.
        const qint64 rowStart = clock.elapsed();
        // The first row is exempt, so each paint draws something however slow it is.
        if (i > 0 && rowStart + costliest >= kPaintBudgetMs) {
            whole = false;
            break;
        }
        const int count = PaintedPrefix(row);
        // Has to be asked before WrappedLayout below, which would put the layout in the cache and
        // make the answer yes.
        if (m_bWrap && !HasWrappedLayout(row)) {
            m_bLinesToSettle = true;
        }
        const std::shared_ptr<const QTextLayout> layout =
            m_bWrap ? WrappedLayout(row)
                    : std::shared_ptr<const QTextLayout>(LayOut(row, font(), count));
        screenLine += std::max(1, layout->lineCount());
        QList<QTextLayout::FormatRange> selections;
        const std::uint64_t shownEnd = row.begin + row.starts.back();
        if (selEnd > row.begin && selStart < shownEnd) {
            // The layout may hold just the first `count` units of the row, so both ends are cut to
            // it. A selection wholly past the visible part comes out with length 0.
            const int a = std::min(IndexOf(row, std::max(selStart, row.begin)), count);
            const int b = std::min(IndexOf(row, std::min(selEnd, shownEnd)), count);
            selections.append({a, b - a, selected});
        }
        painter.setPen(colours.color(group, QPalette::Text));
        if (selections.isEmpty()) {
            // Line by line, so that the budget is looked at between the lines of a wrapped row
            // too.
            for (int l = 0; l < layout->lineCount(); ++l) {
                if ((i > 0 || l > 0) && clock.elapsed() >= kPaintBudgetMs) {
                    whole = false;
                    break;
                }
                layout->lineAt(l).draw(&painter, QPointF(left, top));
            }
            if (!whole) {
                break;
            }
        } else {
            // A row with a selection is drawn as a whole, because the selected ranges are handed
            // to the layout; the budget is not looked at between its lines.
            layout->draw(&painter, QPointF(left, top), selections);
        }
        costliest = std::max(costliest, clock.elapsed() - rowStart);
        // A selection that goes on past the row's line break shows it as a space.
        if (EndsWithBreak(row) && selStart <= shownEnd && selEnd > shownEnd &&
            count >= static_cast<int>(row.text.size())) {
            const int size = static_cast<int>(row.text.size());
            const QTextLine line = LineOf(*layout, size);
            const qreal x = left + (line.isValid() ? line.cursorToX(size) : 0);
            const qreal y = top + (line.isValid() ? line.y() : 0);
            painter.fillRect(QRectF(x, y, CharWidth(), lineHeight),
                             colours.color(group, QPalette::Highlight));
        }
    }
    if (!whole) {
        // Posted to the event loop, so that waiting input is handled between two paints. The
        // viewport as context cancels the call if it is destroyed first. The caret and the
        // settling of lines wait for a paint that got to the end.
        QTimer::singleShot(0, viewport(), [target = viewport()] { target->update(); });
        return;
    }
    if (m_bLinesToSettle) {
        // The scroll bars counted the rows just laid out by an estimate: now by their lines.
        m_bLinesToSettle = false;
        // Deferred, since settling changes the scroll bars and may scroll, which should not happen
        // in the middle of a paint.
        QTimer::singleShot(0, this, [this] { SettleTextLines(); });
    }
    if (hasFocus() && m_bCaretShown && isEnabled()) {
        painter.fillRect(TextCaretRect(m_nCaret), colours.color(group, QPalette::Text));
    }
}

void ResponseView::SettleTextLines() {
    // The call comes from a timer, and the mode or the wrapping may have changed since it was set.
    if (m_mode != ViewMode::kText || !m_bWrap) {
        return;
    }
    QScrollBar* vertical = verticalScrollBar();
    // Read before the bars are updated: once the maximum has moved, a view that stood at the end
    // would no longer look as if it did. With the find bar open the view stays where it is.
    const bool following =
        vertical->value() == vertical->maximum() && (m_findBar == nullptr || m_findBar->isHidden());
    UpdateScrollBars();
    if (following) {
        ScrollTextTo(UINT64_MAX);
    }
    viewport()->update();
}

QRect ResponseView::TextCaretRect(std::uint64_t position) const {
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    int index = -1;
    qreal x = 0;
    // A position above the top keeps index -1, so its rectangle lies above the view. One below the
    // last row gets the line after it.
    if (position >= m_nTopByte) {
        index = m_bWrap ? VisibleFirstLines().back() : static_cast<int>(rows.size());
        // Goes from the last row up, since a position where one row ends and the next begins
        // belongs to the later one, where the caret shows at the left edge.
        for (std::size_t i = rows.size(); i-- > 0;) {
            if (rows[i].begin <= position) {
                if (m_bWrap) {
                    index = VisibleFirstLines()[i + 1];
                }
                if (position <= rows[i].end) {
                    index = static_cast<int>(i);
                    const int at = IndexOf(rows[i], position);
                    if (m_bWrap) {
                        const auto layout = WrappedLayout(rows[i]);
                        const QTextLine line = LineOf(*layout, at);
                        x = line.isValid() ? line.cursorToX(at) : 0;
                        index = VisibleFirstLines()[i] + (line.isValid() ? line.lineNumber() : 0);
                    } else {
                        const int count = PaintedPrefix(rows[i]);
                        // The same shortened layout as in the paint is enough while the caret is
                        // within it; past it the whole row has to be laid out.
                        x = XOf(*LayOut(rows[i], font(), at <= count ? count : INT_MAX), at);
                    }
                }
                break;
            }
        }
    }
    const int width = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    // The clamp keeps the product with the line height within int.
    return {static_cast<int>(std::floor(kMargin - horizontalScrollBar()->value() + x)),
            kMargin + std::clamp(index, -1, 1 << 20) * LineHeight(), width, LineHeight()};
}

std::uint64_t ResponseView::TextPositionAt(QPoint point) const {
    const int lineHeight = LineHeight();
    // Division truncates towards zero, so points above the view need their own formula. With lines
    // of 20 pixels, y = -1 and y = -20 both give -1, and y = -21 gives -2.
    const int index = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight
                                    : std::max(0, point.y() - kMargin) / lineHeight;
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    if (m_bWrap) {
        const qreal x = point.x() - kMargin;
        if (index < 0) {
            const DecodedRow above = TextRowAt(TextRowsMoved(m_nTopByte, -1));
            const auto layout = WrappedLayout(above);
            return above.begin + above.starts[static_cast<std::size_t>(
                                     IndexAtX(*layout, layout->lineCount() - 1, x))];
        }
        std::size_t i = 0;
        // Finds the last row whose first line is at or above the line pointed at. A point below
        // the text stays with the last row, and IndexAtX then clamps to its last line.
        while (i + 1 < rows.size() && VisibleFirstLines()[i + 1] <= index) {
            ++i;
        }
        const auto layout = WrappedLayout(rows[i]);
        return rows[i].begin + rows[i].starts[static_cast<std::size_t>(
                                   IndexAtX(*layout, index - VisibleFirstLines()[i], x))];
    }
    // A negative index moves up that many rows beyond the top, which lets a drag above the view
    // reach text not on screen. Below the text the last row is taken.
    const DecodedRow row = index < 0 ? TextRowAt(TextRowsMoved(m_nTopByte, index))
                           : index < static_cast<int>(rows.size())
                               ? rows[static_cast<std::size_t>(index)]
                               : rows.back();
    // The horizontal offset is added here and not in the wrapped case, where the bar's range is 0
    // to 0.
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
    return row.begin + row.starts[static_cast<std::size_t>(IndexAtX(row, font(), x))];
}

std::uint64_t ResponseView::TextCharMoved(std::uint64_t position, int step) const {
    const DecodedRow row = TextRowAt(position);
    const int index = IndexOf(row, position);
    const auto at = [](const DecodedRow& r, int i) {
        // Never between the halves of a surrogate pair.
        while (i > 0 &&
               r.starts[static_cast<std::size_t>(i)] == r.starts[static_cast<std::size_t>(i - 1)]) {
            --i;
        }
        return r.begin + r.starts[static_cast<std::size_t>(i)];
    };
    if (step < 0) {
        if (index > 0) {
            return at(row, index - 1);
        }
        if (row.begin <= m_nByteBegin) {
            return position;
        }
        const DecodedRow previous = TextRowAt(row.begin - 1);
        // After a line break one step back lands before the break. Where a long line was merely
        // cut into rows, the end of the previous row is the same position as this row's start, so
        // the step goes over its last character.
        if (EndsWithBreak(previous) || previous.text.empty()) {
            return previous.begin + previous.starts.back();
        }
        return at(previous, static_cast<int>(previous.text.size()) - 1);
    }
    if (position >= m_nByteEnd) {
        return m_nByteEnd;
    }
    if (index < static_cast<int>(row.text.size())) {
        std::size_t next = static_cast<std::size_t>(index) + 1;
        // Passes the second half of a surrogate pair: with starts 0, 0, 4 a step from index 0
        // skips index 1 and lands on offset 4.
        while (next < row.text.size() && row.starts[next] == row.starts[next - 1]) {
            ++next;
        }
        return row.begin + row.starts[next];
    }
    // From the end of the shown text the step goes over the whole break, so CR LF takes one step
    // like LF.
    return row.end;
}

std::uint64_t ResponseView::TextLineMoved(std::uint64_t position, std::int64_t lines) const {
    if (m_bWrap) {
        // Line by line of the view: within the row's lines, then on to the next rows' ones.
        DecodedRow row = TextRowAt(position);
        auto layout = WrappedLayout(row);
        const int at = IndexOf(row, position);
        const QTextLine line = LineOf(*layout, at);
        const qreal x = line.isValid() ? line.cursorToX(at) : 0;
        // The target line counts from the row's first line and may be negative or past its last.
        // The loops below carry it into neighbouring rows: -1 with a row of 3 lines above becomes
        // 2, its last line.
        std::int64_t target = (line.isValid() ? line.lineNumber() : 0) + lines;
        while (target < 0 && row.begin > m_nByteBegin) {
            row = TextRowAt(row.begin - 1);
            layout = WrappedLayout(row);
            target += std::max(1, layout->lineCount());
        }
        while (target >= std::max(1, layout->lineCount()) && row.end < m_nByteEnd) {
            target -= std::max(1, layout->lineCount());
            row = TextRowAt(row.end);
            layout = WrappedLayout(row);
        }
        return row.begin +
               row.starts[static_cast<std::size_t>(IndexAtX(*layout, static_cast<int>(target), x))];
    }
    const DecodedRow row = TextRowAt(position);
    // The x position is carried over rather than the character index, so the caret keeps its
    // column on screen when characters differ in width.
    const qreal x = XOf(*LayOut(row, font()), IndexOf(row, position));
    const DecodedRow target = TextRowAt(TextRowsMoved(row.begin, lines));
    return target.begin + target.starts[static_cast<std::size_t>(IndexAtX(target, font(), x))];
}

void ResponseView::EnsureTextVisible(std::uint64_t position) {
    const int page = VisibleRowCount();
    if (m_bWrap) {
        const DecodedRow row = TextRowAt(position);
        const auto layout = WrappedLayout(row);
        const QTextLine line = LineOf(*layout, IndexOf(row, position));
        const int lineNumber = line.isValid() ? line.lineNumber() : 0;
        bool onScreen = false;
        if (position >= m_nTopByte) {
            const std::vector<DecodedRow>& rows = VisibleTextRows();
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].begin == row.begin) {
                    // Rows in the cache may reach below the view, so being among them is not
                    // enough: the caret's own line must be one of the `page` whole ones.
                    onScreen = VisibleFirstLines()[i] + lineNumber < page;
                    break;
                }
            }
        }
        if (position < m_nTopByte) {
            ScrollTextTo(row.begin);
        } else if (!onScreen) {
            // The line at the bottom of the view.
            ScrollTextTo(TextLinesUp(row.begin, page - 1 - lineNumber));
        }
        return;
    }
    if (position < m_nTopByte) {
        ScrollTextTo(TextRowStart(position));
    } else {
        const std::vector<DecodedRow>& rows = VisibleTextRows();
        bool onScreen = false;
        const std::size_t count = std::min(rows.size(), static_cast<std::size_t>(page));
        for (std::size_t i = 0; i < count; ++i) {
            // A position equal to a row's end belongs to the next row, except at the end of the
            // text, where there is none.
            const bool last = i + 1 == rows.size() || rows[i + 1].begin != rows[i].end;
            if (rows[i].begin <= position && (position < rows[i].end || last)) {
                onScreen = true;
                break;
            }
        }
        if (!onScreen) {
            ScrollTextTo(TextRowsMoved(TextRowStart(position), -(page - 1)));
        }
    }
    const DecodedRow row = TextRowAt(position);
    const auto x = static_cast<int>(XOf(*LayOut(row, font()), IndexOf(row, position)));
    QScrollBar* horizontal = horizontalScrollBar();
    // One cell is kept free at the right, so the caret, or the character at it, is not cut off.
    const int room = viewport()->width() - 2 * kMargin - CharWidth();
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x > horizontal->value() + room) {
        // The range was set from the rows last on screen, and setValue clamps to it; without
        // widening it first, a longer row could not be scrolled far enough.
        horizontal->setRange(0, std::max(horizontal->maximum(), x - room));
        horizontal->setValue(x - room);
    }
}

qreal ResponseView::WrapWidth() const {
    // A cell is left at the right edge, where PaintText can draw a selected line break after a
    // full line. Never less than one cell, so that a very narrow view still wraps.
    return std::max<qreal>(CharWidth(), viewport()->width() - 2 * kMargin - CharWidth());
}

// Keeps layouts by the byte at which their row begins. A change of text, character set, width or
// font, or too many entries, empties the whole cache. Callers hold a shared pointer, so a layout
// in use outlives that.
std::shared_ptr<const QTextLayout> ResponseView::WrappedLayout(const DecodedRow& row) const {
    LayoutCache& cache = m_layouts;
    const qreal width = WrapWidth();
    if (cache.text != m_text.get() || cache.charset != m_shownCharset || cache.width != width ||
        cache.font != font() || cache.rows.size() > kKeptLayouts) {
        cache.rows.clear();
        cache.text = m_text.get();
        cache.charset = m_shownCharset;
        cache.width = width;
        cache.font = font();
    }
    const auto found = cache.rows.find(row.begin);
    // The last row grows while bytes arrive: it keeps its begin but gets another end, and must
    // then be laid out anew.
    if (found != cache.rows.end() && found->second.end == row.end) {
        return found->second.layout;
    }
    std::shared_ptr<const QTextLayout> layout = LayOut(row, font(), INT_MAX, width, LineHeight());
    cache.rows[row.begin] = {row.end, layout};
    return layout;
}

int ResponseView::RowLines(const DecodedRow& row) const {
    return m_bWrap ? std::max(1, WrappedLayout(row)->lineCount()) : 1;
}

bool ResponseView::HasWrappedLayout(const DecodedRow& row) const {
    const LayoutCache& cache = m_layouts;
    // The same tests as in WrappedLayout, without changing the cache; one that would be emptied
    // there counts as holding nothing here. The two must be kept alike.
    if (cache.text != m_text.get() || cache.charset != m_shownCharset ||
        cache.width != WrapWidth() || cache.font != font()) {
        return false;
    }
    const auto found = cache.rows.find(row.begin);
    return found != cache.rows.end() && found->second.end == row.end;
}

int ResponseView::KnownRowLines(const DecodedRow& row) const {
    if (!m_bWrap) {
        return 1;
    }
    if (HasWrappedLayout(row)) {
        return RowLines(row);
    }
    // As many lines as its cells fill, one more for the words carried over.
    const qreal width = static_cast<qreal>(Cells(row)) * CharWidth();
    // 200 cells of 8 pixels are 1600; at a wrap width of 600 that fills 2 whole lines, and the
    // result is 3.
    return 1 + static_cast<int>(width / WrapWidth());
}

// Goes up by whole rows as long as they fit in `lines` together. With 5 lines and rows of 2, 2 and
// 3 above, it takes 4 lines and stops, since the third would make 7. With 0 lines or fewer it
// returns `start`. `exact` says whether rows are laid out to be counted or may be estimated.
std::uint64_t ResponseView::TextLinesUp(std::uint64_t start, int lines, bool exact) const {
    if (!m_bWrap) {
        return TextRowsMoved(start, -std::max(0, lines));
    }
    // A row takes at least one line, so no more than `lines` rows can be passed, and that bounds
    // the read.
    const auto most = static_cast<std::uint64_t>(std::max(1, lines));
    const Bytes bytes =
        ReadBytes(Less(start, most * kRowSpan + korvanel::kRowLookBehind), start + 8);
    int used = 0;
    while (start > bytes.window.heldBegin && start > bytes.window.begin) {
        const std::uint64_t previous = korvanel::RowStart(bytes.window, start - 1, m_shownCharset);
        const DecodedRow row = DecodeAt(bytes, previous);
        const int taken = exact ? RowLines(row) : KnownRowLines(row);
        if (used + taken > lines) {
            break;
        }
        used += taken;
        start = previous;
    }
    return start;
}

std::uint64_t ResponseView::TextLinesDown(std::uint64_t start, int lines) const {
    if (!m_bWrap) {
        return TextRowsMoved(start, std::max(0, lines));
    }
    const auto most = static_cast<std::uint64_t>(std::max(1, lines));
    const Bytes bytes = ReadBytes(Less(start, korvanel::kRowLookBehind),
                                  start + most * kRowSpan + korvanel::kRowLookAhead);
    int used = 0;
    for (;;) {
        const DecodedRow row = DecodeAt(bytes, start);
        const int taken = RowLines(row);
        // The first row is passed even when it alone has more lines than asked for; otherwise a
        // row taller than the view would hold up paging down. The last row is never passed.
        if ((used > 0 && used + taken > lines) || row.end >= bytes.window.heldEnd ||
            row.end <= start) {
            break;
        }
        used += taken;
        start = row.end;
    }
    return start;
}

Qt::ScrollBarPolicy ResponseView::TextHorizontalPolicy() const {
    return m_bWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
}

void ResponseView::SetWrapping(bool on) {
    if (on == m_bWrap) {
        return;
    }
    m_bWrap = on;
    if (m_mode != ViewMode::kText) {
        return;
    }
    setHorizontalScrollBarPolicy(TextHorizontalPolicy());
    // A wrapped row begins at the left edge, so an offset left from before would hide its start.
    horizontalScrollBar()->setValue(0);
    // The kept line numbers were counted for the other setting, and UpdateScrollBars reads the
    // rows, so they are dropped first.
    InvalidateRows();
    UpdateScrollBars();
    EnsureVisible(m_nCaret);
    viewport()->update();
}

ResponseView::Charset ResponseView::ShownCharset() const {
    return m_shownCharset;
}

QString ResponseView::ModeLabelText() const {
    if (m_mode != ViewMode::kText) {
        return {};
    }
    const QString name = CharsetName(m_shownCharset);
    return m_charset == Charset::kAuto ? QStringLiteral("文本 · 自动 (%1)").arg(name)
                                       : QStringLiteral("文本 · %1").arg(name);
}

std::pair<std::uint64_t, std::uint64_t> ResponseView::SelectedBytes() const {
    const std::uint64_t lo = std::min(m_nAnchor, m_nCaret);
    const std::uint64_t hi = std::max(m_nAnchor, m_nCaret);
    // In the text mode positions are byte positions already. In hex mode they are characters of
    // the dump and have to be turned into bytes.
    if (m_mode == ViewMode::kText || m_text == nullptr) {
        return {lo, hi};
    }
    const std::uint64_t begin = m_text->ByteAtChar(lo);
    if (hi == lo) {
        return {begin, begin};
    }
    // The last character selected shows a byte, unless it is a row's line break.
    const std::uint64_t last = m_text->ByteAtChar(hi - 1);
    // If the selection ends within a row's line break, the byte given for that place is itself the
    // exclusive end; otherwise it is selected, and the end is one past it.
    return {begin, (hi - 1) % kRowChars >= kLineChars ? last : last + 1};
}

void ResponseView::SetMode(ViewMode mode) {
    if (mode == m_mode) {
        return;
    }
    StopEditing();
    const std::uint64_t oldLength = m_nEnd - m_nBegin;
    const bool forward = m_nCaret >= m_nAnchor;
    const auto [lo, hi] = SelectedBytes();
    if (mode == ViewMode::kText) {
        WarmUpText(font());
        // The hex mode's own policy is kept here and put back on the way out of the text mode.
        m_hexHorizontalPolicy = horizontalScrollBarPolicy();
        setHorizontalScrollBarPolicy(TextHorizontalPolicy());
        // The top row is turned into a byte while the scroll bar still counts dump rows.
        const std::uint64_t topChar =
            std::min(m_nHexBegin + FirstVisibleLine() * kRowChars, m_nHexEnd);
        const std::uint64_t topByte = m_text != nullptr ? m_text->ByteAtChar(topChar) : 0;
        m_mode = mode;
        m_nBegin = m_nByteBegin;
        m_nEnd = m_nByteEnd;
        // A byte boundary of the dump can be in the middle of a character, so both ends are moved
        // to where one begins.
        const std::uint64_t a = ValidTextPosition(std::clamp(lo, m_nBegin, m_nEnd));
        const std::uint64_t b = ValidTextPosition(std::clamp(hi, m_nBegin, m_nEnd));
        m_nAnchor = forward ? a : b;
        m_nCaret = forward ? b : a;
        m_nTopByte = TextRowStart(std::clamp(topByte, m_nBegin, m_nEnd));
        InvalidateRows();
        UpdateScrollBars();
        // Comes after the bars have their new range, because ScrollTextTo takes the bar's maximum
        // as the last top.
        ScrollTextTo(m_nTopByte);
    } else {
        const std::uint64_t topChar = m_text != nullptr ? m_text->CharAtByte(m_nTopByte) : 0;
        std::uint64_t a = lo;
        std::uint64_t b = hi;
        if (m_text != nullptr) {
            a = m_text->CharAtByte(lo);
            // Goes to the first digit of the last selected byte and past its two, so the byte is
            // covered but not the space after it. With nothing selected both ends stay together.
            b = hi > lo ? m_text->CharAtByte(hi - 1) + 2 : a;
        }
        m_mode = mode;
        setHorizontalScrollBarPolicy(m_hexHorizontalPolicy);
        m_nBegin = m_nHexBegin;
        m_nEnd = m_nHexEnd;
        a = std::clamp(a, m_nBegin, m_nEnd);
        b = std::clamp(b, m_nBegin, m_nEnd);
        m_nAnchor = forward ? a : b;
        m_nCaret = forward ? b : a;
        UpdateScrollBars();
        // The hex bar counts rows, so the characters before the top are divided by the row length.
        // The range is set just before, or the value would be clamped to the text mode's.
        verticalScrollBar()->setValue(static_cast<int>((Less(topChar, m_nHexBegin)) / kRowChars));
    }
    m_toggleAction->setText(mode == ViewMode::kText ? QStringLiteral("以十六进制显示")
                                                    : QStringLiteral("以文本显示"));
    UpdateModeLabel();
    viewport()->update();
    emit textChanged(0, oldLength, m_nEnd - m_nBegin);
    emit selectionChanged();
    if (m_findBar != nullptr) {
        m_findBar->ModeChanged();
    }
}

void ResponseView::SetCharset(Charset charset) {
    if (charset == m_charset) {
        return;
    }
    m_charset = charset;
    m_shownCharset = korvanel::ResolveCharset(
        charset, m_text != nullptr ? m_text->Facts() : korvanel::TextFacts{});
    // Also needed in hex mode: the kept rows were decoded with the old set and would show again on
    // the next switch.
    InvalidateRows();
    if (m_mode == ViewMode::kText) {
        StopEditing();
        const bool forward = m_nCaret >= m_nAnchor;
        const std::uint64_t a = ValidTextPosition(std::min(m_nAnchor, m_nCaret));
        const std::uint64_t b = ValidTextPosition(std::max(m_nAnchor, m_nCaret));
        m_nAnchor = forward ? a : b;
        m_nCaret = forward ? b : a;
        // Where rows begin depends on the character set, so the old top may no longer be a row's
        // start.
        m_nTopByte = TextRowStart(m_nTopByte);
        UpdateScrollBars();
        viewport()->update();
        emit textChanged(0, m_nEnd - m_nBegin, m_nEnd - m_nBegin);
        emit selectionChanged();
    }
    UpdateModeLabel();
}

void ResponseView::ToggleModeByUser() {
    SetMode(m_mode == ViewMode::kText ? ViewMode::kHex : ViewMode::kText);
    emit modeChanged(m_mode);
}

void ResponseView::SetCharsetByUser(Charset charset) {
    // A character set is chosen to read the text: the text is shown.
    if (m_mode != ViewMode::kText) {
        SetMode(ViewMode::kText);
        emit modeChanged(m_mode);
    }
    // Compared on its own, so picking the set already in use switches to the text but reports no
    // change of set.
    if (charset != m_charset) {
        SetCharset(charset);
        emit charsetChanged(charset);
    }
}

void ResponseView::UpdateModeLabel() {
    const QString text = ModeLabelText();
    if (text == m_modeLabel->text() && m_modeLabel->isHidden() == text.isEmpty()) {
        return;
    }
    m_modeLabel->setText(text);
    m_modeLabel->setAccessibleName(text);
    m_modeLabel->setVisible(!text.isEmpty());
    m_modeLabel->adjustSize();
    PlaceChildren();
}

void ResponseView::PlaceChildren() {
    const QRect area = viewport()->geometry();
    if (m_modeLabel != nullptr) {
        m_modeLabel->move(area.right() - m_modeLabel->width() - 1, area.top() + 1);
        m_modeLabel->raise();
    }
    if (m_findBar != nullptr && !m_findBar->isHidden()) {
        const int height = m_findBar->sizeHint().height();
        m_findBar->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
    }
}

void ResponseView::OpenFindBar() {
    StopEditing();
    if (m_findBar == nullptr) {
        // Made when first asked for: its keys are its own, not the window's.
        m_findBar = new ResponseFindBar(this, *this);
    }
    if (m_findBar->isHidden()) {
        setViewportMargins(0, 0, 0, m_findBar->sizeHint().height());
        m_findBar->show();
        PlaceChildren();
        // The viewport is lower now and fewer rows fit, so rows and scroll bars are worked out
        // again.
        InvalidateRows();
        UpdateScrollBars();
    }
    m_findBar->Open();
}

void ResponseView::CloseFindBar() {
    if (m_findBar == nullptr || m_findBar->isHidden()) {
        return;
    }
    const bool focused = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->hide();
    setViewportMargins(0, 0, 0, 0);
    PlaceChildren();
    InvalidateRows();
    // The view may have been at its end with the lower viewport; with the margin gone the greatest
    // top is smaller, and this brings the top back within it.
    UpdateScrollBars();
    if (focused) {
        setFocus();
    }
}

ResponseFindTarget::FindKind ResponseView::Kind() const {
    return m_mode == ViewMode::kText ? FindKind::kText : FindKind::kHexPairs;
}

void ResponseView::ShowFound(std::uint64_t byteBegin, std::uint64_t byteEnd) {
    if (m_mode == ViewMode::kText) {
        // A match comes as bytes, which are positions in the text mode. In hex mode it has to
        // cover both digits of its last byte, as in SetMode, and an empty match just places the
        // caret.
        SetSelection(byteBegin, byteEnd);
    } else if (m_text != nullptr) {
        const std::uint64_t a = m_text->CharAtByte(byteBegin);
        SetSelection(a, byteEnd > byteBegin ? m_text->CharAtByte(byteEnd - 1) + 2 : a);
    }
    EnsureVisible(m_nCaret);
    EnsureVisible(m_nAnchor);
}

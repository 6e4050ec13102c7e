// SPDX-License-Identifier: MIT
#include "ResponseTextRows.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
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

#include "QtText.h"
#include "ResponseText.h"

namespace {

using korvanel::DecodedRow;

// The most bytes a row holds.
constexpr std::uint64_t kRowSpan = 2 * korvanel::kWrapBytes + 8;
// A range is written out this many bytes at a time.
constexpr std::uint64_t kReadBlock = std::uint64_t{1} << 20;
constexpr int kMargin = kResponseMargin;
// Wrapped rows kept at most: several screens' worth, a few MiB.
constexpr std::size_t kKeptLayouts = 512;
// How long a paint lays out and draws rows before it leaves the rest for the next one.
constexpr qint64 kPaintBudgetMs = 6;

// Subtraction that stops at 0. Positions are unsigned, so a look-behind taken from a position near
// the start of the reply would otherwise wrap round to a huge one: Less(10, 64) is 0.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

QString RowText(const DecodedRow& row) {
    return ToQString(row.text);
}

// Whether the row ends with a line break (LF, or CR LF), which it does not show.
bool EndsWithBreak(const DecodedRow& row) {
    // `starts` has one entry more than `text` has UTF-16 units, and the last entry is where the
    // shown text ends. Bytes between it and `row.end` belong to the row but not to its text, and
    // those are the line break's.
    return row.begin + row.starts.back() < row.end;
}

// The index of the character that begins at `position` in `row`, or of the first one after.
int IndexOf(const DecodedRow& row, std::uint64_t position) {
    // The offset is held within the shown text, so a position in or past the line break gives the
    // index text.size(). With starts {0, 1, 3, 4} and a row at 100, position 102 has offset 2 and
    // gives index 2, the character at 103. Both halves of a surrogate pair have the same start,
    // and the lower bound picks the first half.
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
    // The cut is made at a UTF-16 unit, so the caller has to pick a `count` that does not fall
    // inside a surrogate pair, as PaintedPrefix() does.
    if (count < text.size()) {
        text.truncate(count);
    }
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    layout->beginLayout();
    for (int i = 0;; ++i) {
        // Lines have to be created between beginLayout() and endLayout(), and an invalid one means
        // that the text is used up.
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // Without wrapping the one line gets a width far beyond a view's, and the loop ends after
        // it. With wrapping, line i is placed i * lineHeight down, so with 16 pixel lines the
        // third begins at y = 32. LineMoved() and Paint() rely on these line numbers and offsets.
        line.setLineWidth(width > 0 ? width : 1e7);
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
    const QTextLine line = layout.lineForTextPosition(index);
    if (line.isValid() || layout.lineCount() == 0) {
        return line;
    }
    return layout.lineAt(layout.lineCount() - 1);
}

// The result is relative to the row's left edge, without the margin or the horizontal scroll,
// which callers add themselves. A layout without lines gives 0.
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
    const int index = line.xToCursor(x, QTextLine::CursorBetweenCharacters);
    // The result may be text.size(), the place after the last character. Callers use it as an
    // index into `starts`, which has an entry for that place too.
    return std::clamp(index, 0, static_cast<int>(layout.text().size()));
}

// Lays out the whole row without wrapping and keeps nothing, so a call costs a full layout. The
// wrapping paths use the other overload on a layout from WrappedLayout().
int IndexAtX(const DecodedRow& row, const QFont& font, qreal x) {
    return IndexAtX(*LayOut(row, font), 0, x);
}

// How many character cells a row takes at most: two for the wide characters of East Asia, one
// for any other. A cheap bound for the horizontal scroll bar, without laying out the row.
std::size_t Cells(const DecodedRow& row) {
    std::size_t cells = 0;
    for (const char16_t c : row.text) {
        // A surrogate pair comes to three, two for its high half and one for its low half. That is
        // more than the pair needs, which does no harm to an upper bound.
        cells += c >= 0x1100 && !(c >= 0xDC00 && c <= 0xDFFF) ? 2 : 1;
    }
    return cells;
}

// What the text mode's first rows would otherwise pay for in the middle of a reply, paid once
// when the text is first shown: the GB18030 tables, and the fonts that the fixed-pitch font falls
// back to for other scripts (a character that no font holds loads every one of them), each
// loaded on its first use. Later glyphs cost little, and the paint's budget spreads them.
void WarmUpText(const QFont& font) {
    // Once per process, with the font of the first call: a later change of font does not warm up
    // again.
    static bool warmed = false;
    if (warmed) {
        return;
    }
    warmed = true;
    const std::uint8_t gb[] = {0xD6, 0xD0, 0x81, 0x30, 0x81, 0x30};
    DecodedRow row;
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
    // Layout alone does not rasterise glyphs, so the probe is also drawn, into a tiny image that
    // is thrown away.
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    layout.draw(&painter, QPointF(0, 0));
}

}  // namespace

// Copies the bytes [from, to) of the reply into a buffer of its own, with a window that says where
// they lie and which bytes are held at all. Callers may ask for more than there is at either end,
// as the range is first clamped to what the view took in. What comes back can therefore be shorter
// than asked for, and the loops over it test the window's bounds and not their own request.
ResponseTextRows::Bytes ResponseTextRows::ReadBytes(std::uint64_t from, std::uint64_t to) const {
    Bytes bytes;
    bytes.window.heldBegin = m_taken.byteBegin;
    bytes.window.heldEnd = m_taken.byteEnd;
    from = std::clamp(from, m_taken.byteBegin, m_taken.byteEnd);
    to = std::clamp(to, from, m_taken.byteEnd);
    // An empty range or a missing text leaves the buffer empty, with a window whose begin and end
    // are equal.
    if (m_taken.text != nullptr && to > from) {
        bytes.data.resize(static_cast<std::size_t>(to - from));
        if (!m_taken.text->CopyBytes(from, to, bytes.data.data())) {
            // The oldest bytes left since the view took the text in: what is still there.
            const std::uint64_t now = m_taken.text->HeldBytesNow().begin;
            bytes.window.heldBegin = std::max(m_taken.byteBegin, std::min(now, m_taken.byteEnd));
            from = std::clamp(from, bytes.window.heldBegin, to);
            bytes.data.resize(static_cast<std::size_t>(to - from));
            if (!m_taken.text->CopyBytes(from, to, bytes.data.data())) {
                // When the second copy fails too, the window comes back empty. TextOf() takes an
                // empty window as the sign to stop.
                bytes.data.clear();
                to = from;
            }
        }
    }
    bytes.window.data = bytes.data.data();
    bytes.window.begin = from;
    bytes.window.end = from + bytes.data.size();
    return bytes;
}

// Decodes the one row that begins at `start`, which has to be a row's start already: it is clamped
// to the window but not aligned. The row's end is clamped to the window as well, so an empty
// window gives a row of no bytes. Callers read `starts.back()` without a test, so DecodeRow() must
// leave at least one entry in `starts` even then.
DecodedRow ResponseTextRows::DecodeAt(const Bytes& bytes, std::uint64_t start) const {
    const korvanel::ByteWindow& window = bytes.window;
    start = std::clamp(start, window.begin, window.end);
    const std::uint64_t end =
        std::clamp(korvanel::RowEnd(window, start, m_shownCharset), start, window.end);
    DecodedRow row;
    korvanel::DecodeRow(window.data + (start - window.begin), static_cast<std::size_t>(end - start),
                        start, m_shownCharset, row);
    return row;
}

// Where rows begin depends on the charset as well as on the bytes, so the answer holds for
// `m_shownCharset` alone. The look-behind gives RowStart() the bytes before `at` that it works
// from.
std::uint64_t ResponseTextRows::TextRowStart(std::uint64_t at) const {
    const Bytes bytes = ReadBytes(Less(at, korvanel::kRowLookBehind), at + 8);
    return korvanel::RowStart(bytes.window, at, m_shownCharset);
}

// The window reaches back far enough to find the row's start and forward by the longest row a
// start could have, plus the look-ahead that RowEnd() works with. Each call copies and decodes
// afresh, so loops over many rows use one larger window with DecodeAt() instead.
DecodedRow ResponseTextRows::TextRowAt(std::uint64_t position) const {
    const Bytes bytes = ReadBytes(Less(position, korvanel::kRowLookBehind),
                                  position + kRowSpan + korvanel::kRowLookAhead);
    return DecodeAt(bytes, korvanel::RowStart(bytes.window, position, m_shownCharset));
}

// Moves from a row's start by whole rows, up when `rows` is negative, and stops at the first or
// last row held. No row is longer than kRowSpan bytes, so `count` times that is enough for one
// read to serve the whole move: 24 rows need at most 24 * kRowSpan bytes besides the look-around.
// With 0 rows `start` comes back unchanged.
std::uint64_t ResponseTextRows::TextRowsMoved(std::uint64_t start, std::int64_t rows) const {
    const auto count = static_cast<std::uint64_t>(rows < 0 ? -rows : rows);
    if (rows < 0) {
        const Bytes bytes =
            ReadBytes(Less(start, count * kRowSpan + korvanel::kRowLookBehind), start + 8);
        for (std::uint64_t i = 0; i < count && start > bytes.window.heldBegin; ++i) {
            // The byte before a row's start belongs to the row above, so the start of the row that
            // holds it is one row up.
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

int ResponseTextRows::PaintedPrefix(const DecodedRow& row) const {
    // Scrolled to the left, a row shows no more characters than fit in the view, a few more
    // for good measure: in the fixed-pitch font and its fallbacks a character takes a cell or
    // two. Laying out the rest would cost a row of characters never seen before (binary bytes
    // read as GB18030) milliseconds that nobody sees.
    const int size = static_cast<int>(row.text.size());
    if (m_bWrap || Area().horizontalScrollBar()->value() > 0) {
        return size;
    }
    // With a viewport of 800 pixels and characters 8 wide this is 108 units at most. While
    // wrapping or scrolled sideways the whole row is returned above, since the prefix would then
    // miss characters that are on screen.
    int count = std::min(size, Area().viewport()->width() / m_host.CharWidth() + 8);
    if (count < size && row.starts[static_cast<std::size_t>(count)] ==
                            row.starts[static_cast<std::size_t>(count - 1)]) {
        ++count;  // not between the halves of a surrogate pair
    }
    return count;
}

int ResponseTextRows::VisibleRowCount() const {
    // Counts the rows that fit whole between the margins: a viewport 408 high with 16 pixel lines
    // holds (408 - 8) / 16 = 25. One is the least, so page sizes worked out from this stay
    // positive even in a view too small for a line.
    return std::max(1, (Area().viewport()->height() - 2 * kMargin) / m_host.LineHeight());
}

// The rows from `m_nTopByte` down, two more than fit whole so that a partly visible last row is
// there to paint. The cache is keyed on the top byte and the row count alone. A new charset, font
// or width leaves that key as it was, so such changes must go through Invalidate(). The reference
// is to the cache itself, and a later call with another key refills it under the caller.
const std::vector<DecodedRow>& ResponseTextRows::VisibleTextRows() const {
    const int count = VisibleRowCount() + 2;
    if (m_rowCache.valid && m_rowCache.top == m_nTopByte && m_rowCache.count == count) {
        return m_rowCache.rows;
    }
    m_rowCache.rows.clear();
    const Bytes bytes = ReadBytes(
        Less(m_nTopByte, korvanel::kRowLookBehind),
        m_nTopByte + static_cast<std::uint64_t>(count) * kRowSpan + korvanel::kRowLookAhead);
    std::uint64_t start = std::max(m_nTopByte, bytes.window.heldBegin);
    for (int i = 0; i < count; ++i) {
        // The row is added before the end is tested, so the result has at least one row even for
        // an empty text. PositionAt() relies on that when it takes `rows.back()`.
        m_rowCache.rows.push_back(DecodeAt(bytes, start));
        const std::uint64_t end = m_rowCache.rows.back().end;
        if (end >= bytes.window.heldEnd || end <= start) {
            // After a final line break comes an empty last row.
            if (end > start && korvanel::RowStart(bytes.window, end, m_shownCharset) == end) {
                m_rowCache.rows.push_back(DecodeAt(bytes, end));
            }
            break;
        }
        start = end;
    }
    m_rowCache.firstLines.clear();
    m_rowCache.valid = true;
    m_rowCache.top = m_nTopByte;
    m_rowCache.count = count;
    return m_rowCache.rows;
}

// Running totals of the lines that the visible rows take, with one entry more than there are rows:
// rows of 1, 3 and 2 lines give 0, 1, 4, 6. Row i covers the screen lines from entry i up to entry
// i + 1, and the last entry is the first line below them. While wrapping, this lays out each
// visible row that has no layout yet.
const std::vector<int>& ResponseTextRows::VisibleFirstLines() const {
    const std::vector<DecodedRow>& rows = VisibleTextRows();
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

std::uint64_t ResponseTextRows::ValidPosition(std::uint64_t position) const {
    const DecodedRow row = TextRowAt(position);
    const std::uint64_t offset = Less(position, row.begin);
    // A position inside the line break goes back to the end of the shown text, so a caret cannot
    // stand between CR and LF.
    if (offset >= row.starts.back()) {
        return row.begin + row.starts.back();
    }
    // The last start that is not past the offset. With starts {0, 1, 3, 4}, offset 2 lies inside
    // the two-byte character, the upper bound finds 3 and the entry before it is 1, where that
    // character begins. IndexOf() rounds the other way, so the two cannot stand in for each other.
    const auto next =
        std::upper_bound(row.starts.begin(), row.starts.end(), static_cast<std::uint32_t>(offset));
    return row.begin + *std::prev(next);
}

QString ResponseTextRows::TextOf(std::uint64_t from, std::uint64_t to) const {
    from = std::clamp(from, m_taken.byteBegin, m_taken.byteEnd);
    to = std::clamp(to, from, m_taken.byteEnd);
    std::u16string text;
    // The walk begins at the start of the row that holds `from`, since decoding from the middle of
    // a row could begin inside a character. What lies before `from` is filtered out below.
    std::uint64_t start = TextRowStart(from);
    while (start < to) {
        const std::uint64_t limit = std::min(start + kReadBlock, m_taken.byteEnd);
        const Bytes bytes =
            ReadBytes(Less(start, korvanel::kRowLookBehind), limit + korvanel::kRowLookAhead);
        if (bytes.window.begin > start || bytes.window.end <= start) {
            break;  // dropped meanwhile
        }
        while (start < to && start < limit) {
            const DecodedRow row = DecodeAt(bytes, start);
            for (std::size_t i = 0; i < row.text.size(); ++i) {
                const std::uint64_t at = row.begin + row.starts[i];
                // A character belongs to the range when its first byte does. The two halves of a
                // surrogate pair share that byte, so they go in or stay out together.
                if (at >= from && at < to) {
                    text.push_back(row.text[i]);
                }
            }
            // A line break is judged by its last byte, and CR LF becomes a single LF. A range that
            // ends between the two leaves the break out.
            if (EndsWithBreak(row) && row.end - 1 >= from && row.end - 1 < to) {
                text.push_back(u'\n');
            }
            // A row that does not advance would keep the loop here for good, so what was gathered
            // so far is returned.
            if (row.end <= start) {
                return ToQString(text);
            }
            start = row.end;
        }
    }
    return ToQString(text);
}

// The vertical bar's value is a byte offset from the first byte held, not a row number. Its
// maximum, set by UpdateScrollBars(), therefore gives the last byte that may be at the top, and
// UINT64_MAX as `top` means the end of the text. The maximum has to be up to date for the text and
// the mode before this is called. Any lower target is first taken back to its row's start.
void ResponseTextRows::ScrollTextTo(std::uint64_t top) {
    QScrollBar* bar = Area().verticalScrollBar();
    const std::uint64_t last = m_taken.byteBegin + static_cast<std::uint64_t>(bar->maximum());
    top = top >= last ? last : TextRowStart(std::max(top, m_taken.byteBegin));
    m_nTopByte = top;
    // While this is set, ScrollBarMoved() ignores the value it is told, which here is one that
    // `m_nTopByte` already reflects.
    m_bScrolling = true;
    bar->setValue(static_cast<int>(top - m_taken.byteBegin));
    m_bScrolling = false;
    Invalidate();
    UpdateScrollBars();
    Area().viewport()->update();
}

void ResponseTextRows::UpdateScrollBars() {
    const int page = VisibleRowCount();
    const std::uint64_t lastStart = TextRowStart(m_taken.byteEnd);
    // The highest top byte that still puts the last line at the bottom of the view. With 25 lines
    // to a page and no wrapping, that is 24 rows above the last row. While wrapping, a last row of
    // 3 lines leaves 22 lines to fill with whole rows above it. If the last row alone fills the
    // page or more, TextLinesUp() takes no row and the last row itself is the top.
    const std::uint64_t lastTop =
        !m_bWrap ? TextRowsMoved(lastStart, -(page - 1))
        : m_bEstimateLines
            ? TextLinesUp(lastStart, page - KnownRowLines(TextRowAt(m_taken.byteEnd)), false)
            : TextLinesUp(lastStart, page - RowLines(TextRowAt(m_taken.byteEnd)));
    // The top can fall out of range without a scroll: old bytes are dropped, so `byteBegin` passes
    // it, or the rows come to fewer lines than before, so `lastTop` falls behind it.
    const std::uint64_t top = m_nTopByte < m_taken.byteBegin
                                  ? m_taken.byteBegin
                                  : (m_nTopByte > lastTop ? lastTop : m_nTopByte);
    if (top != m_nTopByte) {
        m_nTopByte = TextRowStart(top);
        Invalidate();
    }
    QScrollBar* vertical = Area().verticalScrollBar();
    // A new range can change the bar's value by itself, so the guard covers setRange() as well as
    // setValue(). The value is set again even when the top stayed where it was, because the offset
    // from `byteBegin` shrinks as old bytes are dropped. The casts need the held bytes to fit an
    // int.
    m_bScrolling = true;
    vertical->setRange(0, static_cast<int>(lastTop - m_taken.byteBegin));
    vertical->setPageStep(page * 64);
    // The unit is one byte, which is not a row. ScrollBarAction() replaces the bar's own steps
    // with moves by whole rows or lines.
    vertical->setSingleStep(1);
    vertical->setValue(static_cast<int>(m_nTopByte - m_taken.byteBegin));
    m_bScrolling = false;
    UpdateTextWidth();
}

void ResponseTextRows::UpdateTextWidth() {
    QScrollBar* horizontal = Area().horizontalScrollBar();
    if (m_bWrap) {
        // The empty range also brings the value back to 0, which the wrapped rows need: Paint()
        // subtracts that value from their left edge too.
        horizontal->setRange(0, 0);
        return;
    }
    // As wide as the widest row on screen may be.
    std::size_t widest = 0;
    for (const DecodedRow& row : VisibleTextRows()) {
        widest = std::max(widest, Cells(row));
    }
    const int width =
        static_cast<int>(std::min<std::size_t>(widest + 1, 1 << 16)) * m_host.CharWidth() +
        2 * kMargin + 1;
    horizontal->setRange(0, std::max(0, width - Area().viewport()->width()));
    horizontal->setPageStep(std::max(1, Area().viewport()->width()));
    horizontal->setSingleStep(m_host.CharWidth());
}

void ResponseTextRows::Paint(QPainter& painter, const Marks& marks) {
    const QPalette::ColorGroup group = !Area().isEnabled()       ? QPalette::Disabled
                                       : Area().isActiveWindow() ? QPalette::Active
                                                                 : QPalette::Inactive;
    const QPalette& colours = Area().palette();
    const int lineHeight = m_host.LineHeight();
    const qreal left = kMargin - Area().horizontalScrollBar()->value();
    const std::uint64_t selStart = marks.selBegin;
    const std::uint64_t selEnd = marks.selEnd;
    QTextCharFormat selected;
    selected.setBackground(colours.brush(group, QPalette::Highlight));
    selected.setForeground(colours.brush(group, QPalette::HighlightedText));
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    const int shown =
        std::min(static_cast<int>(rows.size()), Area().viewport()->height() / lineHeight + 2);
    // Rows with characters never drawn before take long to lay out and draw (each new glyph is
    // shaped and rasterised, each new script loads a font): past a budget the rest is left for
    // a paint of its own, so that the window never waits for a screenful at once.
    QElapsedTimer clock;
    clock.start();
    bool whole = true;
    int screenLine = 0;
    // The longest time a row has taken in this paint, used as the guess for the next one.
    qint64 costliest = 0;
    for (int i = 0; i < shown; ++i) {
        const DecodedRow& row = rows[static_cast<std::size_t>(i)];
        const int top = kMargin + (m_bWrap ? screenLine : i) * lineHeight;
        // While wrapping, a few rows can fill the viewport before `shown` is reached.
        if (top > Area().viewport()->height()) {
            break;
        }
        // A row is not begun when it would end past the budget, as long as the costliest so far.
        const qint64 rowStart = clock.elapsed();
        // With 4 ms gone and 3 ms the costliest row so far, 7 is past the budget of 6 and the row
        // is left. The first row is exempt, so a paint makes some progress however slow that row
        // is.
        if (i > 0 && rowStart + costliest >= kPaintBudgetMs) {
            whole = false;
            break;
        }
        const int count = PaintedPrefix(row);
        // This has to be asked before WrappedLayout() below, which puts the row in the cache and
        // would make the answer true.
        if (m_bWrap && !HasWrappedLayout(row)) {
            m_bLinesToSettle = true;
        }
        const std::shared_ptr<const QTextLayout> layout =
            m_bWrap ? WrappedLayout(row)
                    : std::shared_ptr<const QTextLayout>(LayOut(row, Area().font(), count));
        screenLine += std::max(1, layout->lineCount());
        QList<QTextLayout::FormatRange> selections;
        const std::uint64_t shownEnd = row.begin + row.starts.back();
        // The selection is cut to the row's shown text, then to the prefix laid out. One that
        // begins past the prefix gets a length of 0.
        if (selEnd > row.begin && selStart < shownEnd) {
            const int a = std::min(IndexOf(row, std::max(selStart, row.begin)), count);
            const int b = std::min(IndexOf(row, std::min(selEnd, shownEnd)), count);
            selections.append({a, b - a, selected});
        }
        painter.setPen(colours.color(group, QPalette::Text));
        if (selections.isEmpty()) {
            // Line by line, so that the budget is looked at between the lines of a wrapped row
            // too.
            for (int l = 0; l < layout->lineCount(); ++l) {
                // The very first line is drawn whatever the time, so a single huge row still shows
                // something.
                if ((i > 0 || l > 0) && clock.elapsed() >= kPaintBudgetMs) {
                    whole = false;
                    break;
                }
                // The point is the same for all lines of a row, since LayOut() gave each line its
                // own y within the layout.
                layout->lineAt(l).draw(&painter, QPointF(left, top));
            }
            if (!whole) {
                break;
            }
        } else {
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
            painter.fillRect(QRectF(x, y, m_host.CharWidth(), lineHeight),
                             colours.color(group, QPalette::Highlight));
        }
    }
    if (!whole) {
        // Deferred, so that this paint returns first. The next one starts again from the top row,
        // now with the glyphs and wrapped layouts of this one at hand. This early return also
        // leaves the caret undrawn and `m_bLinesToSettle` set, for the paint that gets through.
        QTimer::singleShot(0, Area().viewport(),
                           [target = Area().viewport()] { target->update(); });
        return;
    }
    if (m_bLinesToSettle) {
        // The scroll bars counted the rows just laid out by an estimate: now by their lines.
        m_bLinesToSettle = false;
        // Run after the paint, because settling changes the scroll bars and asks for a repaint.
        // The call uses this object but is bound to the area, so the object has to be there for as
        // long as the area may deliver it.
        QTimer::singleShot(0, &Area(), [this] { SettleTextLines(); });
    }
    if (marks.caretShown) {
        painter.fillRect(CaretRect(marks.caret), colours.color(group, QPalette::Text));
    }
}

void ResponseTextRows::SettleTextLines() {
    // The mode or the wrapping may have changed between the paint that asked for this and now.
    if (!m_bActive || !m_bWrap) {
        return;
    }
    QScrollBar* vertical = Area().verticalScrollBar();
    // Read before UpdateScrollBars(), which moves the maximum: compared afterwards, a view that
    // stood at the end would seem to have left it.
    const bool following = vertical->value() == vertical->maximum() && m_host.FollowsEnd();
    UpdateScrollBars();
    if (following) {
        ScrollTextTo(UINT64_MAX);
    }
    Area().viewport()->update();
}

QRect ResponseTextRows::CaretRect(std::uint64_t position) const {
    const std::vector<DecodedRow>& rows = VisibleTextRows();
    int index = -1;
    qreal x = 0;
    // `index` is a line on screen, counted from the top row. A position above the top keeps -1 and
    // so gets a rectangle one line above the margin. One below the visible rows gets the line
    // after them. Callers thus get a rectangle on the right side of the view without a scroll.
    if (position >= m_nTopByte) {
        index = m_bWrap ? VisibleFirstLines().back() : static_cast<int>(rows.size());
        // From the bottom up, so that a position where one row ends and the next begins goes to
        // the next row, at its left edge.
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
                        // The same prefix is laid out as Paint() used, which keeps the caret in
                        // step with the glyphs drawn and spares a long row's full layout. A caret
                        // past the prefix needs the whole row.
                        x = XOf(*LayOut(rows[i], Area().font(), at <= count ? count : INT_MAX), at);
                    }
                }
                break;
            }
        }
    }
    const int width =
        std::max(1, Area().style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &Area()));
    return {static_cast<int>(std::floor(kMargin - Area().horizontalScrollBar()->value() + x)),
            kMargin + std::clamp(index, -1, 1 << 20) * m_host.LineHeight(), width,
            m_host.LineHeight()};
}

std::uint64_t ResponseTextRows::PositionAt(QPoint point) const {
    const int lineHeight = m_host.LineHeight();
    // Division rounds towards 0, so points above the viewport are counted apart. With 16 pixel
    // lines, y from -1 to -16 gives -1 and y = -17 gives -2. Below the top edge the margin counts
    // to the first line, so y from 0 to 19 gives 0 and 20 gives 1.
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
        while (i + 1 < rows.size() && VisibleFirstLines()[i + 1] <= index) {
            ++i;
        }
        const auto layout = WrappedLayout(rows[i]);
        return rows[i].begin + rows[i].starts[static_cast<std::size_t>(
                                   IndexAtX(*layout, index - VisibleFirstLines()[i], x))];
    }
    // Without wrapping, a line is a row. A negative index counts rows above the top one, and an
    // index below the last row gives the last row.
    const DecodedRow row = index < 0 ? TextRowAt(TextRowsMoved(m_nTopByte, index))
                           : index < static_cast<int>(rows.size())
                               ? rows[static_cast<std::size_t>(index)]
                               : rows.back();
    // The scroll is added because the layout counts from the row's left edge, which may be off
    // screen.
    const qreal x = point.x() - kMargin + Area().horizontalScrollBar()->value();
    return row.begin + row.starts[static_cast<std::size_t>(IndexAtX(row, Area().font(), x))];
}

std::uint64_t ResponseTextRows::CharMoved(std::uint64_t position, int step) const {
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
        // A caret after the first character or later stays in its row.
        if (index > 0) {
            return at(row, index - 1);
        }
        if (row.begin <= m_taken.byteBegin) {
            return position;
        }
        // The byte before the row's start is the last one of the row above.
        const DecodedRow previous = TextRowAt(row.begin - 1);
        // After a line break the caret goes to the end of the shown text, before the break. A long
        // row that was split without a break ends at the very position where this row begins, so
        // going there would not move the caret, and it goes to the start of that row's last
        // character instead.
        if (EndsWithBreak(previous) || previous.text.empty()) {
            return previous.begin + previous.starts.back();
        }
        return at(previous, static_cast<int>(previous.text.size()) - 1);
    }
    if (position >= m_taken.byteEnd) {
        return m_taken.byteEnd;
    }
    if (index < static_cast<int>(row.text.size())) {
        // With starts {0, 1, 1, 5}, one plain character and one surrogate pair, index 1 first
        // gives 2, which has the same start as 1, and so moves on to 3: the caret goes from offset
        // 1 to 5 in one step.
        std::size_t next = static_cast<std::size_t>(index) + 1;
        while (next < row.text.size() && row.starts[next] == row.starts[next - 1]) {
            ++next;
        }
        return row.begin + row.starts[next];
    }
    // At the end of the shown text, one step passes the whole line break, CR LF included.
    return row.end;
}

std::uint64_t ResponseTextRows::LineMoved(std::uint64_t position, std::int64_t lines) const {
    if (m_bWrap) {
        // Line by line of the view: within the row's lines, then on to the next rows' ones.
        DecodedRow row = TextRowAt(position);
        auto layout = WrappedLayout(row);
        const int at = IndexOf(row, position);
        const QTextLine line = LineOf(*layout, at);
        // The column is kept as a pixel offset, taken anew from `position` at each call. A caret
        // that passes through a short line therefore goes on from that line's end, not from the
        // wider column it had before.
        const qreal x = line.isValid() ? line.cursorToX(at) : 0;
        std::int64_t target = (line.isValid() ? line.lineNumber() : 0) + lines;
        while (target < 0 && row.begin > m_taken.byteBegin) {
            row = TextRowAt(row.begin - 1);
            layout = WrappedLayout(row);
            target += std::max(1, layout->lineCount());
        }
        while (target >= std::max(1, layout->lineCount()) && row.end < m_taken.byteEnd) {
            target -= std::max(1, layout->lineCount());
            row = TextRowAt(row.end);
            layout = WrappedLayout(row);
        }
        return row.begin +
               row.starts[static_cast<std::size_t>(IndexAtX(*layout, static_cast<int>(target), x))];
    }
    const DecodedRow row = TextRowAt(position);
    const qreal x = XOf(*LayOut(row, Area().font()), IndexOf(row, position));
    const DecodedRow target = TextRowAt(TextRowsMoved(row.begin, lines));
    return target.begin +
           target.starts[static_cast<std::size_t>(IndexAtX(target, Area().font(), x))];
}

void ResponseTextRows::EnsureVisible(std::uint64_t position) {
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
                    // The row being among the visible ones is not enough, as its later lines may
                    // lie below the page.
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
        // The visible rows include spare ones that are not whole on screen, so the search stops at
        // a page.
        const std::size_t count = std::min(rows.size(), static_cast<std::size_t>(page));
        for (std::size_t i = 0; i < count; ++i) {
            // A row's end is the next row's begin and counts as being there. The last row has no
            // next one, so its end counts as part of it.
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
    // The sideways scroll comes after the vertical one, because ScrollTextTo() sets the horizontal
    // range anew for the rows then on screen.
    const DecodedRow row = TextRowAt(position);
    const auto x = static_cast<int>(XOf(*LayOut(row, Area().font()), IndexOf(row, position)));
    QScrollBar* horizontal = Area().horizontalScrollBar();
    const int room = Area().viewport()->width() - 2 * kMargin - m_host.CharWidth();
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x > horizontal->value() + room) {
        // The range was worked out from cells and may fall short of the measured x, in which case
        // setValue() would be cut off. With 800 pixels and characters of 8, `room` is 784, so x =
        // 1000 needs the value 216.
        horizontal->setRange(0, std::max(horizontal->maximum(), x - room));
        horizontal->setValue(x - room);
    }
}

// A character's width is kept free at the right, where Paint() can show a selected line break as a
// space. A viewport of 800 with characters of 8 leaves 800 - 8 - 8 = 784. The least is one
// character, so the width stays above 0, which LayOut() would take as no wrapping and
// KnownRowLines() divides by.
qreal ResponseTextRows::WrapWidth() const {
    return std::max<qreal>(m_host.CharWidth(),
                           Area().viewport()->width() - 2 * kMargin - m_host.CharWidth());
}

std::shared_ptr<const QTextLayout> ResponseTextRows::WrappedLayout(const DecodedRow& row) const {
    LayoutCache& cache = m_layouts;
    const qreal width = WrapWidth();
    // One cache serves one text, charset, width and font, and a change of any of them empties it.
    // It is also emptied as a whole once it has grown past its limit, without picking out the
    // oldest rows. Layouts are handed out as shared pointers, so one that a caller still holds
    // outlives this.
    if (cache.text != m_taken.text.get() || cache.charset != m_shownCharset ||
        cache.width != width || cache.font != Area().font() || cache.rows.size() > kKeptLayouts) {
        cache.rows.clear();
        cache.text = m_taken.text.get();
        cache.charset = m_shownCharset;
        cache.width = width;
        cache.font = Area().font();
    }
    const auto found = cache.rows.find(row.begin);
    // The last row grows while the reply arrives: its begin stays and its end moves on. An entry
    // with another end is therefore out of date and is laid out again.
    if (found != cache.rows.end() && found->second.end == row.end) {
        return found->second.layout;
    }
    std::shared_ptr<const QTextLayout> layout =
        LayOut(row, Area().font(), INT_MAX, width, m_host.LineHeight());
    cache.rows[row.begin] = {row.end, layout};
    return layout;
}

// The exact count, for which a row without a kept layout is laid out now. Where that would cost
// too much, KnownRowLines() is used.
int ResponseTextRows::RowLines(const DecodedRow& row) const {
    return m_bWrap ? std::max(1, WrappedLayout(row)->lineCount()) : 1;
}

// Looks without laying out or emptying anything. The conditions have to match those in
// WrappedLayout(), or a row would be called known and then be laid out after all.
bool ResponseTextRows::HasWrappedLayout(const DecodedRow& row) const {
    const LayoutCache& cache = m_layouts;
    if (cache.text != m_taken.text.get() || cache.charset != m_shownCharset ||
        cache.width != WrapWidth() || cache.font != Area().font()) {
        return false;
    }
    const auto found = cache.rows.find(row.begin);
    return found != cache.rows.end() && found->second.end == row.end;
}

int ResponseTextRows::KnownRowLines(const DecodedRow& row) const {
    if (!m_bWrap) {
        return 1;
    }
    if (HasWrappedLayout(row)) {
        return RowLines(row);
    }
    // As many lines as its cells fill, one more for the words carried over.
    const qreal width = static_cast<qreal>(Cells(row)) * m_host.CharWidth();
    // 250 cells of 8 pixels are 2000 wide, and at a width of 784 that gives 1 + 2 = 3 lines. The
    // real count can differ, which is why Paint() asks for SettleTextLines() after it has laid out
    // such rows.
    return 1 + static_cast<int>(width / WrapWidth());
}

// Goes up from the row at `start` by as many whole rows as fit in `lines`, and returns the start
// of the highest one. If the rows above have 2, 2 and 3 lines and `lines` is 5, two are taken,
// since the third would make 7. A row has at least one line, so 0 or fewer lines leave `start` as
// it is. Without `exact`, rows not laid out yet are counted by the estimate.
std::uint64_t ResponseTextRows::TextLinesUp(std::uint64_t start, int lines, bool exact) const {
    if (!m_bWrap) {
        return TextRowsMoved(start, -std::max(0, lines));
    }
    // As a row takes at least one line, no more than `lines` rows can be passed, and that bounds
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

std::uint64_t ResponseTextRows::TextLinesDown(std::uint64_t start, int lines) const {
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
        // The first row is passed even when it has more lines than asked for, or paging down would
        // stick at a row taller than the view. After it, a row is passed when it fits whole: with
        // 24 lines and rows of 10 each, two are passed. The last row is not passed, so the result
        // is a row's start with text below it or the last row.
        if ((used > 0 && used + taken > lines) || row.end >= bytes.window.heldEnd ||
            row.end <= start) {
            break;
        }
        used += taken;
        start = row.end;
    }
    return start;
}

Qt::ScrollBarPolicy ResponseTextRows::TextHorizontalPolicy() const {
    return m_bWrap ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
}

// TakenIn() is passed no text, so `m_taken` has to see the changes that the view makes to `taken`,
// and both arguments have to outlive this object.
ResponseTextRows::ResponseTextRows(ResponseRowsHost& host, const ResponseTextTaken& taken)
    : m_host(host), m_taken(taken) {}

ResponseTextRows::~ResponseTextRows() = default;

void ResponseTextRows::SetCharset(korvanel::TextCharset charset) {
    // The top byte may fall inside a row or a character of the new charset. Reread() brings it
    // back to a row's start and counts the rows again.
    m_shownCharset = charset;
    Invalidate();
}

void ResponseTextRows::Reread() {
    m_nTopByte = TextRowStart(m_nTopByte);
    UpdateScrollBars();
}

void ResponseTextRows::SetWrapping(bool on) {
    m_bWrap = on;
    // A mode that is not shown must leave the shared scroll bars alone. The setting is kept, and
    // Enter() applies it.
    if (!m_bActive) {
        return;
    }
    Area().setHorizontalScrollBarPolicy(TextHorizontalPolicy());
    Area().horizontalScrollBar()->setValue(0);
    Invalidate();
    UpdateScrollBars();
}

void ResponseTextRows::Enter(std::uint64_t topByte) {
    WarmUpText(Area().font());
    Area().setHorizontalScrollBarPolicy(TextHorizontalPolicy());
    // Set before the rows are worked out, as SetWrapping() and SettleTextLines() do nothing to the
    // view without it.
    m_bActive = true;
    m_nTopByte = TextRowStart(std::clamp(topByte, m_taken.byteBegin, m_taken.byteEnd));
    Invalidate();
    // This order matters: ScrollTextTo() limits its target by the vertical bar's maximum, which
    // until this call is whatever the bar held before, perhaps another mode's range.
    UpdateScrollBars();
    ScrollTextTo(m_nTopByte);
}

void ResponseTextRows::FontChanged() {
    // The line height is built into the layouts but is not part of the cache's key, so they are
    // dropped here outright.
    m_layouts.rows.clear();
    Invalidate();
}

void ResponseTextRows::TakenIn(bool toEnd) {
    // A frame lays out no row: the scroll bars count the rows not yet laid out by an estimate,
    // which the paint that lays them out settles.
    m_bEstimateLines = true;
    UpdateScrollBars();
    if (toEnd) {
        ScrollToEnd();
    }
    // Cleared after the scroll to the end, which is to use the estimates too. Calls from elsewhere
    // then count exactly.
    m_bEstimateLines = false;
}

ResponseRows::Span ResponseTextRows::PositionsOf(Span bytes) const {
    // Both ends go back to where a caret may stand, so a range that ends inside a character leaves
    // that character out.
    return {ValidPosition(std::clamp(bytes.begin, m_taken.byteBegin, m_taken.byteEnd)),
            ValidPosition(std::clamp(bytes.end, m_taken.byteBegin, m_taken.byteEnd))};
}

std::uint64_t ResponseTextRows::LineEnd(std::uint64_t position) const {
    const DecodedRow row = TextRowAt(position);
    return row.begin + row.starts.back();
}

ResponseRows::Span ResponseTextRows::WordAt(std::uint64_t position) const {
    const DecodedRow row = TextRowAt(position);
    const QString line = ToQString(row.text);
    // The closing entry of `starts` is left out of the search, so a position at or past the end of
    // the shown text gives the index text.size(). WordSpan() answers that with an empty range.
    const auto found = std::lower_bound(row.starts.begin(), row.starts.end() - 1,
                                        static_cast<std::uint32_t>(position - row.begin));
    const auto [begin, end] = WordSpan(line, static_cast<qsizetype>(found - row.starts.begin()));
    if (begin == end) {
        return {position, position};
    }
    return {row.begin + row.starts[static_cast<std::size_t>(begin)],
            row.begin + row.starts[static_cast<std::size_t>(end)]};
}

ResponseRows::Span ResponseTextRows::LineAt(std::uint64_t position) const {
    const DecodedRow row = TextRowAt(position);
    return {row.begin, row.end};
}

int ResponseTextRows::EditOffset(std::uint64_t position) const {
    // Writes out the text from the first byte held, so the cost grows with the position. In return
    // CR LF counts as one and a surrogate pair as two, as in the string that TextOf() gives.
    return static_cast<int>(TextOf(m_taken.byteBegin, position).size());
}

void ResponseTextRows::ScrollBarMoved(int value) {
    if (!m_bScrolling) {
        // The value can point into the middle of a row, and the top is taken back to that row's
        // start. The bar itself is left where it was put, so a drag is not pulled back under the
        // pointer.
        m_nTopByte = TextRowStart(m_taken.byteBegin + static_cast<std::uint64_t>(value));
        Invalidate();
        UpdateTextWidth();
    }
}

void ResponseTextRows::ScrollBarAction(int action) {
    // One less than the view holds, so that a line of the old page stays on screen.
    const std::int64_t page = std::max(1, VisibleRowCount() - 1);
    std::int64_t rows = 0;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            rows = 1;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            rows = -1;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            rows = page;
            break;
        case QAbstractSlider::SliderPageStepSub:
            rows = -page;
            break;
        default:
            return;
    }
    // While wrapping, a page is the lines on screen, whatever rows they belong to.
    const bool byPage = action == QAbstractSlider::SliderPageStepAdd ||
                        action == QAbstractSlider::SliderPageStepSub;
    const std::uint64_t top = !byPage || !m_bWrap ? TextRowsMoved(m_nTopByte, rows)
                              : rows > 0 ? TextLinesDown(m_nTopByte, static_cast<int>(page))
                                         : TextLinesUp(m_nTopByte, static_cast<int>(page));
    // The slider position, not the value, is what a bar takes over once its action has been
    // handled, so this replaces the step it would have made. It also keeps the position within its
    // range.
    Area().verticalScrollBar()->setSliderPosition(static_cast<int>(top - m_taken.byteBegin));
}

bool ResponseTextRows::Wheel(int steps) {
    // Two notches up at 3 lines each give -6, towards the start. While wrapping these are whole
    // rows, which may be several lines each.
    const std::int64_t rows = -static_cast<std::int64_t>(steps) * QApplication::wheelScrollLines();
    ScrollTextTo(TextRowsMoved(m_nTopByte, rows));
    return true;
}

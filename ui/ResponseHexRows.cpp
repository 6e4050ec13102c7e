// SPDX-License-Identifier: MIT
#include "ResponseHexRows.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <string>

#include "HexDump.h"
#include "ResponseText.h"

namespace {

// Lays out, scrolls and paints the response as a hex dump of fixed-length rows, so that line and
// column come from dividing a character position by the row length instead of from a table.
// Positions count characters of the dump and are measured from m_taken.charBegin; ByteAt and
// CharAt lead from them to bytes of the reply and back. The vertical scroll bar counts rows and is
// itself the record of the first visible line, which painting, hit testing and the caret read. Its
// range must be up to date before it is moved, hence UpdateScrollBars comes first in Enter and
// TakenIn.
constexpr std::uint64_t kRowChars = korvanel::kHexDumpRowLength;
// The characters of a row before its CR LF: where a caret may stand is 0..kLineChars.
constexpr std::uint64_t kLineChars = kRowChars - 2;
constexpr int kMargin = kResponseMargin;

// Stops at 0 where unsigned subtraction would wrap round to a huge number.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The exact advance of one character of the fixed-pitch font.
qreal Advance(const QFont& font) {
    // Measuring a whole row of digits and dividing keeps the fraction of a pixel that would add up
    // to a visible drift along the row. At least 1, because PositionAt divides by it.
    return std::max<qreal>(1.0, QFontMetricsF(font).horizontalAdvance(
                                    QString(static_cast<qsizetype>(kLineChars), QLatin1Char('0'))) /
                                    static_cast<qreal>(kLineChars));
}

}  // namespace

ResponseHexRows::ResponseHexRows(ResponseRowsHost& host, const ResponseTextTaken& taken)
    : m_host(host), m_taken(taken) {}

std::uint64_t ResponseHexRows::ByteAt(const korvanel::ResponseText& text, std::uint64_t at) {
    return korvanel::HexDumpByteAt(text.ChunkAtChar(at), at);
}

std::uint64_t ResponseHexRows::CharAt(const korvanel::ResponseText& text, std::uint64_t at) {
    return korvanel::HexDumpCharAt(text.ChunkAtByte(at), at);
}

std::uint64_t ResponseHexRows::LineCount() const {
    // The extra line is the one after the last CR LF, where a caret at charEnd stands: 132
    // characters in rows of 66 make 3 lines. An empty text has 1, so LineCount() - 1 is a valid
    // upper bound for clamping.
    return (m_taken.charEnd - m_taken.charBegin) / kRowChars + 1;
}

std::uint64_t ResponseHexRows::FirstVisibleLine() const {
    return static_cast<std::uint64_t>(m_host.Area().verticalScrollBar()->value());
}

// Scrolls to the row that shows `topByte`, the counterpart of TopByte. The range is set before the
// value, since a scroll bar cuts a value to its current range; a byte whose row lies before
// charBegin leads to the first line.
void ResponseHexRows::Enter(std::uint64_t topByte) {
    QAbstractScrollArea& area = m_host.Area();
    const std::uint64_t topChar = m_taken.text != nullptr ? CharAt(*m_taken.text, topByte) : 0;
    area.setHorizontalScrollBarPolicy(m_horizontalPolicy);
    UpdateScrollBars();
    area.verticalScrollBar()->setValue(
        static_cast<int>((Less(topChar, m_taken.charBegin)) / kRowChars));
}

void ResponseHexRows::Leave() {
    // Remembered so that Enter can put the same policy back after another mode has changed it.
    m_horizontalPolicy = m_host.Area().horizontalScrollBarPolicy();
}

void ResponseHexRows::TakenIn(bool toEnd) {
    // The new range has to be in place first: ScrollToEnd goes to the maximum set here.
    UpdateScrollBars();
    if (toEnd) {
        ScrollToEnd();
    }
}

std::uint64_t ResponseHexRows::ValidPosition(std::uint64_t position) const {
    // Never between a row's CR and LF, nor after its last character and before its CR LF.
    const std::uint64_t column = (position - m_taken.charBegin) % kRowChars;
    // In a row of 66, column 64 stands before the CR and stays; column 65 stands between CR and LF
    // and goes back by one.
    return column > kLineChars ? position - (column - kLineChars) : position;
}

ResponseRows::Span ResponseHexRows::BytesOf(Span positions) const {
    const std::uint64_t lo = positions.begin;
    const std::uint64_t hi = positions.end;
    if (m_taken.text == nullptr) {
        return {lo, hi};
    }
    const std::uint64_t begin = ByteAt(*m_taken.text, lo);
    if (hi == lo) {
        return {begin, begin};
    }
    // The last character selected shows a byte, unless it is a row's line break.
    const std::uint64_t last = ByteAt(*m_taken.text, hi - 1);
    // For a line break, the byte found at its position is itself the exclusive end and so stays
    // outside the span; for any other character the byte it belongs to is included whole, even if
    // only one of its digits is selected.
    return {begin, (hi - 1) % kRowChars >= kLineChars ? last : last + 1};
}

ResponseRows::Span ResponseHexRows::PositionsOf(Span bytes) const {
    std::uint64_t a = bytes.begin;
    std::uint64_t b = bytes.end;
    if (m_taken.text != nullptr) {
        // From the first hex digit of the first byte to past the hex pair of the last one.
        a = CharAt(*m_taken.text, bytes.begin);
        b = bytes.end > bytes.begin ? CharAt(*m_taken.text, bytes.end - 1) + 2 : a;
    }
    // Bytes whose rows are no longer taken in collapse onto the nearest end, so the result can be
    // an empty span.
    return {std::clamp(a, m_taken.charBegin, m_taken.charEnd),
            std::clamp(b, m_taken.charBegin, m_taken.charEnd)};
}

std::uint64_t ResponseHexRows::TopByte() const {
    // The last line can be the empty one, which begins at charEnd; the bound also holds if the
    // scroll bar is still set for more rows than there are now.
    const std::uint64_t topChar =
        std::min(m_taken.charBegin + FirstVisibleLine() * kRowChars, m_taken.charEnd);
    return m_taken.text != nullptr ? ByteAt(*m_taken.text, topChar) : 0;
}

std::uint64_t ResponseHexRows::CharMoved(std::uint64_t position, int step) const {
    const std::uint64_t column = (position - m_taken.charBegin) % kRowChars;
    if (step < 0) {
        if (position == m_taken.charBegin) {
            return position;
        }
        // From the start of a row, 2 back skips the LF and CR: 66 becomes 64, the end of the row
        // above. Going forward, 64 becomes 66 in the same way.
        return column == 0 ? position - 2 : position - 1;
    }
    if (position >= m_taken.charEnd) {
        return m_taken.charEnd;
    }
    return column == kLineChars ? position + 2 : position + 1;
}

std::uint64_t ResponseHexRows::LineMoved(std::uint64_t position, std::int64_t lines) const {
    const std::uint64_t offset = position - m_taken.charBegin;
    const auto line = static_cast<std::int64_t>(offset / kRowChars);
    const std::uint64_t column = offset % kRowChars;
    // Signed, so that moving up past the first line gives a negative number to clamp and does not
    // wrap.
    const std::int64_t target =
        std::clamp<std::int64_t>(line + lines, 0, static_cast<std::int64_t>(LineCount()) - 1);
    return std::min(m_taken.charBegin + static_cast<std::uint64_t>(target) * kRowChars + column,
                    m_taken.charEnd);
}

std::uint64_t ResponseHexRows::LineEnd(std::uint64_t position) const {
    // Stops before the CR LF, whereas the span of LineAt takes the line break in.
    return std::min(LineAt(position).begin + kLineChars, m_taken.charEnd);
}

ResponseRows::Span ResponseHexRows::WordAt(std::uint64_t position) const {
    // The row is read once and looked at as a whole.
    const std::uint64_t lineStart = position - (position - m_taken.charBegin) % kRowChars;
    const QString line = TextOf(lineStart, std::min(lineStart + kLineChars, m_taken.charEnd));
    // WordSpan works in offsets within the row, so a word does not run on into the next row; the
    // row's start is added back below.
    const auto [begin, end] = WordSpan(line, static_cast<qsizetype>(position - lineStart));
    if (begin == end) {
        return {position, position};
    }
    return {lineStart + static_cast<std::uint64_t>(begin),
            lineStart + static_cast<std::uint64_t>(end)};
}

ResponseRows::Span ResponseHexRows::LineAt(std::uint64_t position) const {
    const std::uint64_t lineStart = position - (position - m_taken.charBegin) % kRowChars;
    return {lineStart, std::min(lineStart + kRowChars, m_taken.charEnd)};
}

QString ResponseHexRows::TextOf(std::uint64_t from, std::uint64_t to) const {
    if (m_taken.text == nullptr || to <= from) {
        return {};
    }
    std::string chars(static_cast<std::size_t>(to - from), '\0');
    // Copy can refuse, for instance when rows have been dropped; callers then get an empty string,
    // as they do for an empty or reversed range.
    if (!m_taken.text->Copy(from, to, chars.data())) {
        return {};
    }
    return QString::fromLatin1(chars.data(), static_cast<qsizetype>(chars.size()));
}

// Each row before the position counts one less than in the dump: position 70 is row 1, column 4,
// and becomes 65 + 4 = 69.
int ResponseHexRows::EditOffset(std::uint64_t position) const {
    // The copy holds each CR LF as one line break: a row is 65 characters there.
    const std::uint64_t offset = position - m_taken.charBegin;
    return static_cast<int>(offset / kRowChars * (kLineChars + 1) + offset % kRowChars);
}

std::uint64_t ResponseHexRows::PositionAt(QPoint point) const {
    const int lineHeight = m_host.LineHeight();
    // Above the view (a drag going up) is the line before the first; its top margin is
    // still the first line.
    const qint64 row = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight
                                     : std::max(0, point.y() - kMargin) / lineHeight;
    const qint64 line = std::clamp<qint64>(static_cast<qint64>(FirstVisibleLine()) + row, 0,
                                           static_cast<qint64>(LineCount()) - 1);
    const qreal x = point.x() - kMargin + m_host.Area().horizontalScrollBar()->value();
    // Rounded, not cut off: a point past the middle of a character puts the caret after it. The
    // upper bound keeps the caret out of the CR LF.
    const qint64 column = std::clamp<qint64>(std::llround(x / Advance(m_host.Area().font())), 0,
                                             static_cast<qint64>(kLineChars));
    const std::uint64_t lineStart =
        m_taken.charBegin + static_cast<std::uint64_t>(line) * kRowChars;
    return std::min(lineStart + static_cast<std::uint64_t>(column), m_taken.charEnd);
}

QRect ResponseHexRows::CaretRect(std::uint64_t position) const {
    QAbstractScrollArea& area = m_host.Area();
    const std::uint64_t offset = position - m_taken.charBegin;
    const std::uint64_t line = offset / kRowChars;
    const std::uint64_t column = offset % kRowChars;
    const auto row = static_cast<qint64>(line) - static_cast<qint64>(FirstVisibleLine());
    const qreal x = kMargin - area.horizontalScrollBar()->value() +
                    Advance(area.font()) * static_cast<qreal>(column);
    const int width =
        std::max(1, area.style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, &area));
    const int lineHeight = m_host.LineHeight();
    // The row is bounded before it is multiplied, so that a caret far from the visible rows does
    // not overflow int; one above the view is placed a single row above the first.
    return {static_cast<int>(std::floor(x)),
            kMargin + static_cast<int>(std::clamp<qint64>(row, -1, 1 << 20)) * lineHeight, width,
            lineHeight};
}

void ResponseHexRows::EnsureVisible(std::uint64_t position) {
    QAbstractScrollArea& area = m_host.Area();
    const std::uint64_t offset = position - m_taken.charBegin;
    const auto line = static_cast<qint64>(offset / kRowChars);
    QScrollBar* vertical = area.verticalScrollBar();
    if (line < vertical->value()) {
        vertical->setValue(static_cast<int>(line));
    } else if (line >= vertical->value() + vertical->pageStep()) {
        vertical->setValue(static_cast<int>(line - vertical->pageStep() + 1));
    }
    const qreal advance = Advance(area.font());
    const auto x = static_cast<int>(advance * static_cast<qreal>(offset % kRowChars));
    QScrollBar* horizontal = area.horizontalScrollBar();
    // One character's width is held back, so that the character after the caret is in view too.
    const int room = area.viewport()->width() - 2 * kMargin - static_cast<int>(std::ceil(advance));
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x > horizontal->value() + room) {
        horizontal->setValue(x - room);
    }
}

void ResponseHexRows::UpdateScrollBars() {
    QAbstractScrollArea& area = m_host.Area();
    const int lineHeight = m_host.LineHeight();
    // Only rows that fit whole are counted, so that the last line can be scrolled fully into view;
    // at least 1 keeps the page step usable in a very low viewport.
    const int visible = std::max(1, (area.viewport()->height() - 2 * kMargin) / lineHeight);
    const auto lines = static_cast<qint64>(LineCount());
    QScrollBar* vertical = area.verticalScrollBar();
    vertical->setRange(0, static_cast<int>(std::max<qint64>(0, lines - visible)));
    vertical->setPageStep(visible);
    vertical->setSingleStep(1);
    const qreal advance = Advance(area.font());
    const int width =
        static_cast<int>(std::ceil(advance * static_cast<qreal>(kLineChars))) + 2 * kMargin + 1;
    QScrollBar* horizontal = area.horizontalScrollBar();
    // This bar counts pixels, while the vertical one counts rows.
    horizontal->setRange(0, std::max(0, width - area.viewport()->width()));
    horizontal->setPageStep(std::max(1, area.viewport()->width()));
    horizontal->setSingleStep(static_cast<int>(std::ceil(advance)));
}

void ResponseHexRows::ScrollToEnd() {
    QScrollBar* vertical = m_host.Area().verticalScrollBar();
    vertical->setValue(vertical->maximum());
}

void ResponseHexRows::Paint(QPainter& painter, const Marks& marks) {
    QAbstractScrollArea& area = m_host.Area();
    const QPalette::ColorGroup group = !area.isEnabled()       ? QPalette::Disabled
                                       : area.isActiveWindow() ? QPalette::Active
                                                               : QPalette::Inactive;
    const QPalette& colours = area.palette();
    const QFontMetrics metrics(area.font());
    const int lineHeight = m_host.LineHeight();
    const qreal advance = Advance(area.font());
    const qreal left = kMargin - area.horizontalScrollBar()->value();
    const std::uint64_t begin = m_taken.charBegin;
    const std::uint64_t end = m_taken.charEnd;
    const std::uint64_t first = FirstVisibleLine();
    const std::uint64_t lines = LineCount();
    // The inner min keeps the subtraction from wrapping if the scroll bar is past the last line.
    // Two rows more than fit cover those cut off at the bottom: height 100 and line height 16 give
    // 6 + 2 = 8.
    const std::uint64_t shown = std::min<std::uint64_t>(
        lines - std::min(first, lines),
        static_cast<std::uint64_t>(area.viewport()->height() / lineHeight + 2));
    // The rows on screen, written out in one go; rows dropped meanwhile stay blank until the
    // next update.
    std::uint64_t from = std::min(begin + first * kRowChars, end);
    const std::uint64_t to = std::min(begin + (first + shown) * kRowChars, end);
    std::string chars;
    if (m_taken.text != nullptr && to > from) {
        // The text may hold less by now than when m_taken was filled, so the copy starts at what
        // is still held.
        from = std::max(from, std::min(m_taken.text->HeldNow().begin, to));
        // Rounded up to a row's start, because a row partly gone cannot be drawn: with `begin` 0,
        // 70 becomes 132. This can pass `to`, hence the test that follows.
        from = begin + (from - begin + kRowChars - 1) / kRowChars * kRowChars;
        if (from < to) {
            chars.resize(static_cast<std::size_t>(to - from));
            // Rows can still be dropped between HeldNow and Copy; the screen is then drawn without
            // text.
            if (!m_taken.text->Copy(from, to, chars.data())) {
                chars.clear();
            }
        }
    }
    const std::uint64_t selStart = marks.selBegin;
    const std::uint64_t selEnd = marks.selEnd;
    for (std::uint64_t i = 0; i < shown; ++i) {
        const std::uint64_t lineStart = begin + (first + i) * kRowChars;
        const int top = kMargin + static_cast<int>(i) * lineHeight;
        QString line;
        if (lineStart >= from && lineStart < from + chars.size()) {
            line = QString::fromLatin1(chars.data() + (lineStart - from),
                                       static_cast<qsizetype>(kLineChars));
        }
        const int baseline = top + metrics.ascent();
        painter.setPen(colours.color(group, QPalette::Text));
        painter.drawText(QPointF(left, baseline), line);
        // Half-open spans overlap by this test; the last condition leaves out the empty line at
        // charEnd, which has nothing to mark.
        if (selEnd > lineStart && selStart < lineStart + kRowChars && lineStart < end) {
            const std::uint64_t a = std::max(selStart, lineStart) - lineStart;
            // A selection [60, 70) marks columns 60 to 64 of row 0 plus one space for the line
            // break, and columns 0 to 4 of row 1.
            const std::uint64_t b = std::min(selEnd, lineStart + kLineChars) - lineStart;
            // A selection that goes on past the row's end shows its line break as a space.
            const qreal extra = selEnd > lineStart + kLineChars ? advance : 0;
            const QRectF box(left + advance * static_cast<qreal>(a), top,
                             advance * static_cast<qreal>(b - a) + extra, lineHeight);
            painter.fillRect(box, colours.color(group, QPalette::Highlight));
            painter.setPen(colours.color(group, QPalette::HighlightedText));
            // The row has already been drawn in the normal colour; the box covers the selected
            // part, which is drawn again on top in the highlight's text colour.
            painter.drawText(QPointF(box.left(), baseline),
                             line.mid(static_cast<qsizetype>(a), static_cast<qsizetype>(b - a)));
        }
    }
    // Drawn last, so that neither text nor highlight covers it.
    if (marks.caretShown) {
        painter.fillRect(CaretRect(marks.caret), colours.color(group, QPalette::Text));
    }
}

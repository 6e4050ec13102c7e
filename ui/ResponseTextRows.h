// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <Qt>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ResponseRows.h"
#include "TextDecoder.h"

class QAbstractScrollArea;
class QTextLayout;

// The text mode's rows: the received bytes read as text in a character set. Positions are the
// received bytes (counted from the reply's first byte) where characters begin; the rows are
// those of korvanel::RowStart and RowEnd, decoded only while they are on screen. With wrapping
// on, a row takes as many lines of the view's width as its text needs, and only the rows on
// screen (and, to place the last one at the bottom, as many before it as fill the screen) are
// laid out. The vertical scroll bar counts bytes from the first held: a row begins where it
// stops, and its steps move by rows.
class ResponseTextRows final : public ResponseRows {
public:
    ResponseTextRows(ResponseRowsHost& host, const ResponseTextTaken& taken);
    ~ResponseTextRows() override;

    // The character set the bytes are read in; changing it forgets the rows read.
    korvanel::TextCharset Charset() const { return m_shownCharset; }
    void SetCharset(korvanel::TextCharset charset);
    // The rows were read again (another character set) while the mode is shown: the top of the
    // screen goes to a row's start and the scroll bars count the rows again.
    void Reread();
    // Whether each row takes as many lines of the view's width as it needs (on as it starts);
    // off, the rows stay one line each and the horizontal scroll bar reaches the end of the
    // widest row on screen.
    bool Wrapping() const { return m_bWrap; }
    void SetWrapping(bool on);

    Span Held() const override { return {m_taken.byteBegin, m_taken.byteEnd}; }
    void Enter(std::uint64_t topByte) override;
    void Leave() override { m_bActive = false; }
    void Invalidate() override { m_rowCache.valid = false; }
    void FontChanged() override;
    void TakenIn(bool toEnd) override;
    std::uint64_t ValidPosition(std::uint64_t position) const override;
    Span BytesOf(Span positions) const override { return positions; }
    Span PositionsOf(Span bytes) const override;
    std::uint64_t TopByte() const override { return m_nTopByte; }
    std::uint64_t CharMoved(std::uint64_t position, int step) const override;
    std::uint64_t LineMoved(std::uint64_t position, std::int64_t lines) const override;
    std::uint64_t LineEnd(std::uint64_t position) const override;
    Span WordAt(std::uint64_t position) const override;
    Span LineAt(std::uint64_t position) const override;
    QString TextOf(std::uint64_t from, std::uint64_t to) const override;
    int EditOffset(std::uint64_t position) const override;
    std::uint64_t PositionAt(QPoint point) const override;
    QRect CaretRect(std::uint64_t position) const override;
    void EnsureVisible(std::uint64_t position) override;
    void UpdateScrollBars() override;
    void ScrollToEnd() override { ScrollTextTo(UINT64_MAX); }
    void ScrollBarMoved(int value) override;
    void ScrollBarAction(int action) override;
    bool Wheel(int steps) override;
    void Paint(QPainter& painter, const Marks& marks) override;

private:
    QAbstractScrollArea& Area() const { return m_host.Area(); }

    // Received bytes [from, to) clamped to those held, with the rows' bounds.
    struct Bytes {
        std::vector<std::uint8_t> data;
        korvanel::ByteWindow window;
    };
    Bytes ReadBytes(std::uint64_t from, std::uint64_t to) const;
    korvanel::DecodedRow DecodeAt(const Bytes& bytes, std::uint64_t start) const;
    std::uint64_t TextRowStart(std::uint64_t at) const;
    korvanel::DecodedRow TextRowAt(std::uint64_t position) const;
    // The row start `rows` rows before (negative) or after the one that starts at `start`.
    std::uint64_t TextRowsMoved(std::uint64_t start, std::int64_t rows) const;
    // The rows from the top of the screen on, as many as the screen shows and one more.
    const std::vector<korvanel::DecodedRow>& VisibleTextRows() const;
    void ScrollTextTo(std::uint64_t top);
    // The horizontal scroll bar's range: the widest row on screen (nothing while wrapping).
    void UpdateTextWidth();
    // With wrapping on: the row laid out in lines of the view's width (kept for the rows met
    // lately), how many lines it takes (one without wrapping), the width it wraps at.
    std::shared_ptr<const QTextLayout> WrappedLayout(const korvanel::DecodedRow& row) const;
    int RowLines(const korvanel::DecodedRow& row) const;
    // The lines of a row already laid out, else an estimate from its characters that lays out
    // nothing: what a frame that follows the reply counts the rows by.
    int KnownRowLines(const korvanel::DecodedRow& row) const;
    bool HasWrappedLayout(const korvanel::DecodedRow& row) const;
    // The scroll bars counted rows by estimates that their layouts have since replaced: counts
    // them again, keeping the view at the reply's end when it followed it.
    void SettleTextLines();
    // While wrapping: the line on screen where each row on screen begins, and one past the
    // last (the rows laid out).
    const std::vector<int>& VisibleFirstLines() const;
    qreal WrapWidth() const;
    // The row start above `start` (below it) from which the rows up to `start` (from `start`
    // on) take at most `lines` lines, or one row when the first takes more.
    std::uint64_t TextLinesUp(std::uint64_t start, int lines, bool exact = true) const;
    std::uint64_t TextLinesDown(std::uint64_t start, int lines) const;
    // The horizontal scroll bar's policy: off while wrapping, else as needed.
    Qt::ScrollBarPolicy TextHorizontalPolicy() const;
    int VisibleRowCount() const;
    // How many UTF-16 units of `row` the screen can show: the rest is not laid out.
    int PaintedPrefix(const korvanel::DecodedRow& row) const;

    ResponseRowsHost& m_host;
    const ResponseTextTaken& m_taken;
    korvanel::TextCharset m_shownCharset = korvanel::TextCharset::kUtf8;
    bool m_bActive = false;  // the mode is shown
    // The first row on screen.
    std::uint64_t m_nTopByte = 0;
    bool m_bScrolling = false;  // the rows themselves move the scroll bar
    struct RowCache {
        bool valid = false;
        std::uint64_t top = 0;
        int count = 0;
        std::vector<korvanel::DecodedRow> rows;
        // While wrapping: the line on screen where each row begins, and one past the last.
        std::vector<int> firstLines;
    };
    mutable RowCache m_rowCache;
    bool m_bWrap = true;
    // Wrapped rows by their first byte, for one text, character set, font and width.
    struct WrappedRow {
        std::uint64_t end = 0;
        std::shared_ptr<const QTextLayout> layout;
    };
    struct LayoutCache {
        const void* text = nullptr;
        korvanel::TextCharset charset = korvanel::TextCharset::kUtf8;
        qreal width = 0;
        QFont font;
        std::unordered_map<std::uint64_t, WrappedRow> rows;
    };
    mutable LayoutCache m_layouts;
    // Within a frame that takes in the text: wrapped rows not laid out count by an estimate.
    bool m_bEstimateLines = false;
    // Rows were laid out since the scroll bars last counted them.
    bool m_bLinesToSettle = false;
};

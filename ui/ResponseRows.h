// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

class QAbstractScrollArea;
class QPainter;

namespace korvanel {
class ResponseText;
}

// Space between the view's frame and its rows, as a plain text field leaves it.
inline constexpr int kResponseMargin = 4;

// What a mode's rows read from the view that shows them.
class ResponseRowsHost {
public:
    // The scroll area the rows are painted in: its viewport, scroll bars, font, palette, style.
    virtual QAbstractScrollArea& Area() const = 0;
    virtual int LineHeight() const = 0;
    virtual int CharWidth() const = 0;
    // Whether the view keeps the reply's last line on screen as it grows (the find bar is closed).
    virtual bool FollowsEnd() const = 0;

protected:
    ~ResponseRowsHost() = default;
};

// The text that the view shows, as it last took it in: the characters of its dump rows held,
// [charBegin, charEnd) counted as ResponseText::Appended() counts, and the received bytes that
// they show, [byteBegin, byteEnd) counted from the reply's first byte.
struct ResponseTextTaken {
    std::shared_ptr<const korvanel::ResponseText> text;
    std::uint64_t charBegin = 0;
    std::uint64_t charEnd = 0;
    std::uint64_t byteBegin = 0;
    std::uint64_t byteEnd = 0;
};

// The rows of one of the view's modes: where a caret may stand, how it moves, the words and lines,
// the text of a range, where things are on screen, the scroll bars and the painting. The view
// keeps what every mode shares (the selection and caret, the caret's blink, the editable copy, the
// context menu, following the reply's end, the find bar, the accessible text) and asks the mode
// shown for the rest. A mode counts positions in its own way (Held()); between modes, and with
// the find bar, positions go as bytes of the reply (BytesOf(), PositionsOf(), TopByte()).
// A mode reads the text the view took in and the view's scroll area; it holds no text of its own.
class ResponseRows {
public:
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
    };
    // What a paint shows beside the rows: the selection [selBegin, selEnd), and the caret when
    // `caretShown`.
    struct Marks {
        std::uint64_t selBegin = 0;
        std::uint64_t selEnd = 0;
        std::uint64_t caret = 0;
        bool caretShown = false;
    };

    virtual ~ResponseRows() = default;

    // The positions shown: [begin, end).
    virtual Span Held() const = 0;
    // The mode is shown from now on, with about the byte `topByte` at the top of the screen.
    virtual void Enter(std::uint64_t topByte) = 0;
    // Another mode is shown from now on.
    virtual void Leave() = 0;
    // The text was taken in again, or the view's size or font changed: forgets what was worked
    // out for the rows (FontChanged() also what took the font's measures).
    virtual void Invalidate() = 0;
    virtual void FontChanged() { Invalidate(); }
    // After the text was taken in: counts the rows again (quickly, by estimates where rows are
    // not laid out yet), then, when `toEnd`, scrolls to the last line.
    virtual void TakenIn(bool toEnd) = 0;

    // Where a caret may stand: `position` (within Held()) or the nearest such position before it.
    virtual std::uint64_t ValidPosition(std::uint64_t position) const = 0;
    // The bytes of the reply that the positions [span.begin, span.end) show, and the positions
    // that show the bytes [span.begin, span.end) (clamped to Held()).
    virtual Span BytesOf(Span positions) const = 0;
    virtual Span PositionsOf(Span bytes) const = 0;
    // The byte shown at the top of the screen.
    virtual std::uint64_t TopByte() const = 0;

    // The position one character before (`step` < 0) or after `position`, and `lines` lines above
    // (negative) or below it, in the same column where it can.
    virtual std::uint64_t CharMoved(std::uint64_t position, int step) const = 0;
    virtual std::uint64_t LineMoved(std::uint64_t position, std::int64_t lines) const = 0;
    // Where the End key takes the caret: the end of the line that holds `position`.
    virtual std::uint64_t LineEnd(std::uint64_t position) const = 0;
    // The word (letters, digits and "_", within one row) that holds the character at
    // `position`, which is shown; an empty range at `position` when that character is none.
    virtual Span WordAt(std::uint64_t position) const = 0;
    // The row that holds `position` (within Held()): its first position and where the next one
    // begins (its line break included).
    virtual Span LineAt(std::uint64_t position) const = 0;
    // The text of the positions [from, to), within Held(): the dump's characters, or the
    // characters that the bytes show with each line break as LF.
    virtual QString TextOf(std::uint64_t from, std::uint64_t to) const = 0;
    // Where `position` is in the editable copy's text (every line break there one character).
    virtual int EditOffset(std::uint64_t position) const = 0;

    // The position nearest to `point` in the viewport, and the rectangle of a position's caret.
    virtual std::uint64_t PositionAt(QPoint point) const = 0;
    virtual QRect CaretRect(std::uint64_t position) const = 0;
    // Scrolls so that `position` is on screen.
    virtual void EnsureVisible(std::uint64_t position) = 0;
    virtual void UpdateScrollBars() = 0;
    // Scrolls to the last line.
    virtual void ScrollToEnd() = 0;
    // The vertical scroll bar moved to `value`, or was asked for one of its actions.
    virtual void ScrollBarMoved(int value) = 0;
    virtual void ScrollBarAction(int action) = 0;
    // The wheel turned `steps` notches (up positive): true when the mode scrolled, false to
    // leave it to the scroll area.
    virtual bool Wheel(int steps) = 0;
    // Paints the rows on screen, the selection and the caret.
    virtual void Paint(QPainter& painter, const Marks& marks) = 0;
};

// The word of `line` that holds the character at `at`: [first, end) within the line; empty
// when that character is no word character or lies past the line.
std::pair<qsizetype, qsizetype> WordSpan(const QString& line, qsizetype at);

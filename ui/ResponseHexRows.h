// SPDX-License-Identifier: MIT
#pragma once

#include <Qt>

#include "ResponseRows.h"

namespace korvanel {
class ResponseText;
}

// The hex mode's rows: the dump rows of the text, as korvanel::ResponseText writes them out.
// Positions are characters of the rows, counted as ResponseText::Appended() counts: row r of
// the rows held begins r * 66 characters after the first, and its CR LF follow its 64
// characters; a caret stands on any of the 65 places before the CR LF. The mode maps the bytes of
// the reply to their cells (a hex pair and a character) itself, from where the text's chunks lie.
class ResponseHexRows final : public ResponseRows {
public:
    ResponseHexRows(ResponseRowsHost& host, const ResponseTextTaken& taken);

    // The byte of the reply that the character `at` of the dump rows of `text` shows (a
    // character of a row's line break, or of the blank cells past a chunk's end, the next byte),
    // clamped to the bytes held; and the first character that shows the byte `at` (its first hex
    // digit), clamped to the characters held, the end of a chunk's bytes being where its blank
    // cells begin.
    static std::uint64_t ByteAt(const korvanel::ResponseText& text, std::uint64_t at);
    static std::uint64_t CharAt(const korvanel::ResponseText& text, std::uint64_t at);

    // The dump's lines: its rows and the empty line after the last one.
    std::uint64_t LineCount() const;

    Span Held() const override { return {m_taken.charBegin, m_taken.charEnd}; }
    void Enter(std::uint64_t topByte) override;
    void Leave() override;
    void Invalidate() override {}
    void TakenIn(bool toEnd) override;
    std::uint64_t ValidPosition(std::uint64_t position) const override;
    Span BytesOf(Span positions) const override;
    Span PositionsOf(Span bytes) const override;
    std::uint64_t TopByte() const override;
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
    void ScrollToEnd() override;
    void ScrollBarMoved(int) override {}
    void ScrollBarAction(int) override {}
    bool Wheel(int) override { return false; }
    void Paint(QPainter& painter, const Marks& marks) override;

private:
    std::uint64_t FirstVisibleLine() const;

    ResponseRowsHost& m_host;
    const ResponseTextTaken& m_taken;
    // The horizontal scroll bar's policy, put back when the dump is shown again.
    Qt::ScrollBarPolicy m_horizontalPolicy = Qt::ScrollBarAsNeeded;
};

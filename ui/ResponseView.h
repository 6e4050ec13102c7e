// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace korvanel {
class ResponseText;
}

class QMenu;
class QPlainTextEdit;

// The response view: the dump rows of a response text, painted straight from the text. Only the
// rows on screen are ever written out, so a reply of any size costs the view no more than the
// rows it shows. It keeps the text it was given and reads it as it paints, while the worker may
// go on appending; ShowText() takes in what was appended or dropped since.
//
// A person selects with the mouse and the keys and copies as in any text view. Typing changes
// the text: the view then hands it to an editable copy (a plain text field over the view), as
// long as the text is small enough for that to be quick; a larger text declines the edit with a
// message. A paste or a drop whose result would pass the same limit is refused with a message
// and changes nothing. The next ShowText() returns to the painted rows.
//
// Positions are counted as the text counts its characters (ResponseText::Appended()): row r
// begins at r * 66, and its CR LF follow its 64 characters.
class ResponseView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A text of at most this many rows and characters (line breaks counted as CR LF) may be
    // edited in a copy, which takes it in within a display frame; no paste or drop takes the
    // copy past them.
    static constexpr std::uint64_t kMaxEditRows = 2048;
    static constexpr std::uint64_t kMaxEditChars = kMaxEditRows * 66;
    // A selection of at most this many characters may be copied (about a second at worst).
    static constexpr std::uint64_t kMaxCopyChars = std::uint64_t{64} << 20;

    explicit ResponseView(QWidget* parent = nullptr);
    ~ResponseView() override;

    // Shows `text` as it stands now, up to the character `upTo` (counted as Appended() counts)
    // when it has grown past it, ends any editing, keeps the selection on the characters it
    // was on (cut where rows were dropped) and scrolls to the last line.
    void ShowText(std::shared_ptr<const korvanel::ResponseText> text,
                  std::uint64_t upTo = UINT64_MAX);
    // Replaces what the view shows with `text` in its editable copy, as if a person had typed it.
    void SetPlainText(const QString& text);
    // The whole text shown, rows ending in CR LF (the editable copy's text while editing).
    QString Text() const;
    bool IsEditing() const;
    // The editable copy: a child that is shown only while editing.
    QPlainTextEdit* Editor() const { return m_editor; }

    // Where messages for the user go (a refused edit or copy); by default nowhere.
    void SetMessageSink(std::function<void(const QString&)> sink);

    // The characters shown: [Begin(), End()).
    std::uint64_t Begin() const { return m_nBegin; }
    std::uint64_t End() const { return m_nEnd; }
    // The caret and the selection's other end.
    std::uint64_t CaretPosition() const { return m_nCaret; }
    std::uint64_t AnchorPosition() const { return m_nAnchor; }
    void SetSelection(std::uint64_t anchor, std::uint64_t caret);
    bool HasSelection() const { return m_nAnchor != m_nCaret; }
    // The characters from `from` to `to` (clamped to what is shown); empty past kMaxCopyChars.
    QString TextRange(std::uint64_t from, std::uint64_t to) const;
    QString SelectedText() const;
    // Copies the selection to the clipboard, or tells why not.
    void Copy();
    void SelectAll();
    // The view's context menu (复制, 全选), owned by `parent`.
    QMenu* CreateContextMenu(QWidget* parent);

    // Lines (rows, and the empty line after the last one) and where they are on screen.
    std::uint64_t LineCount() const;
    std::uint64_t FirstVisibleLine() const;
    int LineHeight() const;
    int CharWidth() const;
    // The position nearest to `point` in the viewport, and the rectangle of a position's caret.
    std::uint64_t PositionAt(QPoint point) const;
    QRect CaretRect(std::uint64_t position) const;
    // Scrolls so that `position` is on screen.
    void EnsureVisible(std::uint64_t position);
    // The word (letters, digits and "_", within one row) that holds the character at
    // `position`; an empty range at `position` when that character is none.
    struct Word {
        std::uint64_t begin;
        std::uint64_t end;
    };
    Word WordAt(std::uint64_t position) const;

signals:
    // The view's text changed: `position` where, `removed` characters went, `added` came
    // (counted as Begin() counts); the accessible text reports it.
    void textChanged(quint64 position, quint64 removed, quint64 added);
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Moves the caret, extending the selection or not, and keeps it on screen.
    void MoveCaret(std::uint64_t position, bool extend);
    // The position `lines` lines above (negative) or below, in the same column where it can.
    std::uint64_t LineMoved(std::uint64_t position, std::int64_t lines) const;
    std::uint64_t CharMoved(std::uint64_t position, int step) const;
    // Starts the editable copy for a key that edits; false when the text is too large.
    bool StartEditing();
    void StopEditing();
    void UpdateScrollBars();
    // Tells `message` through the message sink and beside the caret (the copy's while editing).
    void Tell(const QString& message);
    // The editable copy turned a paste or a drop away: tells so.
    void OnPasteRefused();
    void RestartBlink();
    // Hands a key to the editable copy; a key the copy does not take goes on from the copy to the
    // window around the view, past the view.
    void ForwardToEditor(const QKeyEvent& event);

    std::shared_ptr<const korvanel::ResponseText> m_text;
    std::uint64_t m_nBegin = 0;
    std::uint64_t m_nEnd = 0;
    std::uint64_t m_nCaret = 0;
    std::uint64_t m_nAnchor = 0;
    bool m_bSelecting = false;
    bool m_bCaretShown = true;
    QBasicTimer m_blink;
    QPlainTextEdit* m_editor = nullptr;
    bool m_bForwarding = false;     // within ForwardToEditor
    bool m_bKeyStartsCopy = false;  // a key that started the copy is being handed to it
    bool m_bPasteRefused = false;   // that key's paste was refused
    std::function<void(const QString&)> m_message;
};

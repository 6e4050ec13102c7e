// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "ResponseFindTarget.h"
#include "ResponseRows.h"
#include "TextDecoder.h"

namespace korvanel {
class ResponseText;
}

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class ResponseFindBar;
class ResponseHexRows;
class ResponseTextRows;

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
// It shows the dump rows (the hex mode, as it starts) or the received bytes read as text (the
// text mode, in a character set chosen by the bytes or by the user). Each mode is a ResponseRows
// (ResponseHexRows, ResponseTextRows), which places the caret, moves it, finds words and lines,
// writes out the text of a range, hit-tests, paints and keeps the scroll bars; the view keeps the
// selection and the caret, the editable copy, the context menu, following the reply's end, the
// find bar (to which it is a ResponseFindTarget) and the accessible text, and asks the mode shown
// for the rest. Positions are counted as the mode shown counts them: in the hex mode as the text
// counts its characters (ResponseText::Appended()), in the text mode as received bytes (counted
// from the reply's first byte) where characters begin.
class ResponseView : public QAbstractScrollArea,
                     public ResponseFindTarget,
                     private ResponseRowsHost {
    Q_OBJECT

public:
    enum class ViewMode { kHex, kText };
    using Charset = korvanel::TextCharset;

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
    std::uint64_t Begin() const;
    std::uint64_t End() const;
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
    // The view's context menu (复制, 全选, the mode, the character set, 查找), owned by `parent`.
    QMenu* CreateContextMenu(QWidget* parent);

    // What the view shows: the dump rows (as it starts) or the text. Switching keeps about the
    // same bytes on screen and the selection on the same bytes.
    ViewMode Mode() const { return m_mode; }
    void SetMode(ViewMode mode);
    // The character set chosen for the text mode (kAuto as it starts).
    Charset CharsetChoice() const { return m_charset; }
    void SetCharset(Charset charset);
    // The character set the text is read in now: the choice, or what kAuto chose.
    Charset ShownCharset() const override;
    // The text shown beside the view while the text mode is on, e.g. "文本 · 自动 (UTF-8)".
    QString ModeLabelText() const;
    // Whether the text mode lays each row out in as many lines of the view's width as it takes
    // (on as it starts, the menu's 自动换行); off, the rows stay one line each and the
    // horizontal scroll bar reaches the end of the widest row on screen.
    bool Wrapping() const;
    void SetWrapping(bool on);

    // The find bar over the view's bottom edge: opens it with its field focused.
    void OpenFindBar();
    // Hides the find bar; the focus, if it was in the bar, comes back to the view.
    void CloseFindBar() override;
    ResponseFindBar* FindBar() const { return m_findBar; }
    // Selects the received bytes [byteBegin, byteEnd) in the mode shown (their dump
    // characters, or their text) and scrolls to them: what the find bar found.
    void ShowFound(std::uint64_t byteBegin, std::uint64_t byteEnd) override;
    // The hex mode looks for hex pairs, the text mode for text.
    FindKind Kind() const override;
    // The text held by the view, for the find bar.
    std::shared_ptr<const korvanel::ResponseText> Source() const override { return m_taken.text; }
    // The held bytes [begin, end) as the view last took them in.
    std::uint64_t ByteBegin() const override { return m_taken.byteBegin; }
    std::uint64_t ByteEnd() const override { return m_taken.byteEnd; }
    // The selection as bytes: [begin, end) in either mode.
    std::pair<std::uint64_t, std::uint64_t> SelectedBytes() const override;

    // The dump's lines (rows, and the empty line after the last one), and the vertical scroll
    // bar's place (the first line on screen in the hex mode).
    std::uint64_t LineCount() const;
    std::uint64_t FirstVisibleLine() const;
    int LineHeight() const override;
    int CharWidth() const override;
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
    // The line (row) that holds `position`: its first position and where the next one begins
    // (its line break included), as positions count in the mode shown.
    Word LineAt(std::uint64_t position) const;

signals:
    // The view's text changed: `position` where, `removed` characters went, `added` came
    // (counted as Begin() counts); the accessible text reports it.
    void textChanged(quint64 position, quint64 removed, quint64 added);
    void selectionChanged();
    // The user switched the mode or chose a character set (the menu or a key).
    void modeChanged(ResponseView::ViewMode mode);
    void charsetChanged(ResponseView::Charset charset);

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
    void wheelEvent(QWheelEvent* event) override;

private:
    // Moves the caret, extending the selection or not, and keeps it on screen.
    void MoveCaret(std::uint64_t position, bool extend);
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
    void ToggleModeByUser();
    void SetCharsetByUser(Charset charset);
    void UpdateModeLabel();
    void PlaceChildren();
    // Both modes forget what they worked out for their rows.
    void InvalidateRows();
    ResponseRows* RowsOf(ViewMode mode) const;

    // ResponseRowsHost.
    QAbstractScrollArea& Area() const override;
    bool FollowsEnd() const override;

    // The text shown, as the view last took it in; the modes read it.
    ResponseTextTaken m_taken;
    std::unique_ptr<ResponseHexRows> m_hexRows;
    std::unique_ptr<ResponseTextRows> m_textRows;
    // The rows of the mode shown.
    ResponseRows* m_rows = nullptr;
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

    ViewMode m_mode = ViewMode::kHex;
    Charset m_charset = Charset::kAuto;
    QLabel* m_modeLabel = nullptr;
    QAction* m_toggleAction = nullptr;
    QAction* m_findAction = nullptr;
    ResponseFindBar* m_findBar = nullptr;
};

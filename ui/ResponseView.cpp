// SPDX-License-Identifier: MIT
#include "ResponseView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <functional>
#include <utility>

#include "EditText.h"
#include "ResponseFindBar.h"
#include "ResponseHexRows.h"
#include "ResponseText.h"
#include "ResponseTextRows.h"
#include "ResponseViewAccessible.h"

namespace {

constexpr QStringView kCopyText = u"复制";
constexpr QStringView kSelectAllText = u"全选";
constexpr QStringView kShowTextText = u"以文本显示";
constexpr QStringView kShowHexText = u"以十六进制显示";
constexpr QStringView kCharsetText = u"字符集";
constexpr QStringView kWrapText = u"自动换行";
constexpr QStringView kFindText = u"查找…";
constexpr QStringView kEditDeclined =
    u"响应数据过长,不能在此编辑(最多 %1 行);可以选中后复制到其他程序中编辑";
constexpr QStringView kCopyDeclined = u"选中的内容过长,不能复制(最多 %1 个字符)";
// OnPasteRefused fills the row limit first and the character limit second. Each arg() call
// replaces the lowest number still in the text, so %1 and %2 must keep these meanings.
constexpr QStringView kPasteDeclined = u"粘贴的内容过长,不能粘贴(粘贴后最多 %1 行、%2 个字符)";

// Whether the key changes the text: characters, deleting, pasting and cutting.
bool IsEditKey(const QKeyEvent& event) {
    // Tested before the modifiers, because these shortcuts usually hold Ctrl or Meta and would be
    // turned away by the check further down.
    if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Cut) ||
        event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo)) {
        return true;
    }
    if (event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete) {
        return true;
    }
    if ((event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0) {
        return false;
    }
    const QString text = event.text();
    // A key that types a control character does not count: Return carries a CR, which is not
    // printable, so it leaves the view as it is.
    return !text.isEmpty() && text.at(0).isPrint();
}

// The size of a text as the view counts it: its line breaks, and its characters with every line
// break counted as CR LF.
struct TextSize {
    std::uint64_t breaks = 0;
    // The text "a", line break, "b" counts 4 here: two characters and two for the break.
    std::uint64_t chars = 0;
};

// A pasted text's size, reading line breaks as the copy takes them in: LF, CR, CR LF and the
// paragraph separator are one break each.
TextSize SizeOfPasted(QStringView text) {
    TextSize size;
    std::uint64_t other = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Steps over the CR of a CR LF pair. c still holds the CR, so the pair is counted once
        // below. "a", CR LF, "b", LF gives other = 2 and breaks = 2, so chars = 2 + 2 * 2 = 6.
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator) {
            ++size.breaks;
        } else {
            ++other;
        }
    }
    size.chars = other + 2 * size.breaks;
    return size;
}

// The size of the copy's whole text.
TextSize SizeOfDocument(const QTextDocument& document) {
    TextSize size;
    size.breaks = static_cast<std::uint64_t>(document.blockCount() - 1);
    // Qt counts one separator for each block, the last one included. Taking 1 off leaves one per
    // line break, and adding the breaks makes each count as two. For "ab" and "cd" on two lines:
    // characterCount is 6, breaks is 1, chars is 5 + 1 = 6.
    size.chars = static_cast<std::uint64_t>(document.characterCount() - 1) + size.breaks;
    return size;
}

// The size of what `cursor` selects; nothing when it selects nothing.
TextSize SizeOfSelection(const QTextCursor& cursor) {
    TextSize size;
    if (cursor.hasSelection()) {
        const QString selected = cursor.selectedText();  // line breaks are paragraph separators
        size.breaks = static_cast<std::uint64_t>(selected.count(QChar::ParagraphSeparator));
        // The selected text holds one separator per break, so adding the breaks once counts each
        // as CR LF, the same measure that SizeOfDocument and SizeOfPasted use. Fits can mix the
        // three for that reason.
        size.chars = static_cast<std::uint64_t>(selected.size()) + size.breaks;
    }
    return size;
}

// The editable copy: a plain text field that takes a paste (keys, its context menu, the mouse
// selection) or a drop only when the result stays within ResponseView's edit limit. A paste or
// drop that would pass it changes nothing and is reported to `refused`.
class EditableCopy final : public QPlainTextEdit {
public:
    EditableCopy(QWidget* parent, std::function<void()> refused)
        : QPlainTextEdit(parent), m_refused(std::move(refused)) {}

protected:
    // The control calls it for a paste and, from within dropEvent, for a drop. A paste replaces
    // the selection, so what the cursor selects is taken off the size before the new text is
    // added.
    void insertFromMimeData(const QMimeData* source) override {
        // A drop was judged as a whole before the text control took out any text it moves.
        if (!m_bDropJudged && !Fits(source->text(), textCursor())) {
            m_refused();
            return;
        }
        QPlainTextEdit::insertFromMimeData(source);
    }

    void dropEvent(QDropEvent* event) override {
        // A drop goes in at the drop point; text dragged within the copy leaves its place.
        const bool moved = event->source() == viewport() && event->dropAction() == Qt::MoveAction;
        // A null cursor selects nothing, so text from elsewhere, or copied within the field, is
        // judged as pure growth. For a move, the dragged selection is subtracted, since it leaves
        // its old place: moving text around in a full copy still fits.
        if (!Fits(event->mimeData()->text(), moved ? textCursor() : QTextCursor())) {
            event->ignore();
            m_refused();
            return;
        }
        // The base class inserts the text during this call, so the flag covers just that
        // insertion. A second check there would see a document from which moved text may already
        // be gone, and refusing at that point would lose it.
        m_bDropJudged = true;
        QPlainTextEdit::dropEvent(event);
        m_bDropJudged = false;
    }

private:
    // Whether the copy stays within the limit once `pasted` replaces what `replaced` selects.
    bool Fits(const QString& pasted, const QTextCursor& replaced) const {
        // The sums are unsigned. They cannot wrap, because a selection is part of the document and
        // so never larger than it. With 10 breaks held, 4 of them selected and 3 pasted, the
        // result is 10 - 4 + 3 = 9 breaks.
        const TextSize now = SizeOfDocument(*document());
        const TextSize out = SizeOfSelection(replaced);
        const TextSize in = SizeOfPasted(pasted);
        return now.breaks - out.breaks + in.breaks <= ResponseView::kMaxEditRows &&
               now.chars - out.chars + in.chars <= ResponseView::kMaxEditChars;
    }

    std::function<void()> m_refused;
    bool m_bDropJudged = false;
};

}  // namespace

// Builds both modes' row objects on the one m_taken and starts with the hex rows shown. m_rows
// points at the mode shown, and scrolling, painting and caret movement all go through it. The text
// rows keep references to this view and to m_taken, so ShowText changes m_taken in place and the
// rows see the new range without being told which text it is.
ResponseView::ResponseView(QWidget* parent)
    : QAbstractScrollArea(parent),
      m_hexRows(std::make_unique<ResponseHexRows>(static_cast<ResponseRowsHost&>(*this), m_taken)),
      m_textRows(
          std::make_unique<ResponseTextRows>(static_cast<ResponseRowsHost&>(*this), m_taken)),
      m_rows(m_hexRows.get()) {
    InstallResponseViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The editable copy: a plain text field over the whole view, shown only while editing.
    m_editor = new EditableCopy(this, [this] { OnPasteRefused(); });
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab leaves the copy like any other control instead of typing a tab character into it.
    m_editor->setTabChangesFocus(true);
    m_editor->hide();
    // Connected to the view's own signals, so whatever emits them also informs assistive
    // technology; code that changes the text or selection has just the signal to emit.
    connect(this, &ResponseView::textChanged, this,
            [this](quint64 position, quint64 removed, quint64 added) {
                NotifyResponseViewTextChanged(*this, position, removed, added);
            });
    connect(this, &ResponseView::selectionChanged, this,
            [this] { NotifyResponseViewSelectionChanged(*this); });
    // The mode shown takes the scroll bar's moves and actions as it counts them.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { m_rows->ScrollBarMoved(value); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { m_rows->ScrollBarAction(action); });
    m_modeLabel = new QLabel(this);
    // The label lies over the view, so clicks on it must pass through to the rows beneath.
    m_modeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_modeLabel->setAutoFillBackground(true);
    m_modeLabel->setBackgroundRole(QPalette::ToolTipBase);
    m_modeLabel->setForegroundRole(QPalette::ToolTipText);
    m_modeLabel->setContentsMargins(4, 1, 4, 1);
    m_modeLabel->hide();
    // The keys work anywhere in the window around the view.
    m_toggleAction = new QAction(kShowTextText.toString(), this);
    m_toggleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_toggleAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_toggleAction, &QAction::triggered, this, [this] { ToggleModeByUser(); });
    // An action's shortcut works once the action belongs to a widget; creating it with this view
    // as parent is not enough.
    addAction(m_toggleAction);
    m_findAction = new QAction(kFindText.toString(), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] { OpenFindBar(); });
    addAction(m_findAction);
    UpdateScrollBars();
}

// The scroll bar belongs to the base class and outlives the row objects, which go with this
// class's members. Its connections are cut first, or a late value change would call into rows
// already destroyed.
ResponseView::~ResponseView() {
    verticalScrollBar()->disconnect(this);
}

QAbstractScrollArea& ResponseView::Area() const {
    // The rows ask for the area from const methods too, yet need to move its scroll bars, hence
    // the cast.
    return const_cast<ResponseView&>(*this);
}

ResponseRows* ResponseView::RowsOf(ViewMode mode) const {
    return mode == ViewMode::kText ? static_cast<ResponseRows*>(m_textRows.get()) : m_hexRows.get();
}

// Both modes are cleared, not just the one shown, so that a later switch does not paint rows read
// for an earlier text or size. The text rows drop just the rows on screen here and keep their
// wrapped layouts.
void ResponseView::InvalidateRows() {
    m_hexRows->Invalidate();
    m_textRows->Invalidate();
}

// Positions are in the units of the mode shown, so a value from here or from End() has no meaning
// after m_rows changes.
std::uint64_t ResponseView::Begin() const {
    return m_rows->Held().begin;
}

std::uint64_t ResponseView::End() const {
    return m_rows->Held().end;
}

void ResponseView::SetMessageSink(std::function<void(const QString&)> sink) {
    m_message = std::move(sink);
}

void ResponseView::Tell(const QString& message) {
    if (m_message) {
        m_message(message);
    }
    // Also beside the caret: while a reply arrives the status bar moves on within a frame.
    const QPoint caret =
        IsEditing() ? m_editor->viewport()->mapToGlobal(m_editor->cursorRect().bottomLeft())
                    : viewport()->mapToGlobal(CaretRect(m_nCaret).bottomLeft());
    QToolTip::showText(caret, message, this);
}

void ResponseView::OnPasteRefused() {
    if (m_bKeyStartsCopy) {
        m_bPasteRefused = true;  // told once the copy is gone again
        return;
    }
    Tell(kPasteDeclined.toString().arg(kMaxEditRows).arg(kMaxEditChars));
}

// Takes in a new text, or the same one after it grew or lost rows at its front. It ends editing,
// works out which characters and bytes are now held, swaps them into m_taken, resolves the
// character set, drops the cached rows, and then corrects the caret and emits the signals. The
// rows get TakenIn last, when all of that is in place.
void ResponseView::ShowText(std::shared_ptr<const korvanel::ResponseText> text,
                            std::uint64_t upTo) {
    StopEditing();
    using korvanel::ResponseText;
    // Read before m_taken changes: the rows look at m_taken, so the old range could not be had
    // afterwards.
    const ResponseRows::Span old = m_rows->Held();
    const bool same = text != nullptr && text == m_taken.text;
    // Only the same text can be compared with the range held so far. Another text starts from an
    // empty range, and no text gives an empty result.
    const ResponseText::Changes changes =
        text != nullptr
            ? text->ChangesSince(same ? ResponseText::Held{m_taken.charBegin, m_taken.charEnd}
                                      : ResponseText::Held{},
                                 upTo)
            : ResponseText::Changes{};
    // The received bytes that those characters show.
    ResponseText::Held bytes{};
    if (text != nullptr) {
        bytes.begin = ResponseHexRows::ByteAt(*text, changes.held.begin);
        // The end is never below the beginning, so the length computed from the two cannot wrap
        // around.
        bytes.end = std::max(bytes.begin, ResponseHexRows::ByteAt(*text, changes.held.end));
    }
    // The same text, grown or with rows dropped at its front, keeps what is still there.
    const bool follows = same && changes.missed == 0;
    const std::uint64_t oldAnchor = m_nAnchor;
    const std::uint64_t oldCaret = m_nCaret;
    // Has to come before the move below, which empties text and replaces the pointer it is
    // compared with.
    if (m_findBar != nullptr && text != m_taken.text) {
        m_findBar->Cancel();  // what it looks for is in the text that goes
    }
    m_taken.text = std::move(text);
    m_taken.charBegin = changes.held.begin;
    m_taken.charEnd = changes.held.end;
    m_taken.byteBegin = bytes.begin;
    m_taken.byteEnd = bytes.end;
    // Reads the facts through m_taken because text has been moved from by now. It runs for each
    // call, as the set chosen for an automatic charset can change while more of the reply arrives.
    m_textRows->SetCharset(korvanel::ResolveCharset(
        m_charset, m_taken.text != nullptr ? m_taken.text->Facts() : korvanel::TextFacts{}));
    InvalidateRows();
    const ResponseRows::Span held = m_rows->Held();
    if (follows) {
        m_nCaret = std::clamp(m_nCaret, held.begin, held.end);
        m_nAnchor = std::clamp(m_nAnchor, held.begin, held.end);
        // As the mode shown counts positions.
        const std::uint64_t dropped = held.begin > old.begin ? held.begin - old.begin : 0;
        // Example: the range goes from 0..100 to 20..150. dropped is 20 and added is 50, so the
        // first signal removes 20 at 0, leaving 80, and the second adds 50 at 130 - 50 = 80. The
        // order matters, because the second offset assumes the front is already gone. A caret at
        // 10 was moved to 20 by the clamp.
        const std::uint64_t added = held.end > old.end ? held.end - old.end : 0;
        if (dropped > 0) {
            emit textChanged(0, dropped, 0);
        }
        if (added > 0) {
            emit textChanged(held.end - held.begin - added, 0, added);
        }
    } else {
        // Nothing of the old text can be matched, so the selection collapses to the start and the
        // change is reported as a whole: 100 positions replaced by 40 is emitted as (0, 100, 40).
        m_nCaret = m_nAnchor = held.begin;
        emit textChanged(0, old.end - old.begin, held.end - held.begin);
    }
    // Comes after textChanged, so that a listener already knows the new text when it reads the new
    // selection.
    if (m_nAnchor != oldAnchor || m_nCaret != oldCaret) {
        emit selectionChanged();
    }
    // While the find bar is open the view stays where a match was shown.
    m_rows->TakenIn(FollowsEnd());
    UpdateModeLabel();
    viewport()->update();
}

void ResponseView::SetPlainText(const QString& text) {
    // Asked before the proxy is set: afterwards hasFocus() answers for the editor instead of the
    // view.
    const bool focused = hasFocus();
    SetMultiLineText(*m_editor, text);
    m_editor->setGeometry(rect());
    m_editor->show();
    m_editor->raise();
    setFocusProxy(m_editor);
    if (focused) {
        m_editor->setFocus();
    }
}

bool ResponseView::IsEditing() const {
    // isHidden() tells whether the copy itself was hidden, so editing still counts as on while the
    // surrounding window is not visible; isVisible() would say no then.
    return !m_editor->isHidden();
}

QString ResponseView::Text() const {
    if (IsEditing()) {
        return GetMultiLineText(*m_editor);
    }
    const ResponseRows::Span held = m_rows->Held();
    if (m_taken.text == nullptr || held.end == held.begin) {
        return {};
    }
    return m_rows->TextOf(held.begin, held.end);
}

// Opens the editable copy with the same text, selection and scroll position as the rows. When the
// held range is over the limit it tells the user, changes nothing and returns false.
bool ResponseView::StartEditing() {
    if (End() - Begin() > kMaxEditChars) {
        Tell(kEditDeclined.toString().arg(kMaxEditRows));
        return false;
    }
    const auto inCopy = [this](std::uint64_t position) { return m_rows->EditOffset(position); };
    const int anchor = inCopy(m_nAnchor);
    const int caret = inCopy(m_nCaret);
    const int scroll = verticalScrollBar()->value();
    SetPlainText(Text());
    QTextCursor cursor = m_editor->textCursor();
    cursor.setPosition(anchor);
    // Setting the anchor first and moving with KeepAnchor preserves the direction: with anchor 9
    // and caret 4 the selection still grows and shrinks at 4.
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->verticalScrollBar()->setValue(scroll);
    m_editor->setFocus();
    return true;
}

// Hides the copy and throws away its text, edits included; the received rows were never changed by
// them. Does nothing when no copy is open.
void ResponseView::StopEditing() {
    if (!IsEditing()) {
        return;
    }
    const bool focused = m_editor->hasFocus();
    // Removed before setFocus() below, which would otherwise pass the focus on to the hidden
    // editor. The focus itself was noted earlier, since hiding the editor takes it away.
    setFocusProxy(nullptr);
    m_editor->hide();
    m_editor->clear();
    if (focused) {
        setFocus();
    }
}

std::uint64_t ResponseView::LineCount() const {
    return m_hexRows->LineCount();
}

std::uint64_t ResponseView::FirstVisibleLine() const {
    return static_cast<std::uint64_t>(verticalScrollBar()->value());
}

int ResponseView::LineHeight() const {
    // At least 1 even for an odd font, so that a caller can divide by it.
    return std::max(1, QFontMetrics(font()).lineSpacing());
}

int ResponseView::CharWidth() const {
    return std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
}

void ResponseView::UpdateScrollBars() {
    m_rows->UpdateScrollBars();
}

void ResponseView::scrollContentsBy(int, int) {
    // The distances are ignored because the scroll bars do not count pixels; the rows are painted
    // afresh from where the bars stand.
    viewport()->update();
}

void ResponseView::wheelEvent(QWheelEvent* event) {
    // One notch of a usual wheel is 120, so -240 gives -2 steps. Smaller moves, as from a
    // touchpad, give 0 and go to the base class, as do turns with Ctrl or Shift held and those the
    // rows decline.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0 || (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) != 0 ||
        !m_rows->Wheel(steps)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    event->accept();
}

void ResponseView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_editor->setGeometry(rect());
    PlaceChildren();
    InvalidateRows();
    // Asked before the ranges are counted again, since a new height or wrap width moves the
    // maximum. A view with nothing to scroll, 0 of 0, counts as being at the end too.
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    UpdateScrollBars();
    if (atEnd) {
        m_rows->ScrollToEnd();
    }
}

void ResponseView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The mode not shown is told as well, so nothing measured in the old font is left when it
        // is shown later.
        m_hexRows->FontChanged();
        m_textRows->FontChanged();
        UpdateScrollBars();
        viewport()->update();
    }
}

void ResponseView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // LineHeight and CharWidth measure the view's font, so the painter must use the same one or
    // glyphs and carets drift apart.
    painter.setFont(font());
    ResponseRows::Marks marks;
    // The caret may lie before the anchor; the rows get the two in ascending order.
    marks.selBegin = std::min(m_nAnchor, m_nCaret);
    marks.selEnd = std::max(m_nAnchor, m_nCaret);
    marks.caret = m_nCaret;
    marks.caretShown = hasFocus() && m_bCaretShown && isEnabled();
    m_rows->Paint(painter, marks);
}

QRect ResponseView::CaretRect(std::uint64_t position) const {
    return m_rows->CaretRect(position);
}

std::uint64_t ResponseView::PositionAt(QPoint point) const {
    return m_rows->PositionAt(point);
}

void ResponseView::EnsureVisible(std::uint64_t position) {
    m_rows->EnsureVisible(position);
}

// Each end is first clamped to what is held and then moved to a position the mode accepts, which
// in text mode is where a character begins. With 20..100 held, a request for 150 becomes 100.
void ResponseView::SetSelection(std::uint64_t anchor, std::uint64_t caret) {
    const auto valid = [this](std::uint64_t position) {
        const ResponseRows::Span held = m_rows->Held();
        return m_rows->ValidPosition(std::clamp(position, held.begin, held.end));
    };
    anchor = valid(anchor);
    caret = valid(caret);
    // Compared after the correction, so a request that ends where the selection already is emits
    // nothing and does not restart the blinking.
    if (anchor == m_nAnchor && caret == m_nCaret) {
        return;
    }
    m_nAnchor = anchor;
    m_nCaret = caret;
    RestartBlink();
    viewport()->update();
    emit selectionChanged();
}

void ResponseView::MoveCaret(std::uint64_t position, bool extend) {
    SetSelection(extend ? m_nAnchor : position, position);
    // Uses the corrected caret, not the requested position. It runs even when the selection did
    // not change, so pressing a key brings back a caret that was scrolled out of sight.
    EnsureVisible(m_nCaret);
}

// An empty word at the position asked for means there is none, also at End(), where no character
// follows. The double click relies on that answer.
ResponseView::Word ResponseView::WordAt(std::uint64_t position) const {
    if (position < Begin() || position >= End()) {
        return {position, position};
    }
    const ResponseRows::Span word = m_rows->WordAt(position);
    return {word.begin, word.end};
}

ResponseView::Word ResponseView::LineAt(std::uint64_t position) const {
    const ResponseRows::Span held = m_rows->Held();
    const ResponseRows::Span line = m_rows->LineAt(std::clamp(position, held.begin, held.end));
    return {line.begin, line.end};
}

QString ResponseView::TextRange(std::uint64_t from, std::uint64_t to) const {
    const ResponseRows::Span held = m_rows->Held();
    from = std::clamp(from, held.begin, held.end);
    // from serves as the lower bound, so a reversed range becomes empty instead of a huge unsigned
    // length. A range over the copy limit gives an empty string, not a shortened one.
    to = std::clamp(to, from, held.end);
    if (m_taken.text == nullptr || to == from || to - from > kMaxCopyChars) {
        return {};
    }
    return m_rows->TextOf(from, to);
}

QString ResponseView::SelectedText() const {
    return TextRange(std::min(m_nAnchor, m_nCaret), std::max(m_nAnchor, m_nCaret));
}

void ResponseView::Copy() {
    if (!HasSelection()) {
        return;
    }
    // Checked here although TextRange has the same limit: its empty result would overwrite the
    // clipboard, and the user would not be told why.
    if (std::max(m_nAnchor, m_nCaret) - std::min(m_nAnchor, m_nCaret) > kMaxCopyChars) {
        Tell(kCopyDeclined.toString().arg(kMaxCopyChars));
        return;
    }
    QGuiApplication::clipboard()->setText(SelectedText());
}

void ResponseView::SelectAll() {
    SetSelection(Begin(), End());
}

QMenu* ResponseView::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(kCopyText.toString(), this, &ResponseView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(kSelectAllText.toString(), this, &ResponseView::SelectAll);
    all->setEnabled(End() > Begin());
    menu->addSeparator();
    menu->addAction(m_toggleAction);
    QMenu* charsets = menu->addMenu(kCharsetText.toString());
    auto* group = new QActionGroup(charsets);
    // 自动 names the set it chose for the text held.
    const Charset automatic = korvanel::AutoEncoding(
        m_taken.text != nullptr ? m_taken.text->Facts() : korvanel::TextFacts{});
    const std::pair<Charset, QString> choices[] = {
        {Charset::kAuto, QStringLiteral("自动 (%1)")
                             .arg(automatic == Charset::kUtf8 ? QStringLiteral("UTF-8")
                                                              : QStringLiteral("GB18030"))},
        {Charset::kUtf8, QStringLiteral("UTF-8")},
        {Charset::kGb18030, QStringLiteral("GB18030")},
        {Charset::kLatin1, QStringLiteral("Latin-1")},
    };
    for (const auto& [charset, name] : choices) {
        QAction* action = charsets->addAction(name);
        action->setCheckable(true);
        action->setChecked(charset == m_charset);
        action->setActionGroup(group);
        // triggered fires for the entry the user picks. toggled would also fire for the one that
        // loses its check mark and set the charset twice. The lambda holds its own copy of the
        // charset, since the loop variable is gone by then.
        connect(action, &QAction::triggered, this,
                [this, choice = charset] { SetCharsetByUser(choice); });
    }
    QAction* wrap = menu->addAction(kWrapText.toString());
    wrap->setCheckable(true);
    // Set before the signal is connected, so building the menu does not call SetWrapping.
    wrap->setChecked(Wrapping());
    connect(wrap, &QAction::toggled, this, [this](bool on) { SetWrapping(on); });
    menu->addSeparator();
    menu->addAction(m_findAction);
    return menu;
}

void ResponseView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// While a copy is open the keys go to it. Otherwise copying, selecting and moving are handled on
// the rows, and a key that would change the text opens the copy and is then sent into it, so the
// character typed first is not lost. Keys left over go to the base class.
void ResponseView::keyPressEvent(QKeyEvent* event) {
    if (IsEditing()) {
        // Keys that reach the view while its copy is edited belong to the copy. One that the
        // copy did not take comes back up from it: it goes on to the window around, once.
        if (m_bForwarding) {
            event->ignore();
            return;
        }
        ForwardToEditor(*event);
        event->accept();
        return;
    }
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    const auto page = static_cast<std::int64_t>(verticalScrollBar()->pageStep());
    switch (event->key()) {
        case Qt::Key_Left:
            MoveCaret(m_rows->CharMoved(m_nCaret, -1), extend);
            return;
        case Qt::Key_Right:
            MoveCaret(m_rows->CharMoved(m_nCaret, 1), extend);
            return;
        case Qt::Key_Up:
            MoveCaret(m_rows->LineMoved(m_nCaret, -1), extend);
            return;
        case Qt::Key_Down:
            MoveCaret(m_rows->LineMoved(m_nCaret, 1), extend);
            return;
        case Qt::Key_PageUp:
            MoveCaret(m_rows->LineMoved(m_nCaret, -page), extend);
            return;
        case Qt::Key_PageDown:
            MoveCaret(m_rows->LineMoved(m_nCaret, page), extend);
            return;
        case Qt::Key_Home:
            MoveCaret(control ? Begin() : LineAt(m_nCaret).begin, extend);
            return;
        case Qt::Key_End:
            MoveCaret(control ? End() : m_rows->LineEnd(m_nCaret), extend);
            return;
        case Qt::Key_F3:
            // With the find bar absent or hidden, F3 falls through to the base class.
            if (m_findBar != nullptr && !m_findBar->isHidden()) {
                m_findBar->Find(extend ? ResponseFindBar::kBackward : ResponseFindBar::kForward);
                return;
            }
            break;
        default:
            break;
    }
    if (IsEditKey(*event)) {
        if (StartEditing()) {
            m_bPasteRefused = false;
            // While set, OnPasteRefused only notes a refusal. The refusal happens inside
            // ForwardToEditor, so it can be read right after that call: the copy that was opened
            // for the paste is closed, and OnPasteRefused, called again with the flag cleared,
            // shows the message.
            m_bKeyStartsCopy = true;
            ForwardToEditor(*event);
            m_bKeyStartsCopy = false;
            // A refused paste leaves the painted rows as they were. It is told after the focus
            // has come back from the copy, since a change of focus hides a tooltip.
            if (m_bPasteRefused) {
                StopEditing();
                OnPasteRefused();
            }
        }
        // Accepted also when the copy was declined, so the key does not go on to do something else
        // in the window.
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Sends a fresh event, as the caller's is const and its acceptance is decided there. A key the
// editor ignores is passed by Qt to its parent, this view, within sendEvent. m_bForwarding makes
// keyPressEvent let it through; without it the key would be forwarded again without end.
void ResponseView::ForwardToEditor(const QKeyEvent& event) {
    QKeyEvent copy(event.type(), event.key(), event.modifiers(), event.text(), event.isAutoRepeat(),
                   static_cast<ushort>(event.count()));
    m_bForwarding = true;
    QCoreApplication::sendEvent(m_editor, &copy);
    m_bForwarding = false;
}

void ResponseView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    MoveCaret(PositionAt(event->position().toPoint()),
              (event->modifiers() & Qt::ShiftModifier) != 0);
    // Marks a drag that began in the view, so that mouseMoveEvent extends from the anchor set by
    // this press.
    m_bSelecting = true;
}

void ResponseView::mouseMoveEvent(QMouseEvent* event) {
    if (m_bSelecting && (event->buttons() & Qt::LeftButton) != 0) {
        MoveCaret(PositionAt(event->position().toPoint()), true);
    }
}

void ResponseView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_bSelecting = false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Some platforms keep a second clipboard for the current selection; elsewhere this is
        // skipped. A selection over the copy limit leaves it as it was, without a message.
        if (clipboard->supportsSelection() && HasSelection() &&
            std::max(m_nAnchor, m_nCaret) - std::min(m_nAnchor, m_nCaret) <= kMaxCopyChars) {
            clipboard->setText(SelectedText(), QClipboard::Selection);
        }
    }
}

void ResponseView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer: from the character at or before it.
    const std::uint64_t at = PositionAt(event->position().toPoint());
    Word word = WordAt(at);
    // The position found can lie just after the last character of a word, where no word begins, so
    // the one before is tried. The test against Begin() keeps at - 1 within what is held.
    if (word.begin == word.end && at > Begin()) {
        if (const Word before = WordAt(at - 1); before.begin != before.end) {
            word = before;
        }
    }
    const auto [begin, end] = word;
    SetSelection(begin, end);
    // Moving the mouse before the button goes up must not extend the word just selected.
    m_bSelecting = false;
}

void ResponseView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void ResponseView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The caret needs no hiding here: paintEvent leaves it out while the view has no focus.
    m_blink.stop();
    viewport()->update();
}

// Shows the caret at once and starts the cycle anew, so it stays visible while it is being moved.
void ResponseView::RestartBlink() {
    m_bCaretShown = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0) {
        // The flash time covers one showing and one hiding, so the timer runs at half of it: 1000
        // ms toggles every 500 ms. With a time of 0 or less the caret stays on steadily.
        m_blink.start(flash / 2, this);
    } else {
        m_blink.stop();
    }
}

void ResponseView::timerEvent(QTimerEvent* event) {
    // The base class may run timers of its own, which must still reach it.
    if (event->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_bCaretShown = !m_bCaretShown;
    viewport()->update(CaretRect(m_nCaret));
}

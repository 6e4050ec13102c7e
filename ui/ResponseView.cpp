// SPDX-License-Identifier: MIT
#include "ResponseView.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "EditText.h"
#include "HexDump.h"
#include "QtText.h"
#include "ResponseFindBar.h"
#include "ResponseText.h"
#include "ResponseViewAccessible.h"

namespace {

constexpr std::uint64_t kRowChars = korvanel::kHexDumpRowLength;
// The characters of a row before its CR LF: where a caret may stand is 0..kLineChars.
constexpr std::uint64_t kLineChars = kRowChars - 2;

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
constexpr QStringView kPasteDeclined = u"粘贴的内容过长,不能粘贴(粘贴后最多 %1 行、%2 个字符)";

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The word of `line` that holds the character at `at`: [first, end) within the line; empty
// when that character is no word character or lies past the line.
std::pair<qsizetype, qsizetype> WordSpan(const QString& line, qsizetype at) {
    if (at >= line.size() || !IsWordChar(line.at(at))) {
        return {at, at};
    }
    qsizetype begin = at;
    qsizetype end = at;
    while (begin > 0 && IsWordChar(line.at(begin - 1))) {
        --begin;
    }
    while (end < line.size() && IsWordChar(line.at(end))) {
        ++end;
    }
    return {begin, end};
}

// Whether the key changes the text: characters, deleting, pasting and cutting.
bool IsEditKey(const QKeyEvent& event) {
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
    return !text.isEmpty() && text.at(0).isPrint();
}

// The size of a text as the view counts it: its line breaks, and its characters with every line
// break counted as CR LF.
struct TextSize {
    std::uint64_t breaks = 0;
    std::uint64_t chars = 0;
};

// A pasted text's size, reading line breaks as the copy takes them in: LF, CR, CR LF and the
// paragraph separator are one break each.
TextSize SizeOfPasted(QStringView text) {
    TextSize size;
    std::uint64_t other = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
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
    size.chars = static_cast<std::uint64_t>(document.characterCount() - 1) + size.breaks;
    return size;
}

// The size of what `cursor` selects; nothing when it selects nothing.
TextSize SizeOfSelection(const QTextCursor& cursor) {
    TextSize size;
    if (cursor.hasSelection()) {
        const QString selected = cursor.selectedText();  // line breaks are paragraph separators
        size.breaks = static_cast<std::uint64_t>(selected.count(QChar::ParagraphSeparator));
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
        if (!Fits(event->mimeData()->text(), moved ? textCursor() : QTextCursor())) {
            event->ignore();
            m_refused();
            return;
        }
        m_bDropJudged = true;
        QPlainTextEdit::dropEvent(event);
        m_bDropJudged = false;
    }

private:
    // Whether the copy stays within the limit once `pasted` replaces what `replaced` selects.
    bool Fits(const QString& pasted, const QTextCursor& replaced) const {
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

ResponseView::ResponseView(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallResponseViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // The editable copy: a plain text field over the whole view, shown only while editing.
    m_editor = new EditableCopy(this, [this] { OnPasteRefused(); });
    m_editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_editor->setTabChangesFocus(true);
    m_editor->hide();
    connect(this, &ResponseView::textChanged, this,
            [this](quint64 position, quint64 removed, quint64 added) {
                NotifyResponseViewTextChanged(*this, position, removed, added);
            });
    connect(this, &ResponseView::selectionChanged, this,
            [this] { NotifyResponseViewSelectionChanged(*this); });
    // The text mode's scroll bar counts bytes: a row begins where it stops, and its steps
    // move by rows.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_mode == ViewMode::kText && !m_bScrolling) {
            m_nTopByte = TextRowStart(m_nByteBegin + static_cast<std::uint64_t>(value));
            InvalidateRows();
            UpdateTextWidth();
        }
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        if (m_mode != ViewMode::kText) {
            return;
        }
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
        verticalScrollBar()->setSliderPosition(static_cast<int>(top - m_nByteBegin));
    });
    m_modeLabel = new QLabel(this);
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
    addAction(m_toggleAction);
    m_findAction = new QAction(kFindText.toString(), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] { OpenFindBar(); });
    addAction(m_findAction);
    UpdateScrollBars();
}

ResponseView::~ResponseView() = default;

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

void ResponseView::ShowText(std::shared_ptr<const korvanel::ResponseText> text,
                            std::uint64_t upTo) {
    StopEditing();
    using korvanel::ResponseText;
    const std::uint64_t oldBegin = m_nBegin;
    const std::uint64_t oldEnd = m_nEnd;
    const bool same = text != nullptr && text == m_text;
    const ResponseText::Changes changes =
        text != nullptr
            ? text->ChangesSince(
                  same ? ResponseText::Held{m_nHexBegin, m_nHexEnd} : ResponseText::Held{}, upTo)
            : ResponseText::Changes{};
    // The received bytes that those characters show.
    ResponseText::Held bytes{};
    if (text != nullptr) {
        bytes.begin = text->ByteAtChar(changes.held.begin);
        bytes.end = std::max(bytes.begin, text->ByteAtChar(changes.held.end));
    }
    // The same text, grown or with rows dropped at its front, keeps what is still there.
    const bool follows = same && changes.missed == 0;
    const std::uint64_t oldAnchor = m_nAnchor;
    const std::uint64_t oldCaret = m_nCaret;
    if (m_findBar != nullptr && text != m_text) {
        m_findBar->Cancel();  // what it looks for is in the text that goes
    }
    m_text = std::move(text);
    m_nHexBegin = changes.held.begin;
    m_nHexEnd = changes.held.end;
    m_nByteBegin = bytes.begin;
    m_nByteEnd = bytes.end;
    m_shownCharset = korvanel::ResolveCharset(
        m_charset, m_text != nullptr ? m_text->Facts() : korvanel::TextFacts{});
    InvalidateRows();
    const bool textMode = m_mode == ViewMode::kText;
    m_nBegin = textMode ? bytes.begin : changes.held.begin;
    m_nEnd = textMode ? bytes.end : changes.held.end;
    if (follows) {
        m_nCaret = std::clamp(m_nCaret, m_nBegin, m_nEnd);
        m_nAnchor = std::clamp(m_nAnchor, m_nBegin, m_nEnd);
        // In the text mode, as bytes.
        const std::uint64_t dropped =
            textMode ? (m_nBegin > oldBegin ? m_nBegin - oldBegin : 0) : changes.dropped;
        const std::uint64_t added =
            textMode ? (m_nEnd > oldEnd ? m_nEnd - oldEnd : 0) : changes.added;
        if (dropped > 0) {
            emit textChanged(0, dropped, 0);
        }
        if (added > 0) {
            emit textChanged(m_nEnd - m_nBegin - added, 0, added);
        }
    } else {
        m_nCaret = m_nAnchor = m_nBegin;
        emit textChanged(0, oldEnd - oldBegin, m_nEnd - m_nBegin);
    }
    if (m_nAnchor != oldAnchor || m_nCaret != oldCaret) {
        emit selectionChanged();
    }
    // A frame lays out no row: the scroll bars count the rows not yet laid out by an estimate,
    // which the paint that lays them out settles.
    m_bEstimateLines = true;
    UpdateScrollBars();
    // While the find bar is open the view stays where a match was shown.
    if (m_findBar == nullptr || m_findBar->isHidden()) {
        if (m_mode == ViewMode::kText) {
            ScrollTextTo(UINT64_MAX);
        } else {
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        }
    }
    m_bEstimateLines = false;
    UpdateModeLabel();
    viewport()->update();
}

void ResponseView::SetPlainText(const QString& text) {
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
    return !m_editor->isHidden();
}

QString ResponseView::Text() const {
    if (IsEditing()) {
        return GetMultiLineText(*m_editor);
    }
    if (m_text == nullptr || m_nEnd == m_nBegin) {
        return {};
    }
    if (m_mode == ViewMode::kText) {
        return TextOfBytes(m_nBegin, m_nEnd);
    }
    std::string chars(static_cast<std::size_t>(m_nEnd - m_nBegin), '\0');
    if (!m_text->Copy(m_nBegin, m_nEnd, chars.data())) {
        return {};
    }
    return QString::fromLatin1(chars.data(), static_cast<qsizetype>(chars.size()));
}

bool ResponseView::StartEditing() {
    if (m_nEnd - m_nBegin > kMaxEditChars) {
        Tell(kEditDeclined.toString().arg(kMaxEditRows));
        return false;
    }
    // The copy holds each CR LF as one line break: a row is 65 characters there.
    const auto inCopy = [this](std::uint64_t position) {
        if (m_mode == ViewMode::kText) {
            return static_cast<int>(TextOfBytes(m_nBegin, position).size());
        }
        const std::uint64_t offset = position - m_nBegin;
        return static_cast<int>(offset / kRowChars * (kLineChars + 1) + offset % kRowChars);
    };
    const int anchor = inCopy(m_nAnchor);
    const int caret = inCopy(m_nCaret);
    const int scroll = verticalScrollBar()->value();
    SetPlainText(Text());
    QTextCursor cursor = m_editor->textCursor();
    cursor.setPosition(anchor);
    cursor.setPosition(caret, QTextCursor::KeepAnchor);
    m_editor->setTextCursor(cursor);
    m_editor->verticalScrollBar()->setValue(scroll);
    m_editor->setFocus();
    return true;
}

void ResponseView::StopEditing() {
    if (!IsEditing()) {
        return;
    }
    const bool focused = m_editor->hasFocus();
    setFocusProxy(nullptr);
    m_editor->hide();
    m_editor->clear();
    if (focused) {
        setFocus();
    }
}

std::uint64_t ResponseView::LineCount() const {
    return (m_nEnd - m_nBegin) / kRowChars + 1;
}

std::uint64_t ResponseView::FirstVisibleLine() const {
    return static_cast<std::uint64_t>(verticalScrollBar()->value());
}

int ResponseView::LineHeight() const {
    return std::max(1, QFontMetrics(font()).lineSpacing());
}

int ResponseView::CharWidth() const {
    return std::max(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('0')));
}

namespace {

// The exact advance of one character of the fixed-pitch font.
qreal Advance(const QFont& font) {
    return std::max<qreal>(1.0, QFontMetricsF(font).horizontalAdvance(
                                    QString(static_cast<qsizetype>(kLineChars), QLatin1Char('0'))) /
                                    static_cast<qreal>(kLineChars));
}

}  // namespace

void ResponseView::UpdateScrollBars() {
    if (m_mode == ViewMode::kText) {
        UpdateTextScrollBars();
        return;
    }
    const int lineHeight = LineHeight();
    const int visible = std::max(1, (viewport()->height() - 2 * kMargin) / lineHeight);
    const auto lines = static_cast<qint64>(LineCount());
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, static_cast<int>(std::max<qint64>(0, lines - visible)));
    vertical->setPageStep(visible);
    vertical->setSingleStep(1);
    const qreal advance = Advance(font());
    const int width =
        static_cast<int>(std::ceil(advance * static_cast<qreal>(kLineChars))) + 2 * kMargin + 1;
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, width - viewport()->width()));
    horizontal->setPageStep(std::max(1, viewport()->width()));
    horizontal->setSingleStep(static_cast<int>(std::ceil(advance)));
}

void ResponseView::scrollContentsBy(int, int) {
    viewport()->update();
}

void ResponseView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (m_mode != ViewMode::kText || steps == 0 ||
        (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) != 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const std::int64_t rows = -static_cast<std::int64_t>(steps) * QApplication::wheelScrollLines();
    ScrollTextTo(TextRowsMoved(m_nTopByte, rows));
    event->accept();
}

void ResponseView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    m_editor->setGeometry(rect());
    PlaceChildren();
    InvalidateRows();
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    UpdateScrollBars();
    if (atEnd && m_mode == ViewMode::kText) {
        ScrollTextTo(UINT64_MAX);
    } else if (atEnd) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
}

void ResponseView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_layouts.rows.clear();
        InvalidateRows();
        UpdateScrollBars();
        viewport()->update();
    }
}

void ResponseView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const QFont& textFont = font();
    painter.setFont(textFont);
    if (m_mode == ViewMode::kText) {
        PaintText(painter);
        return;
    }
    const QPalette::ColorGroup group = !isEnabled()       ? QPalette::Disabled
                                       : isActiveWindow() ? QPalette::Active
                                                          : QPalette::Inactive;
    const QPalette& colours = palette();
    const QFontMetrics metrics(textFont);
    const int lineHeight = LineHeight();
    const qreal advance = Advance(textFont);
    const qreal left = kMargin - horizontalScrollBar()->value();
    const std::uint64_t first = FirstVisibleLine();
    const std::uint64_t lines = LineCount();
    const std::uint64_t shown =
        std::min<std::uint64_t>(lines - std::min(first, lines),
                                static_cast<std::uint64_t>(viewport()->height() / lineHeight + 2));
    // The rows on screen, written out in one go; rows dropped meanwhile stay blank until the
    // next update.
    std::uint64_t from = std::min(m_nBegin + first * kRowChars, m_nEnd);
    const std::uint64_t to = std::min(m_nBegin + (first + shown) * kRowChars, m_nEnd);
    std::string chars;
    if (m_text != nullptr && to > from) {
        from = std::max(from, std::min(m_text->HeldNow().begin, to));
        from = m_nBegin + (from - m_nBegin + kRowChars - 1) / kRowChars * kRowChars;
        if (from < to) {
            chars.resize(static_cast<std::size_t>(to - from));
            if (!m_text->Copy(from, to, chars.data())) {
                chars.clear();
            }
        }
    }
    const std::uint64_t selStart = std::min(m_nAnchor, m_nCaret);
    const std::uint64_t selEnd = std::max(m_nAnchor, m_nCaret);
    for (std::uint64_t i = 0; i < shown; ++i) {
        const std::uint64_t lineStart = m_nBegin + (first + i) * kRowChars;
        const int top = kMargin + static_cast<int>(i) * lineHeight;
        QString line;
        if (lineStart >= from && lineStart < from + chars.size()) {
            line = QString::fromLatin1(chars.data() + (lineStart - from),
                                       static_cast<qsizetype>(kLineChars));
        }
        const int baseline = top + metrics.ascent();
        painter.setPen(colours.color(group, QPalette::Text));
        painter.drawText(QPointF(left, baseline), line);
        if (selEnd > lineStart && selStart < lineStart + kRowChars && lineStart < m_nEnd) {
            const std::uint64_t a = std::max(selStart, lineStart) - lineStart;
            const std::uint64_t b = std::min(selEnd, lineStart + kLineChars) - lineStart;
            // A selection that goes on past the row's end shows its line break as a space.
            const qreal extra = selEnd > lineStart + kLineChars ? advance : 0;
            const QRectF box(left + advance * static_cast<qreal>(a), top,
                             advance * static_cast<qreal>(b - a) + extra, lineHeight);
            painter.fillRect(box, colours.color(group, QPalette::Highlight));
            painter.setPen(colours.color(group, QPalette::HighlightedText));
            painter.drawText(QPointF(box.left(), baseline),
                             line.mid(static_cast<qsizetype>(a), static_cast<qsizetype>(b - a)));
        }
    }
    if (hasFocus() && m_bCaretShown && isEnabled()) {
        painter.fillRect(CaretRect(m_nCaret), colours.color(group, QPalette::Text));
    }
}

QRect ResponseView::CaretRect(std::uint64_t position) const {
    if (m_mode == ViewMode::kText) {
        return TextCaretRect(position);
    }
    const std::uint64_t offset = position - m_nBegin;
    const std::uint64_t line = offset / kRowChars;
    const std::uint64_t column = offset % kRowChars;
    const auto row = static_cast<qint64>(line) - static_cast<qint64>(FirstVisibleLine());
    const qreal x =
        kMargin - horizontalScrollBar()->value() + Advance(font()) * static_cast<qreal>(column);
    const int width = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));
    return {static_cast<int>(std::floor(x)),
            kMargin + static_cast<int>(std::clamp<qint64>(row, -1, 1 << 20)) * LineHeight(), width,
            LineHeight()};
}

std::uint64_t ResponseView::PositionAt(QPoint point) const {
    if (m_mode == ViewMode::kText) {
        return TextPositionAt(point);
    }
    const int lineHeight = LineHeight();
    // Above the view (a drag going up) is the line before the first; its top margin is
    // still the first line.
    const qint64 row = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight
                                     : std::max(0, point.y() - kMargin) / lineHeight;
    const qint64 line = std::clamp<qint64>(static_cast<qint64>(FirstVisibleLine()) + row, 0,
                                           static_cast<qint64>(LineCount()) - 1);
    const qreal x = point.x() - kMargin + horizontalScrollBar()->value();
    const qint64 column =
        std::clamp<qint64>(std::llround(x / Advance(font())), 0, static_cast<qint64>(kLineChars));
    const std::uint64_t lineStart = m_nBegin + static_cast<std::uint64_t>(line) * kRowChars;
    return std::min(lineStart + static_cast<std::uint64_t>(column), m_nEnd);
}

void ResponseView::EnsureVisible(std::uint64_t position) {
    if (m_mode == ViewMode::kText) {
        EnsureTextVisible(position);
        return;
    }
    const std::uint64_t offset = position - m_nBegin;
    const auto line = static_cast<qint64>(offset / kRowChars);
    QScrollBar* vertical = verticalScrollBar();
    if (line < vertical->value()) {
        vertical->setValue(static_cast<int>(line));
    } else if (line >= vertical->value() + vertical->pageStep()) {
        vertical->setValue(static_cast<int>(line - vertical->pageStep() + 1));
    }
    const qreal advance = Advance(font());
    const auto x = static_cast<int>(advance * static_cast<qreal>(offset % kRowChars));
    QScrollBar* horizontal = horizontalScrollBar();
    const int room = viewport()->width() - 2 * kMargin - static_cast<int>(std::ceil(advance));
    if (x < horizontal->value()) {
        horizontal->setValue(x);
    } else if (x > horizontal->value() + room) {
        horizontal->setValue(x - room);
    }
}

void ResponseView::SetSelection(std::uint64_t anchor, std::uint64_t caret) {
    const auto valid = [this](std::uint64_t position) {
        position = std::clamp(position, m_nBegin, m_nEnd);
        if (m_mode == ViewMode::kText) {
            return ValidTextPosition(position);
        }
        // Never between a row's CR and LF, nor after its last character and before its CR LF.
        const std::uint64_t column = (position - m_nBegin) % kRowChars;
        return column > kLineChars ? position - (column - kLineChars) : position;
    };
    anchor = valid(anchor);
    caret = valid(caret);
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
    EnsureVisible(m_nCaret);
}

std::uint64_t ResponseView::CharMoved(std::uint64_t position, int step) const {
    if (m_mode == ViewMode::kText) {
        return TextCharMoved(position, step);
    }
    const std::uint64_t column = (position - m_nBegin) % kRowChars;
    if (step < 0) {
        if (position == m_nBegin) {
            return position;
        }
        return column == 0 ? position - 2 : position - 1;
    }
    if (position >= m_nEnd) {
        return m_nEnd;
    }
    return column == kLineChars ? position + 2 : position + 1;
}

std::uint64_t ResponseView::LineMoved(std::uint64_t position, std::int64_t lines) const {
    if (m_mode == ViewMode::kText) {
        return TextLineMoved(position, lines);
    }
    const std::uint64_t offset = position - m_nBegin;
    const auto line = static_cast<std::int64_t>(offset / kRowChars);
    const std::uint64_t column = offset % kRowChars;
    const std::int64_t target =
        std::clamp<std::int64_t>(line + lines, 0, static_cast<std::int64_t>(LineCount()) - 1);
    return std::min(m_nBegin + static_cast<std::uint64_t>(target) * kRowChars + column, m_nEnd);
}

ResponseView::Word ResponseView::WordAt(std::uint64_t position) const {
    if (position < m_nBegin || position >= m_nEnd) {
        return {position, position};
    }
    if (m_mode == ViewMode::kText) {
        const korvanel::DecodedRow row = TextRowAt(position);
        const QString line = ToQString(row.text);
        const auto found = std::lower_bound(row.starts.begin(), row.starts.end() - 1,
                                            static_cast<std::uint32_t>(position - row.begin));
        const auto [begin, end] =
            WordSpan(line, static_cast<qsizetype>(found - row.starts.begin()));
        if (begin == end) {
            return {position, position};
        }
        return {row.begin + row.starts[static_cast<std::size_t>(begin)],
                row.begin + row.starts[static_cast<std::size_t>(end)]};
    }
    // The row is read once and looked at as a whole.
    const std::uint64_t lineStart = position - (position - m_nBegin) % kRowChars;
    const QString line = TextRange(lineStart, std::min(lineStart + kLineChars, m_nEnd));
    const auto [begin, end] = WordSpan(line, static_cast<qsizetype>(position - lineStart));
    if (begin == end) {
        return {position, position};
    }
    return {lineStart + static_cast<std::uint64_t>(begin),
            lineStart + static_cast<std::uint64_t>(end)};
}

ResponseView::Word ResponseView::LineAt(std::uint64_t position) const {
    position = std::clamp(position, m_nBegin, m_nEnd);
    if (m_mode == ViewMode::kText) {
        const korvanel::DecodedRow row = TextRowAt(position);
        return {row.begin, row.end};
    }
    const std::uint64_t lineStart = position - (position - m_nBegin) % kRowChars;
    return {lineStart, std::min(lineStart + kRowChars, m_nEnd)};
}

QString ResponseView::TextRange(std::uint64_t from, std::uint64_t to) const {
    from = std::clamp(from, m_nBegin, m_nEnd);
    to = std::clamp(to, from, m_nEnd);
    if (m_text == nullptr || to == from || to - from > kMaxCopyChars) {
        return {};
    }
    if (m_mode == ViewMode::kText) {
        return TextOfBytes(from, to);
    }
    std::string chars(static_cast<std::size_t>(to - from), '\0');
    if (!m_text->Copy(from, to, chars.data())) {
        return {};
    }
    return QString::fromLatin1(chars.data(), static_cast<qsizetype>(chars.size()));
}

QString ResponseView::SelectedText() const {
    return TextRange(std::min(m_nAnchor, m_nCaret), std::max(m_nAnchor, m_nCaret));
}

void ResponseView::Copy() {
    if (!HasSelection()) {
        return;
    }
    if (std::max(m_nAnchor, m_nCaret) - std::min(m_nAnchor, m_nCaret) > kMaxCopyChars) {
        Tell(kCopyDeclined.toString().arg(kMaxCopyChars));
        return;
    }
    QGuiApplication::clipboard()->setText(SelectedText());
}

void ResponseView::SelectAll() {
    SetSelection(m_nBegin, m_nEnd);
}

QMenu* ResponseView::CreateContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copy = menu->addAction(kCopyText.toString(), this, &ResponseView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction* all = menu->addAction(kSelectAllText.toString(), this, &ResponseView::SelectAll);
    all->setEnabled(m_nEnd > m_nBegin);
    menu->addSeparator();
    menu->addAction(m_toggleAction);
    QMenu* charsets = menu->addMenu(kCharsetText.toString());
    auto* group = new QActionGroup(charsets);
    // 自动 names the set it chose for the text held.
    const Charset automatic =
        korvanel::AutoEncoding(m_text != nullptr ? m_text->Facts() : korvanel::TextFacts{});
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
        connect(action, &QAction::triggered, this,
                [this, choice = charset] { SetCharsetByUser(choice); });
    }
    QAction* wrap = menu->addAction(kWrapText.toString());
    wrap->setCheckable(true);
    wrap->setChecked(m_bWrap);
    connect(wrap, &QAction::toggled, this, [this](bool on) { SetWrapping(on); });
    menu->addSeparator();
    menu->addAction(m_findAction);
    return menu;
}

void ResponseView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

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
            MoveCaret(CharMoved(m_nCaret, -1), extend);
            return;
        case Qt::Key_Right:
            MoveCaret(CharMoved(m_nCaret, 1), extend);
            return;
        case Qt::Key_Up:
            MoveCaret(LineMoved(m_nCaret, -1), extend);
            return;
        case Qt::Key_Down:
            MoveCaret(LineMoved(m_nCaret, 1), extend);
            return;
        case Qt::Key_PageUp:
            MoveCaret(LineMoved(m_nCaret, -page), extend);
            return;
        case Qt::Key_PageDown:
            MoveCaret(LineMoved(m_nCaret, page), extend);
            return;
        case Qt::Key_Home:
            MoveCaret(control ? m_nBegin : LineAt(m_nCaret).begin, extend);
            return;
        case Qt::Key_End:
            if (control) {
                MoveCaret(m_nEnd, extend);
            } else if (m_mode == ViewMode::kText) {
                const korvanel::DecodedRow row = TextRowAt(m_nCaret);
                MoveCaret(row.begin + row.starts.back(), extend);
            } else {
                MoveCaret(std::min(LineAt(m_nCaret).begin + kLineChars, m_nEnd), extend);
            }
            return;
        case Qt::Key_F3:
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
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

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
    if (word.begin == word.end && at > m_nBegin) {
        if (const Word before = WordAt(at - 1); before.begin != before.end) {
            word = before;
        }
    }
    const auto [begin, end] = word;
    SetSelection(begin, end);
    m_bSelecting = false;
}

void ResponseView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void ResponseView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    viewport()->update();
}

void ResponseView::RestartBlink() {
    m_bCaretShown = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0) {
        m_blink.start(flash / 2, this);
    } else {
        m_blink.stop();
    }
}

void ResponseView::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_blink.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_bCaretShown = !m_bCaretShown;
    viewport()->update(CaretRect(m_nCaret));
}

// SPDX-License-Identifier: MIT
#include "EditText.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace {

constexpr QStringView kLineBreak = u"\r\n";
// What the document takes as one paragraph break.
constexpr QChar kParagraphBreak = u'\n';
// A line longer than this many UTF-16 code units is held as several paragraphs, each but the
// first marked as continuing the one before: the edit lays out a whole paragraph whenever any
// of it is on screen, which for a line of megabytes takes seconds and hundreds of megabytes.
constexpr qsizetype kMaxParagraphUnits = 16384;
// The block format property that marks a paragraph continuing the line of the one before.
constexpr int kContinuesLine = QTextFormat::UserProperty + 0x4b56;
// The edit's dynamic property that says its document's changes are watched.
constexpr char kWatchedProperty[] = "korvanelContinuationsWatched";
// Set while the marks are changed here, so that the watch leaves those changes alone.
constexpr char kMarkingProperty[] = "korvanelMarkingContinuations";

bool ContinuesLine(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kContinuesLine);
}

void SetContinuesLine(QTextCursor& cursor, const QTextBlock& block, bool bContinues) {
    QTextBlockFormat format = block.blockFormat();
    if (bContinues) {
        format.setProperty(kContinuesLine, true);
    } else {
        format.clearProperty(kContinuesLine);
    }
    cursor.setPosition(block.position());
    cursor.setBlockFormat(format);
}

// Every paragraph break that an edit puts into the document is a line break of the text: a
// paragraph that begins inside what was just added (typed, pasted, an undo) continues no line.
void WatchContinuations(QPlainTextEdit& edit) {
    if (edit.property(kWatchedProperty).toBool()) {
        return;
    }
    edit.setProperty(kWatchedProperty, true);
    QTextDocument* document = edit.document();
    QObject::connect(document, &QTextDocument::contentsChange, &edit,
                     [&edit, document](int position, int, int added) {
                         if (added <= 0 || edit.property(kMarkingProperty).toBool() ||
                             edit.document() != document) {
                             return;
                         }
                         edit.setProperty(kMarkingProperty, true);
                         QTextCursor cursor(document);
                         for (QTextBlock block = document->findBlock(position).next();
                              block.isValid() && block.position() <= position + added;
                              block = block.next()) {
                             if (ContinuesLine(block)) {
                                 SetContinuesLine(cursor, block, false);
                             }
                         }
                         edit.setProperty(kMarkingProperty, false);
                     });
}

// True when `text[i]` ends a line as the document reads it: LF, CR (a CR LF counts once, at
// its LF) or the paragraph separator.
bool EndsLine(const QString& text, qsizetype i) {
    const QChar c = text[i];
    if (c == u'\r') {
        return i + 1 >= text.size() || text[i + 1] != u'\n';
    }
    return c == u'\n' || c == QChar::ParagraphSeparator;
}

}  // namespace

QString GetMultiLineText(const QPlainTextEdit& edit) {
    QString text;
    // Block by block: the document's own plain text would turn no-break spaces into spaces.
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        if (block != edit.document()->begin() && !ContinuesLine(block)) {
            text += kLineBreak;
        }
        text += block.text();
    }
    return text;
}

void SetMultiLineText(QPlainTextEdit& edit, const QString& text) {
    WatchContinuations(edit);
    edit.setProperty(kMarkingProperty, true);
    // The document reads CR LF as a single paragraph break. A long line is cut into
    // paragraphs (never inside a surrogate pair), the numbers of those that continue it noted.
    QString held;
    std::vector<int> continuing;
    int paragraph = 0;
    qsizetype lineStart = 0;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (EndsLine(text, i)) {
            ++paragraph;
            lineStart = i + 1;
            continue;
        }
        if (i - lineStart >= kMaxParagraphUnits && !text[i].isLowSurrogate()) {
            if (held.isEmpty()) {
                held.reserve(text.size() + text.size() / kMaxParagraphUnits + 1);
            }
            held.append(QStringView(text).mid(copied, i - copied));
            held.append(kParagraphBreak);
            copied = i;
            continuing.push_back(++paragraph);
            lineStart = i;
        }
    }
    if (continuing.empty()) {
        edit.setPlainText(text);
    } else {
        held.append(QStringView(text).mid(copied));
        edit.setPlainText(held);
        held = QString();
        QTextDocument& document = *edit.document();
        // The marks are no step of the user's to undo; made in one edit, the layout hears of
        // them once.
        document.setUndoRedoEnabled(false);
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        for (const int number : continuing) {
            SetContinuesLine(cursor, document.findBlockByNumber(number), true);
        }
        cursor.endEditBlock();
        document.setUndoRedoEnabled(true);
    }
    edit.setProperty(kMarkingProperty, false);
}

void ReplaceSelectionWithLineBreak(QPlainTextEdit& edit) {
    QTextDocument* document = edit.document();
    QTextCursor cursor = edit.textCursor();
    document->setUndoRedoEnabled(false);
    cursor.insertText(QString(kParagraphBreak));
    document->setUndoRedoEnabled(true);
    edit.setTextCursor(cursor);
    edit.ensureCursorVisible();
}

QMimeData* MultiLineEdit::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    QString text;
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    for (QTextBlock block = document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        if (block.position() > start && !ContinuesLine(block)) {
            text += u'\n';
        }
        const int from = std::max(start - block.position(), 0);
        const int to = std::min(end - block.position(), block.length() - 1);
        if (to > from) {
            text += block.text().mid(from, to - from);
        }
    }
    mime->setText(text);
    return mime;
}

void MultiLineEdit::keyPressEvent(QKeyEvent* event) {
    QTextCursor cursor = textCursor();
    const bool bPlain = event->modifiers() == Qt::NoModifier && !cursor.hasSelection();
    if (bPlain && event->key() == Qt::Key_Backspace && cursor.atBlockStart() &&
        ContinuesLine(cursor.block())) {
        // The edge of a continuing paragraph is no character: the one before it goes.
        cursor.movePosition(QTextCursor::PreviousCharacter);
        cursor.deletePreviousChar();
        setTextCursor(cursor);
        return;
    }
    if (bPlain && event->key() == Qt::Key_Delete && cursor.atBlockEnd() &&
        cursor.block().next().isValid() && ContinuesLine(cursor.block().next())) {
        cursor.movePosition(QTextCursor::NextCharacter);
        cursor.deleteChar();
        setTextCursor(cursor);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

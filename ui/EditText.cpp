// SPDX-License-Identifier: MIT
#include "EditText.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr QStringView kLineBreak = u"\r\n";
// What the document takes as one paragraph break.
constexpr QChar kParagraphBreak = u'\n';

}  // namespace

QString GetMultiLineText(const QPlainTextEdit& edit) {
    QString text;
    // Block by block: the document's own plain text would turn no-break spaces into spaces.
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next()) {
        if (block != edit.document()->begin()) {
            text += kLineBreak;
        }
        text += block.text();
    }
    return text;
}

void SetMultiLineText(QPlainTextEdit& edit, const QString& text) {
    // The document reads CR LF as a single paragraph break.
    edit.setPlainText(text);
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

// SPDX-License-Identifier: MIT
#pragma once

#include <QPlainTextEdit>
#include <QString>

class QMimeData;

// A multi-line edit keeps its lines as paragraphs; the dialog's texts end each line in CR LF. A
// line longer than 16384 UTF-16 code units (longer than any header line a server takes) is held
// as several paragraphs, the later ones marked as continuing it, so that the edit never lays
// out more than a screen's worth of them; the text read back is the text put in, and every
// break that typing or pasting adds is a line break.

// The edit's whole text with every line break as CR LF (a paragraph that continues a line adds
// none).
QString GetMultiLineText(const QPlainTextEdit& edit);

// Replaces the edit's whole text; each CR LF becomes a line break. Clears the undo history.
void SetMultiLineText(QPlainTextEdit& edit, const QString& text);

// Replaces the edit's selection (or nothing, at the caret) with a line break that cannot be
// undone, and shows the caret.
void ReplaceSelectionWithLineBreak(QPlainTextEdit& edit);

// The dialog's multi-line edit: a QPlainTextEdit whose copies hold the text as
// GetMultiLineText reads it (no line break where a paragraph continues a line), and where
// Backspace and Delete at such a paragraph's edge remove the character beyond it.
class MultiLineEdit : public QPlainTextEdit {
public:
    explicit MultiLineEdit(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;
};

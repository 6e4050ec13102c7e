// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QPlainTextEdit;

// A multi-line edit keeps its lines as paragraphs; the dialog's texts end each line in CR LF.

// The edit's whole text with every line break as CR LF.
QString GetMultiLineText(const QPlainTextEdit& edit);

// Replaces the edit's whole text; each CR LF becomes a line break. Clears the undo history.
void SetMultiLineText(QPlainTextEdit& edit, const QString& text);

// Replaces the edit's selection (or nothing, at the caret) with a line break that cannot be
// undone, and shows the caret.
void ReplaceSelectionWithLineBreak(QPlainTextEdit& edit);

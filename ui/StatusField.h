// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QString>

// A field of the status bar that shows one state (the TLS state, and those that follow it):
// a label whose accessible name says what the field is and whose value, the text shown, reaches
// assistive technology as its description, its accessible value and its text (the text
// interface), so that a screen reader reads "TLS状态" followed by the state. Empty, the field is
// hidden. Its colours are its user's to set.
class StatusField final : public QLabel {
    Q_OBJECT

public:
    // A field named `accessibleName` (what a screen reader calls it), hidden until it has a
    // value.
    StatusField(const QString& accessibleName, QWidget* parent);

    // Shows `value` (and hides the field when it is empty), and tells assistive technology of
    // the change.
    void SetValue(const QString& value);
    QString Value() const { return text(); }
};

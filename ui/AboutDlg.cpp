// SPDX-License-Identifier: MIT
#include "AboutDlg.h"

#include <QAbstractButton>
#include <QIcon>

#include "DialogTemplate.h"
#include "MainIcon.h"

// Creates the controls from a template first, then looks up OK among them to close the dialog.
CAboutDlg::CAboutDlg(QWidget* pParent) : QDialog(pParent) {
    CreateDialogFromTemplate(*this, kAboutBoxTemplate, LoadMainIcon());
    // The cast gives null for a non-button, which is left unconnected.
    if (auto* ok = qobject_cast<QAbstractButton*>(GetDlgItem(this, IDOK))) {
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    }
}

CAboutDlg::~CAboutDlg() = default;

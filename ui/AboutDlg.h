// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>

// The About box, built from IDD_ABOUTBOX: the icon, the program's name and version, and an
// OK button that closes it. Run modally over the main window.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
    ~CAboutDlg() override;
    CAboutDlg(const CAboutDlg&) = delete;
    CAboutDlg& operator=(const CAboutDlg&) = delete;
};

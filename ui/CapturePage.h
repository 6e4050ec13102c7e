// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>
#include <QVariant>

class QLabel;
class QUrl;
class QWidget;

namespace korvanel {
struct CapturePage;
}

// A read-only browser for an untrusted page: it shows the text it is given and never runs,
// fetches or reads anything the page refers to.
class CCapturePageView : public QTextBrowser {
    Q_OBJECT

public:
    explicit CCapturePageView(QWidget* pParent = nullptr);

    // Refuses every resource that the page refers to (images, style sheets, frames, links):
    // returns an empty, non-null value of the kind asked for, so that neither this view nor its
    // document goes on to load the resource from a local file.
    QVariant loadResource(int type, const QUrl& name) override;
};

// The modal dialog that shows the capture file as a page; Escape or the close box closes it.
class CCapturePageDlg : public QDialog {
    Q_OBJECT

public:
    // Creates the dialog, titled after strFileName and showing page (its bounded HTML, and its
    // note above it when the page left something out), owned by pOwner (which may be null).
    CCapturePageDlg(const QString& strFileName, const korvanel::CapturePage& page, QWidget* pOwner);

    // The browser that shows the page.
    CCapturePageView* View() const { return m_pView; }
    // The note of what the page left out; empty (and hidden) when nothing was.
    QString Note() const;

private:
    QLabel* m_pNote;
    CCapturePageView* m_pView;
};

// Shows the capture file as a page in a modal dialog owned by owner and returns true once the
// user has closed it. The file is read through its folder, checked as a request checks it; in
// place of the page a one-line message says that there is no capture yet, that the capture
// could not be written, or that it cannot be read (with the file's path), or that the capture's
// folder is not private to the user (with the folder's path).
bool ShowCaptureFileAsHtml(QWidget* owner);

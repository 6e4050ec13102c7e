#pragma once

#include <QDialog>
#include <QString>
#include <QTextBrowser>
#include <QVariant>
#include <QtGlobal>

class QUrl;
class QWidget;

// The most of the capture file that the page view reads; a longer file is shown cut at this size.
inline constexpr qsizetype kMaxCapturePageBytes = qsizetype{32} * 1024 * 1024;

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
    // Creates the dialog, titled after strFileName and showing the HTML text strHtml, owned by
    // pOwner (which may be null).
    CCapturePageDlg(const QString& strFileName, const QString& strHtml, QWidget* pOwner);

    // The browser that shows the page.
    CCapturePageView* View() const { return m_pView; }

private:
    CCapturePageView* m_pView;
};

// Shows the capture file as a page in a modal dialog owned by owner and returns true once the
// user has closed it; returns false, showing nothing and changing nothing, when the file is
// missing or cannot be read.
bool ShowCaptureFileAsHtml(QWidget* owner);

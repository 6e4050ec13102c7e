// SPDX-License-Identifier: MIT
#include "CapturePage.h"

#include "CaptureFile.h"
#include "CaptureReader.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <string>

namespace {

constexpr char kPageTitlePrefix[] = "Korvanel - ";
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 600;
constexpr int kNoteMargin = 4;

// A transparent image of one pixel: what every image of a page is shown as.
const QImage& BlankImage() {
    static const QImage image = [] {
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }();
    return image;
}

}  // namespace

CCapturePageView::CCapturePageView(QWidget* pParent) : QTextBrowser(pParent) {
    // A click on a link only emits anchorClicked, which nothing follows. The browser has no
    // script engine, so nothing in a page runs.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths({});
    setUndoRedoEnabled(false);
}

QVariant CCapturePageView::loadResource(int type, const QUrl& /*name*/) {
    // The value must not be null: on a null value the document, and for images its image
    // handler, would go on to read the resource from a local file themselves.
    switch (type) {
        case QTextDocument::ImageResource:
            return BlankImage();
        case QTextDocument::StyleSheetResource:
            return QVariant(QString());
        default:
            return QVariant(QByteArray());
    }
}

CCapturePageDlg::CCapturePageDlg(const QString& strFileName, const korvanel::CapturePage& page,
                                 QWidget* pOwner)
    : QDialog(pOwner), m_pNote(new QLabel(this)), m_pView(new CCapturePageView(this)) {
    setWindowTitle(QLatin1String(kPageTitlePrefix) + strFileName);
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    m_pNote->setTextFormat(Qt::PlainText);
    m_pNote->setText(page.strNote);
    m_pNote->setContentsMargins(kNoteMargin, kNoteMargin, kNoteMargin, kNoteMargin);
    m_pNote->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // one line, never wider
    m_pNote->setVisible(!page.strNote.isEmpty());
    pLayout->addWidget(m_pNote);
    pLayout->addWidget(m_pView);

    m_pView->setHtml(page.strHtml);
    m_pView->setFocus();
    resize(kPageWidth, kPageHeight);
}

QString CCapturePageDlg::Note() const {
    return m_pNote->text();
}

bool ShowCaptureFileAsHtml(QWidget* owner) {
    const std::string path = korvanel::CaptureFilePath();
    const korvanel::CapturePage page = korvanel::ReadCapturePage(path);
    const QString strFileName = QFileInfo(QFile::decodeName(path.c_str())).fileName();

    CCapturePageDlg dlg(strFileName, page, owner);
    dlg.exec();
    return true;
}

// SPDX-License-Identifier: MIT
#include "VodiRidareDlg.h"

#include <QAction>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <algorithm>
#include <cstdio>

#include "AboutDlg.h"
#include "DialogTemplate.h"
#include "EditText.h"
#include "MainIcon.h"
#include "PageViewerProcess.h"
#include "QtText.h"
#include "QtWindowOps.h"
#include "ResponseView.h"
#include "StatusField.h"

namespace {

// What a screen reader calls the status bar's TLS field.
constexpr QStringView kTlsFieldName = u"TLS状态";
constexpr QStringView kDefaultPort = u"80";
constexpr QStringView kDefaultListenPort = u"8000";
constexpr QStringView kDefaultWaitSeconds = u"10";
constexpr QStringView kMethodGet = u"GET";
constexpr QStringView kMethodPost = u"POST";
constexpr QStringView kInitDoneText = u"窗口初始化完毕!";

// The low four bits of a window-menu command are the system's own.
constexpr int kSysCommandMask = 0xFFF0;

// The response view: a fixed-pitch font of this cell height, in blue.
constexpr int kResponseFontPixels = 12;
constexpr QRgb kResponseTextColour = qRgb(0, 0, 255);
// Its own light background, the base of a light scheme, so that the blue reads under a dark
// desktop scheme too.
constexpr QRgb kResponseBaseColour = qRgb(255, 255, 255);
// How font families name their Simplified Chinese cut.
constexpr QStringView kSimplifiedChineseCut = u" SC";

// The kinds of entries in the data-exchange table.
enum class Ddx {
    kControl,   // binds a control to a member pointer
    kText,      // a control's whole text and a string
    kCBString,  // a combo box's text and a string
};

struct ExchangeEntry {
    Ddx call;
    int id;
    QString CVodiRidareDlg::*text;
    void (*bind)(CVodiRidareDlg& dlg, QWidget* control);
};

// clang-format off
constexpr ExchangeEntry kExchangeTable[] = {
    {Ddx::kControl,  IDC_RESPONSE,     nullptr,
     [](CVodiRidareDlg& dlg, QWidget* c) { dlg.m_responseView = qobject_cast<ResponseView*>(c); }},
    {Ddx::kControl,  IDC_SUBMIT,       nullptr,
     [](CVodiRidareDlg& dlg, QWidget* c) { dlg.m_submitButton = qobject_cast<QPushButton*>(c); }},
    {Ddx::kText,     IDC_REQUEST,      &CVodiRidareDlg::m_strRequest,     nullptr},
    {Ddx::kText,     IDC_HOST,         &CVodiRidareDlg::m_strHost,        nullptr},
    {Ddx::kText,     IDC_PORT,         &CVodiRidareDlg::m_strPort,        nullptr},
    {Ddx::kText,     IDC_LISTEN_PORT,  &CVodiRidareDlg::m_strListenPort,  nullptr},
    {Ddx::kControl,  IDC_LISTEN,       nullptr,
     [](CVodiRidareDlg& dlg, QWidget* c) { dlg.m_listenButton = qobject_cast<QPushButton*>(c); }},
    {Ddx::kText,     IDC_WAIT_SECONDS, &CVodiRidareDlg::m_strWaitSeconds, nullptr},
    {Ddx::kText,     IDC_DATA,         &CVodiRidareDlg::m_strData,        nullptr},
    {Ddx::kCBString, IDC_METHOD,       &CVodiRidareDlg::m_strMethod,      nullptr},
};
// clang-format on

// What a screen reader calls each field: its label's caption, or a name of its own.
// clang-format off
constexpr FieldName kFieldNames[] = {
    {IDC_REQUEST,      u"",            u"请求内容"},
    {IDC_RESPONSE,     u"",            u"响应数据"},
    {IDC_HOST,         u"主机名:",      u""},
    {IDC_PORT,         u"端口号:",      u""},
    {IDC_METHOD,       u"",            u"请求方法"},
    {IDC_LISTEN_PORT,  u"监听端口:",    u""},
    {IDC_WAIT_SECONDS, u"等待时间(s):", u""},
    {IDC_DATA,         u"",            u"POST数据"},
};
// clang-format on

// A control's whole text and a string, in either direction.
void ExchangeText(QWidget* control, QString& value, bool save) {
    if (auto* multiLine = qobject_cast<QPlainTextEdit*>(control)) {
        if (save) {
            value = GetMultiLineText(*multiLine);
        } else {
            SetMultiLineText(*multiLine, value);
        }
    } else if (auto* line = qobject_cast<QLineEdit*>(control)) {
        if (save) {
            value = line->text();
        } else {
            line->setText(value);
        }
    }
}

// Saving takes the box's current text. Loading selects the first list item that begins with
// `value` (letters compared without regard to case), or else puts `value` into the edit field.
void ExchangeComboString(QComboBox* combo, QString& value, bool save) {
    if (combo == nullptr) {
        return;
    }
    if (save) {
        value = combo->currentText();
        return;
    }
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i).startsWith(value, Qt::CaseInsensitive)) {
            combo->setCurrentIndex(i);
            combo->setEditText(combo->itemText(i));
            return;
        }
    }
    combo->setEditText(value);
}

// True when the Latin letters, digits and signs of `font` all take cells of one width.
bool HasFixedLatinCells(const QFont& font) {
    const QFontMetrics metrics(font);
    const int cell = metrics.horizontalAdvance(u'0');
    for (const QChar ch : {u'i', u'W', u'.', u'm', u' '}) {
        if (metrics.horizontalAdvance(ch) != cell) {
            return false;
        }
    }
    return true;
}

// The fixed-pitch font of the response view: the system's monospace font, or, when that one
// lacks Chinese, an installed font that has Chinese and fixed-pitch Latin cells (the Simplified
// Chinese cut first), so that the rows line up and keep their half-width cells.
QFont ResponseViewFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(kResponseFontPixels);
    if (QFontDatabase::writingSystems(QFontInfo(font).family())
            .contains(QFontDatabase::SimplifiedChinese)) {
        return font;
    }
    QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    std::stable_partition(families.begin(), families.end(), [](const QString& family) {
        return family.endsWith(kSimplifiedChineseCut);
    });
    for (const QString& family : families) {
        QFont candidate(family);
        candidate.setPixelSize(kResponseFontPixels);
        if (QFontInfo(candidate).family() == family && HasFixedLatinCells(candidate)) {
            return candidate;
        }
    }
    return font;
}

}  // namespace

QString DefaultRequest() {
    return QStringLiteral(
               "GET / HTTP/1.1\r\n"
               "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
               "Host: ") +
           kDefaultHost.toString() + QStringLiteral("\r\n\r\n");
}

CVodiRidareDlg::CVodiRidareDlg(QWidget* pParent) : QDialog(pParent), m_hIcon(LoadMainIcon()) {
    CreateDialogFromTemplate(*this, kMainDialogTemplate, m_hIcon);
    NameFields(*this, kFieldNames);
    ConnectMessageMap();
    OnInitDialog();
    InstallKeyFilter();
}

CVodiRidareDlg::~CVodiRidareDlg() {
    korvanel::CutOffWorkers(*this);
}

void CVodiRidareDlg::UpdateData(bool save) {
    for (const ExchangeEntry& entry : kExchangeTable) {
        QWidget* control = GetDlgItem(this, entry.id);
        switch (entry.call) {
            case Ddx::kControl:
                entry.bind(*this, control);
                break;
            case Ddx::kText:
                ExchangeText(control, this->*entry.text, save);
                break;
            case Ddx::kCBString:
                ExchangeComboString(qobject_cast<QComboBox*>(control), this->*entry.text, save);
                break;
        }
    }
}

bool CVodiRidareDlg::OnInitDialog() {
    // The first exchange, with every string still empty, binds the control members.
    UpdateData(false);

    // The About item: the window manager owns the window menu, so it is offered in the context
    // menu of the dialog and of the status bar, and on F1.
    m_pAboutAction = new QAction(IDS_ABOUTBOX.toString(), this);
    m_pAboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_pAboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_pAboutAction, &QAction::triggered, this, [this] { emit sysCommand(IDM_ABOUTBOX); });
    addAction(m_pAboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(m_hIcon);
    setWindowTitle(kProductCaption.toString());

    // The status bar: one part along the bottom of the client area, across its full width,
    // at its own height, without a size grip.
    m_pStatusBar = new QStatusBar(this);
    SetDlgCtrlID(m_pStatusBar, IDC_STATUSBAR);
    m_pStatusBar->setSizeGripEnabled(false);
    m_pStatusBar->addAction(m_pAboutAction);
    m_pStatusBar->setContextMenuPolicy(Qt::ActionsContextMenu);
    const int statusHeight = m_pStatusBar->sizeHint().height();
    m_pStatusBar->setGeometry(0, height() - statusHeight, width(), statusHeight);
    m_pStatusBar->show();
    // At its right, the TLS state of the last request, kept while the status text changes;
    // hidden until a TLS handshake.
    m_pTlsField = new StatusField(kTlsFieldName.toString(), m_pStatusBar);
    m_pStatusBar->addPermanentWidget(m_pTlsField);
    m_pTlsField->hide();
    m_pWindowOps = std::make_shared<QtWindowOps>(this, m_pStatusBar, m_responseView, m_submitButton,
                                                 m_pTlsField);

    m_strHost = kDefaultHost.toString();
    m_strPort = kDefaultPort.toString();
    m_strRequest = DefaultRequest();
    m_strListenPort = kDefaultListenPort.toString();
    m_strWaitSeconds = kDefaultWaitSeconds.toString();

    m_font = ResponseViewFont();
    m_responseView->setFont(m_font);
    // What the view refuses (an edit or a copy too large) it tells beside its caret; the
    // status bar keeps the reply's count.
    // A viewer that failed to start or died is told in the status bar; a closed one is not.
    m_pPageViewer = new CPageViewerProcess(this);
    connect(m_pPageViewer, &CPageViewerProcess::ended, this,
            [this](bool normally, const QString& reason) {
                if (!normally) {
                    SetStatusText(reason);
                }
            });
    for (const ControlTemplate& control : kMainDialogTemplate.controls) {
        if (control.id != IDC_STATIC) {
            emit ctlColor(GetDlgItem(this, control.id));
        }
    }

    UpdateData(false);

    if (auto* method = qobject_cast<QComboBox*>(GetDlgItem(this, IDC_METHOD))) {
        AddComboString(method, kMethodGet.toString());
        AddComboString(method, kMethodPost.toString());
        method->setCurrentIndex(0);
    }

    // Nothing runs yet: both transfers start ended.
    korvanel::EndClientRequest(*this);
    korvanel::EndListening(*this);

    // The window's own capture, taken as it starts: the first window keeps the capture's name.
    static_cast<void>(CapturePath());

    // What was kept from the last run takes the place of the defaults.
    const QString settingsNotice = RestoreSettings();

    SetStatusText(settingsNotice.isEmpty() ? kInitDoneText.toString() : settingsNotice);

    // The first tab stop takes the focus.
    GetDlgItem(this, IDC_REQUEST)->setFocus();
    return true;
}

void CVodiRidareDlg::OnSysCommand(int nID) {
    if ((nID & kSysCommandMask) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
    }
}

void CVodiRidareDlg::OnCtlColor(QWidget* control) {
    if (control == nullptr || GetDlgCtrlID(control) != IDC_RESPONSE) {
        return;
    }
    QPalette palette = control->palette();
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, QColor::fromRgb(kResponseTextColour));
        palette.setColor(group, QPalette::Base, QColor::fromRgb(kResponseBaseColour));
    }
    control->setPalette(palette);
}

QString CVodiRidareDlg::StatusText() const {
    return m_pStatusBar != nullptr ? m_pStatusBar->currentMessage() : QString();
}

void CVodiRidareDlg::SetStatusText(const QString& text) {
    m_pWindowOps->SetStatusText(nullptr, ToU16String(text));
}

void CVodiRidareDlg::done(int result) {
    // What the window holds is kept for the next run, however it closes. A save that fails
    // keeps the file written last; with the window gone, the reason goes to the standard error.
    if (const QString failure = SaveSettings(); !failure.isEmpty()) {
        std::fprintf(stderr, "korvanel: %s\n", failure.toLocal8Bit().constData());
    }
    // A stopped run makes no further socket call and no window operation; nothing here waits
    // for a worker.
    korvanel::CutOffWorkers(*this);
    // The page viewer goes with the window, at once, its engine's processes and all.
    m_pPageViewer->Close();
    QDialog::done(result);
}

// SPDX-License-Identifier: MIT
// The main dialog's message map, its command handlers and its keys.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdint>
#include <optional>
#include <string_view>

#include "CaptureFile.h"
#include "CaptureMessage.h"
#include "ClientRequest.h"
#include "DialogTemplate.h"
#include "EditText.h"
#include "Escapes.h"
#include "ListenWorker.h"
#include "PageViewerProcess.h"
#include "QtText.h"
#include "QtWindowOps.h"
#include "RequestLength.h"
#include "StatusWording.h"
#include "VodiRidareDlg.h"

namespace {

constexpr QStringView kStartListeningCaption = u"开始监听";
constexpr QStringView kStopListeningCaption = u"停止监听";

// GET's Len and DATA's Len.
constexpr std::u16string_view kLengthFormat = u"%d";

// What reaches the dialog, in the terms of the message map.
enum class UiMessage {
    kSysCommand,     // a command of the window menu: the About item or F1
    kPaint,          // drawing the minimised window
    kQueryDragIcon,  // the image of the minimised window while it is dragged
    kClicked,        // a button was clicked
    kCtlColor,       // a control takes its colours
};

// One entry of the message map; the handler field that fits the message is set, and none is
// set for a message that has no counterpart here.
struct MessageMapEntry {
    UiMessage message;
    int id;
    void (CVodiRidareDlg::*command)();
    void (CVodiRidareDlg::*sysCommand)(int nID);
    void (CVodiRidareDlg::*ctlColor)(QWidget* control);
};

// clang-format off
constexpr MessageMapEntry kMessageMap[] = {
    {UiMessage::kSysCommand,    0,             nullptr, &CVodiRidareDlg::OnSysCommand, nullptr},
    // The window manager draws the minimised window and the image that is dragged: none here.
    {UiMessage::kPaint,         0,             nullptr, nullptr, nullptr},
    {UiMessage::kQueryDragIcon, 0,             nullptr, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_SUBMIT,    &CVodiRidareDlg::OnSubmit, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_OPEN_FILE, &CVodiRidareDlg::OnOpenFromFile, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_LISTEN,    &CVodiRidareDlg::OnListen, nullptr, nullptr},
    {UiMessage::kCtlColor,      0,             nullptr, nullptr, &CVodiRidareDlg::OnCtlColor},
    {UiMessage::kClicked,       IDC_GET_LEN,   &CVodiRidareDlg::OnGetLen, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_STOP,      &CVodiRidareDlg::OnStop, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_DATA_LEN,  &CVodiRidareDlg::OnDataLen, nullptr, nullptr},
    {UiMessage::kClicked,       IDC_RESTORE,   &CVodiRidareDlg::OnRestore, nullptr, nullptr},
};
// clang-format on

bool IsEnterKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

}  // namespace

void CVodiRidareDlg::ConnectMessageMap() {
    for (const MessageMapEntry& entry : kMessageMap) {
        switch (entry.message) {
            case UiMessage::kSysCommand:
                connect(this, &CVodiRidareDlg::sysCommand, this, entry.sysCommand);
                break;
            case UiMessage::kCtlColor:
                connect(this, &CVodiRidareDlg::ctlColor, this, entry.ctlColor);
                break;
            case UiMessage::kClicked:
                if (auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(this, entry.id))) {
                    const auto handler = entry.command;
                    connect(button, &QAbstractButton::clicked, this,
                            [this, handler] { (this->*handler)(); });
                }
                break;
            case UiMessage::kPaint:
            case UiMessage::kQueryDragIcon:
                break;
        }
    }
}

void CVodiRidareDlg::OnSubmit() {
    // Submit is disabled while a request runs; this also covers Enter, and the moment before
    // the new worker has disabled the button.
    if (IsRequestRunning()) {
        return;
    }
    UpdateData(true);
    if (IsServing()) {
        ReplyToPeer();
    } else {
        // The TLS state and the reply shown are the last request's: a new request starts
        // without them, so that a request that receives nothing never shows an earlier reply.
        m_pWindowOps->ShowTlsState(nullptr, std::nullopt);
        m_pWindowOps->ShowResponseText(nullptr, nullptr);
        StartClientRequest();
        RememberHostUsed();
    }
    // Every Submit keeps the work done so far.
    SaveSettings();
}

void CVodiRidareDlg::StartClientRequest() {
    const korvanel::ClientRequestTexts texts{ToU16String(m_strHost),
                                             ToU16String(m_strPort),
                                             ToU16String(m_strRequest),
                                             ToU16String(m_strData),
                                             ToU16String(m_strMethod),
                                             ToU16String(m_strWaitSeconds),
                                             m_bEscapes};
    const std::optional<std::uint16_t> hostPort =
        korvanel::StartClientRequest(*this, texts, m_pWindowOps, CapturePath());
    // A port written in the host field is the one used: the port field shows it.
    if (hostPort) {
        m_strPort = QString::number(*hostPort);
        if (auto* port = qobject_cast<QLineEdit*>(GetDlgItem(this, IDC_PORT))) {
            port->setText(m_strPort);
        }
    }
}

const std::string& CVodiRidareDlg::CapturePath() {
    return m_captureSlot.PathFor(korvanel::CaptureFilePath());
}

void CVodiRidareDlg::ReplyToPeer() {
    korvanel::ReplyToPeer(m_peer, ToU16String(m_strRequest), *m_pWindowOps, m_bEscapes);
}

void CVodiRidareDlg::OnStop() {
    korvanel::StopClientRequest(*this, *m_pWindowOps);
}

void CVodiRidareDlg::OnListen() {
    if (!IsListening()) {
        // Listening never starts beside a client request: the two would share the byte count
        // and the view. This also covers the moment before the worker has disabled the button.
        if (IsRequestRunning()) {
            return;
        }
        UpdateData(true);
        m_pWindowOps->ShowTlsState(nullptr, std::nullopt);
        if (korvanel::StartListening(*this, ToU16String(m_strListenPort),
                                     ToU16String(m_strWaitSeconds), m_pWindowOps)) {
            m_listenButton->setText(kStopListeningCaption.toString());
        }
    } else {
        m_listenButton->setText(kStartListeningCaption.toString());
        korvanel::StopListening(*this, *m_pWindowOps);
    }
}

void CVodiRidareDlg::OnGetLen() {
    UpdateData(true);
    // With escapes on, the bytes that follow the head as they are sent, or the fault.
    SetStatusText(m_bEscapes
                      ? ToQString(korvanel::EscapedGetLenStatusText(ToU16String(m_strRequest)))
                      : korvanel::GetLenStatusText(m_strRequest));
}

void CVodiRidareDlg::OnDataLen() {
    UpdateData(true);
    // With escapes on, the bytes the data sends, or the fault.
    const std::u16string text = m_bEscapes
                                    ? korvanel::EscapedDataLenText(ToU16String(m_strData))
                                    : korvanel::FormatStatus(kLengthFormat, m_strData.size());
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), ToQString(text),
                    QMessageBox::Ok, this);
    box.exec();
}

void CVodiRidareDlg::OnRestore() {
    m_strRequest = DefaultRequest();
    UpdateData(false);
}

void CVodiRidareDlg::OnOpenFromFile() {
    // The viewer reads the file, opened here through the capture's checked folder, as its
    // input, and shows it in a process of its own: the window reads none of it and goes on
    // with whatever runs meanwhile.
    const std::string path = CapturePath();
    const korvanel::CaptureFileHandle file = korvanel::OpenCaptureFile(path);
    const QString fileName = QFileInfo(QFile::decodeName(path.c_str())).fileName();
    m_pPageViewer->Open(fileName, file.fd.Get(),
                        korvanel::CaptureMessage(file.state, file.folder, path));
}

void CVodiRidareDlg::InstallKeyFilter() {
    // The dialog and its controls; windows of their own (the method box's list, and the About
    // box, message box and page view made later) handle their own keys.
    installEventFilter(this);
    const auto children = findChildren<QWidget*>();
    for (QWidget* child : children) {
        if (child->window() == this) {
            child->installEventFilter(this);
        }
    }
}

bool CVodiRidareDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_submitButton && event->type() == QEvent::EnabledChange &&
        m_listenButton != nullptr) {
        // 开始监听 is disabled while a request runs, exactly when Submit is.
        m_listenButton->setEnabled(m_submitButton->isEnabled() || IsListening());
    }
    if (event->type() != QEvent::KeyPress) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier) != 0) {
        // Selects the whole request text from any control; the focus stays where it is.
        if (auto* request = qobject_cast<QPlainTextEdit*>(GetDlgItem(this, IDC_REQUEST))) {
            request->selectAll();
            request->ensureCursorVisible();
        }
        return true;
    }
    if (IsEnterKey(key->key())) {
        OnEnterKey();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void CVodiRidareDlg::OnEnterKey() {
    const int id = GetDlgCtrlID(focusWidget());
    if (id == IDC_REQUEST || id == IDC_DATA) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(this, id))) {
            ReplaceSelectionWithLineBreak(*edit);
        }
        return;
    }
    // Elsewhere Enter is Submit, exactly as a click, and never the focused button.
    if (m_submitButton->isEnabled()) {
        OnSubmit();
    }
}

// SPDX-License-Identifier: MIT
// What the main dialog keeps between runs: the settings file read at start and written at every
// Submit and when the window closes, the host field's completion from the hosts last used, and
// the escapes option.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStringListModel>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "DialogTemplate.h"
#include "EditText.h"
#include "NumberText.h"
#include "QtText.h"
#include "ResponseView.h"
#include "SettingsFile.h"
#include "StatusField.h"
#include "StatusWording.h"
#include "VodiRidareDlg.h"

namespace {

constexpr QStringView kEscapesCaption = u"转义(&E)";
constexpr QStringView kEscapesName = u"转义";
constexpr QStringView kEscapesTip =
    u"勾选后,请求和数据中的 \\r \\n \\t \\0 \\\\ \\xNN 按其表示的字节发送,"
    u"GET's Len 和 DATA's Len 计算发送的字节数";

QString LineText(const QWidget& dlg, int id) {
    const auto* edit = qobject_cast<const QLineEdit*>(GetDlgItem(&dlg, id));
    return edit != nullptr ? edit->text() : QString();
}

QString MultiLineText(const QWidget& dlg, int id) {
    const auto* edit = qobject_cast<const QPlainTextEdit*>(GetDlgItem(&dlg, id));
    return edit != nullptr ? GetMultiLineText(*edit) : QString();
}

// Enter in the host field's list of hosts: with a host chosen, the list takes it; with none, the
// list closes and Enter is Submit, as it is in the field itself.
class HostListKeys : public QObject {
public:
    HostListKeys(QCompleter* completer, std::function<void()> onEnter)
        : QObject(completer), m_completer(completer), m_onEnter(std::move(onEnter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<const QKeyEvent*>(event)->key();
            QAbstractItemView* list = m_completer->popup();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && watched == list &&
                !list->currentIndex().isValid()) {
                list->hide();
                m_onEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCompleter* m_completer;
    std::function<void()> m_onEnter;
};

QStringList ToStringList(const std::vector<std::u16string>& texts) {
    QStringList list;
    for (const std::u16string& text : texts) {
        list << ToQString(text);
    }
    return list;
}

// Why a save failed, in the status bar's words.
std::u16string SaveFailureReason(korvanel::SettingsSaveResult result, int error) {
    switch (result) {
        case korvanel::SettingsSaveResult::kTooLarge:
            return std::u16string(korvanel::kSettingsReasonTooLarge);
        case korvanel::SettingsSaveResult::kNoFolder:
            return std::u16string(korvanel::kSettingsReasonNoFolder);
        case korvanel::SettingsSaveResult::kNotPrivate:
            return std::u16string(korvanel::kSettingsReasonNotPrivate);
        case korvanel::SettingsSaveResult::kWriteFailed:
            return korvanel::WriteErrorText(error);
        case korvanel::SettingsSaveResult::kSaved:
            break;
    }
    return {};
}

// Puts a kept text into a member and lets the kept copy go (a request can be megabytes); an
// unset one leaves the default.
void Restore(QString& member, std::optional<std::u16string>& kept) {
    if (kept) {
        member = ToQString(*kept);
        kept.reset();
    }
}

}  // namespace

QString CVodiRidareDlg::RestoreSettings() {
    korvanel::SettingsLoad load = korvanel::LoadSettings(korvanel::SettingsFolderPath());
    korvanel::Settings& kept = load.settings;

    // The kept texts become the start-up values, which Restore also puts back.
    if (load.state == korvanel::SettingsLoadState::kLoaded) {
        Restore(m_strHost, kept.host);
        Restore(m_strPort, kept.port);
        Restore(m_strRequest, kept.request);
        Restore(m_strListenPort, kept.listenPort);
        Restore(m_strWaitSeconds, kept.waitSeconds);
        Restore(m_strData, kept.data);
        Restore(m_strMethod, kept.method);
        UpdateData(false);
    }
    m_recentHosts = kept.recentHosts;
    ApplyViewPreferences(kept.viewMode, kept.charset);
    m_responseView->SetWrapping(kept.bWrap);

    // The host field offers the hosts last used, the most recent first, as the text typed
    // matches any part of them.
    m_pRecentHostsModel = new QStringListModel(ToStringList(m_recentHosts), this);
    m_pHostCompleter = new QCompleter(m_pRecentHostsModel, this);
    m_pHostCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    m_pHostCompleter->setFilterMode(Qt::MatchContains);
    m_pHostCompleter->setCompletionMode(QCompleter::PopupCompletion);
    if (auto* host = qobject_cast<QLineEdit*>(GetDlgItem(this, IDC_HOST))) {
        host->setCompleter(m_pHostCompleter);
    }
    m_pHostCompleter->popup()->installEventFilter(
        new HostListKeys(m_pHostCompleter, [this] { OnEnterKey(); }));

    // A failed save is told in the status bar, left of the escapes option, until a save
    // succeeds: the request's texts that follow a Submit do not take its place.
    m_pSettingsField = new StatusField(ToQString(korvanel::kSettingsFieldName), m_pStatusBar);
    m_pStatusBar->insertPermanentWidget(0, m_pSettingsField);

    // The escapes option sits in the status bar, left of the TLS field, so that every control
    // of the template keeps its place; checked, it shows that it is on.
    m_pEscapesBox = new QCheckBox(kEscapesCaption.toString(), m_pStatusBar);
    m_pEscapesBox->setAccessibleName(kEscapesName.toString());
    m_pEscapesBox->setToolTip(kEscapesTip.toString());
    // Clicked or reached by Alt+E, it leaves the focus in the field being edited.
    m_pEscapesBox->setFocusPolicy(Qt::NoFocus);
    m_pStatusBar->insertPermanentWidget(1, m_pEscapesBox);
    connect(m_pEscapesBox, &QCheckBox::toggled, this, [this](bool bOn) { m_bEscapes = bOn; });
    SetEscapes(kept.bEscapes);

    switch (load.state) {
        case korvanel::SettingsLoadState::kSetAside:
            return ToQString(korvanel::kStatusSettingsSetAside) +
                   QString::fromUtf8(load.setAsideName) +
                   ToQString(korvanel::kStatusSettingsSetAsideEnd);
        case korvanel::SettingsLoadState::kNotPrivate:
            return ToQString(korvanel::kStatusSettingsNotPrivate);
        default:
            return {};
    }
}

void CVodiRidareDlg::SetEscapes(bool bOn) {
    m_bEscapes = bOn;
    if (m_pEscapesBox != nullptr) {
        m_pEscapesBox->setChecked(bOn);
    }
}

QString CVodiRidareDlg::SaveSettings() {
    korvanel::Settings settings;
    settings.host = ToU16String(LineText(*this, IDC_HOST));
    settings.port = ToU16String(LineText(*this, IDC_PORT));
    if (const auto* method = qobject_cast<const QComboBox*>(GetDlgItem(this, IDC_METHOD))) {
        settings.method = ToU16String(method->currentText());
    }
    settings.request = ToU16String(MultiLineText(*this, IDC_REQUEST));
    settings.data = ToU16String(MultiLineText(*this, IDC_DATA));
    settings.listenPort = ToU16String(LineText(*this, IDC_LISTEN_PORT));
    settings.waitSeconds = ToU16String(LineText(*this, IDC_WAIT_SECONDS));
    settings.bEscapes = m_bEscapes;
    settings.viewMode = CurrentViewMode();
    settings.charset = CurrentViewCharset();
    settings.bWrap = m_responseView->Wrapping();
    settings.recentHosts = m_recentHosts;
    int error = 0;
    const korvanel::SettingsSaveResult result =
        korvanel::SaveSettings(korvanel::SettingsFolderPath(), std::move(settings), &error);
    // The field tells of the last save: shown while it failed, hidden once one succeeds.
    const QString failure = result == korvanel::SettingsSaveResult::kSaved
                                ? QString()
                                : ToQString(korvanel::kStatusSettingsNotSaved) +
                                      ToQString(SaveFailureReason(result, error));
    if (m_pSettingsField != nullptr) {
        m_pSettingsField->SetValue(failure);
    }
    return failure;
}

void CVodiRidareDlg::RememberHostUsed() {
    const std::string entry = korvanel::RecentHostText(m_strHost.toUtf8().toStdString(),
                                                       korvanel::ReadPort(ToU16String(m_strPort)));
    if (entry.empty()) {
        return;
    }
    korvanel::RememberHost(m_recentHosts, ToU16String(QString::fromStdString(entry)));
    m_pRecentHostsModel->setStringList(ToStringList(m_recentHosts));
}

void CVodiRidareDlg::ApplyViewPreferences(korvanel::ViewMode mode, korvanel::ViewCharset charset) {
    m_responseView->SetCharset(charset);
    m_responseView->SetMode(mode == korvanel::ViewMode::kText ? ResponseView::ViewMode::kText
                                                              : ResponseView::ViewMode::kHex);
}

korvanel::ViewMode CVodiRidareDlg::CurrentViewMode() const {
    return m_responseView->Mode() == ResponseView::ViewMode::kText ? korvanel::ViewMode::kText
                                                                   : korvanel::ViewMode::kHex;
}

korvanel::ViewCharset CVodiRidareDlg::CurrentViewCharset() const {
    return m_responseView->CharsetChoice();
}

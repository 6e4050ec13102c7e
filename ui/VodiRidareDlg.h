// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "CaptureFile.h"
#include "SettingsFile.h"
#include "TransferState.h"

class QAction;
class QCheckBox;
class QCompleter;
class QStringListModel;
class QPushButton;
class CPageViewerProcess;
class StatusField;
class QStatusBar;
class QtWindowOps;
class ResponseView;

// The host that a new window offers, with the default request that names it: the host name of
// a public web server.
inline constexpr QStringView kDefaultHost = u"www.example.com";

// The request that a new window offers and that Restore puts back: a GET of the default
// host's root, its head ended by an empty line.
QString DefaultRequest();

// The program's main window: a fixed-size dialog built from IDD_MAIN_DIALOG that holds the
// program's state, its commands and keys. Handlers run on the window thread; workers reach
// the window only through the window operations. The state of the transfers is the
// TransferState it derives from (m_pClientEndpoint, m_pListener, m_peer, m_hListenThread,
// m_hClientThread; whether a request or a listening period runs read from the runs), changed
// only through its transitions (net/transfer/TransferState.h).
class CVodiRidareDlg : public QDialog, public korvanel::TransferState {
    Q_OBJECT

public:
    explicit CVodiRidareDlg(QWidget* pParent = nullptr);
    ~CVodiRidareDlg() override;
    CVodiRidareDlg(const CVodiRidareDlg&) = delete;
    CVodiRidareDlg& operator=(const CVodiRidareDlg&) = delete;

    // Copies every bound control into its member (`save`) or every member into its control.
    void UpdateData(bool save);

    // The commands, as the buttons, the context menu and the keys run them.
    void OnSysCommand(int nID);
    void OnSubmit();
    void OnOpenFromFile();
    void OnListen();
    void OnCtlColor(QWidget* control);
    void OnGetLen();
    void OnStop();
    void OnDataLen();
    void OnRestore();

    // The status bar's text.
    QString StatusText() const;

    // Writes what the window holds now to the settings file: the fields as they stand (typed
    // or not), the options and the recent hosts (merged with those another window kept). A
    // failure leaves the old file as it was and is shown in the status bar's settings field
    // until a save succeeds; returns its text, or an empty text when the file was written.
    QString SaveSettings();

    // The response view's mode and character set as the settings keep them: at start the kept
    // ones go to the view; every save reads the view's.
    void ApplyViewPreferences(korvanel::ViewMode mode, korvanel::ViewCharset charset);
    korvanel::ViewMode CurrentViewMode() const;
    korvanel::ViewCharset CurrentViewCharset() const;

    // Dialog data, in declaration order (the transfers' state is in the base).
    QIcon m_hIcon;
    QFont m_font;
    ResponseView* m_responseView = nullptr;
    QPushButton* m_submitButton = nullptr;
    QString m_strRequest;
    QString m_strHost;
    QString m_strPort;
    QStatusBar* m_pStatusBar = nullptr;
    StatusField* m_pTlsField = nullptr;  // the status bar's TLS state
    // The page viewer that 从文件打开 starts; while it is open the window takes no input.
    CPageViewerProcess* m_pPageViewer = nullptr;
    QString m_strListenPort;
    QPushButton* m_listenButton = nullptr;
    QString m_strWaitSeconds;
    QString m_strData;
    QString m_strMethod;
    // Whether the request and data texts are read with escapes (\r \n \t \0 \\ \xNN).
    bool m_bEscapes = false;
    // The hosts last used, the most recent first, which the host field offers to complete.
    std::vector<std::u16string> m_recentHosts;
    QCompleter* m_pHostCompleter = nullptr;
    // The escapes option, in the status bar.
    QCheckBox* m_pEscapesBox = nullptr;
    // The status bar's note that the settings could not be saved; hidden while they could.
    StatusField* m_pSettingsField = nullptr;

    // The window operations that the workers and handlers use on this dialog's widgets.
    std::shared_ptr<QtWindowOps> m_pWindowOps;

signals:
    // A command of the window menu (the About item), routed by the message map.
    void sysCommand(int nID);
    // A control takes its colours, routed by the message map.
    void ctlColor(QWidget* control);

protected:
    // Puts the defaults into the controls and creates the status bar; always true.
    bool OnInitDialog();
    // Ctrl+A, Enter and Escape for the dialog and its controls, before the controls see them.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window cuts every worker off from it first.
    void done(int result) override;

private:
    void ConnectMessageMap();
    void InstallKeyFilter();
    void OnEnterKey();
    // This window's own capture path (its slot of korvanel::CaptureFilePath()), which its
    // requests write and 从文件打开 shows.
    const std::string& CapturePath();
    // Submit's client branch: a request with the texts as they stand in the members.
    void StartClientRequest();
    // Submit's serving branch: the request text goes back to the peer.
    void ReplyToPeer();
    void SetStatusText(const QString& text);
    // Reads the settings file into the members and the controls (OnInitDialog, once the
    // defaults are in place) and makes the host field's completion and the escapes option.
    // Returns the status text that tells of a bad file set aside, or an empty text.
    QString RestoreSettings();
    // Adds the host and port of a request just started to the recent hosts.
    void RememberHostUsed();
    void SetEscapes(bool bOn);

    QAction* m_pAboutAction = nullptr;
    QStringListModel* m_pRecentHostsModel = nullptr;
    // The capture slot this window holds from its start to its end.
    korvanel::CaptureSlot m_captureSlot;
};

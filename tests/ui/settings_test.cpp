// SPDX-License-Identifier: MIT
// What the window keeps between runs, in the real dialog: the fields and options saved when the
// window closes (Escape, the close box) and at every Submit, restored at the next start, 恢复
// as before, a bad file set aside for the defaults, and the host field completing the hosts
// last used. Every dialog here keeps its settings in the test's private $XDG_CONFIG_HOME.

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "EditText.h"
#include "ResponseView.h"
#include "SettingsFile.h"
#include "VodiRidareDlg.h"
#include "common/ScopedFileSizeLimit.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using korvanel::test::ScopedFileSizeLimit;
using uitest::Control;

namespace {

// Texts that a careless save would change: CR LF, a tab, a backslash, Chinese and an emoji.
const QString kRequest =
    QStringLiteral("POST /登录 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: t=\\x41\tz\r\n\r\n😀");
const QString kData = QStringLiteral("a=1\r\n\r\nb=中文\\");

enum class CloseBy { kEscape, kCloseBox };

// Fills every field that the settings keep.
void FillFields(CVodiRidareDlg& dlg) {
    Control<QLineEdit>(dlg, IDC_HOST)->setText(QStringLiteral("tls://例子.test:8443"));
    Control<QLineEdit>(dlg, IDC_PORT)->setText(QStringLiteral("8080"));
    Control<QComboBox>(dlg, IDC_METHOD)->setEditText(QStringLiteral("POST"));
    Control<QPlainTextEdit>(dlg, IDC_REQUEST)->setPlainText(kRequest);
    Control<QPlainTextEdit>(dlg, IDC_DATA)->setPlainText(kData);
    Control<QLineEdit>(dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("9001"));
    Control<QLineEdit>(dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("33"));
}

void CheckFilled(const CVodiRidareDlg& dlg) {
    QCOMPARE(Control<QLineEdit>(dlg, IDC_HOST)->text(), QStringLiteral("tls://例子.test:8443"));
    QCOMPARE(Control<QLineEdit>(dlg, IDC_PORT)->text(), QStringLiteral("8080"));
    QCOMPARE(Control<QComboBox>(dlg, IDC_METHOD)->currentText(), QStringLiteral("POST"));
    QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(dlg, IDC_REQUEST)), kRequest);
    QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(dlg, IDC_DATA)), kData);
    QCOMPARE(Control<QLineEdit>(dlg, IDC_LISTEN_PORT)->text(), QStringLiteral("9001"));
    QCOMPARE(Control<QLineEdit>(dlg, IDC_WAIT_SECONDS)->text(), QStringLiteral("33"));
}

std::string SettingsFile() {
    return korvanel::SettingsFolderPath() + "/" + korvanel::kSettingsFileName;
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// The entries that the host field's completion offers for what is typed now.
QStringList Offered(const CVodiRidareDlg& dlg) {
    QStringList offered;
    QCompleter* completer = Control<QLineEdit>(dlg, IDC_HOST)->completer();
    if (completer == nullptr) {
        return offered;
    }
    for (int row = 0; row < completer->completionCount(); ++row) {
        completer->setCurrentRow(row);
        offered << completer->currentCompletion();
    }
    return offered;
}

// Runs one client request to a loopback peer from the host field as it stands; waits for its
// end.
void SubmitTo(CVodiRidareDlg& dlg, const QString& host, const QString& port) {
    LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
    Control<QLineEdit>(dlg, IDC_HOST)->setText(host);
    Control<QLineEdit>(dlg, IDC_PORT)
        ->setText(port.isEmpty() ? QString::number(peer.Port()) : port);
    QTest::mouseClick(dlg.m_submitButton, Qt::LeftButton);
    QVERIFY(uitest::ProcessEventsUntil([&] { return !dlg.IsRequestRunning(); }));
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The status bar's note of a failed save, when it is shown.
QString SaveFailureShown(const CVodiRidareDlg& dlg) {
    for (const QLabel* label : dlg.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().startsWith(QStringLiteral("设置未能保存:"))) {
            return label->text();
        }
    }
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(CloseBy)

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { uitest::ForgetSettings(); }

    void closingKeepsEveryFieldForTheNextStart_data() {
        QTest::addColumn<CloseBy>("how");
        QTest::newRow("Escape") << CloseBy::kEscape;
        QTest::newRow("the close box") << CloseBy::kCloseBox;
    }
    void closingKeepsEveryFieldForTheNextStart() {
        QFETCH(CloseBy, how);
        auto dlg = uitest::ShowNewDialog();
        FillFields(*dlg);
        dlg->m_responseView->SetMode(ResponseView::ViewMode::kText);
        dlg->m_responseView->SetCharset(korvanel::TextCharset::kGb18030);
        if (how == CloseBy::kEscape) {
            QTest::keyClick(Control<QPlainTextEdit>(*dlg, IDC_REQUEST), Qt::Key_Escape);
        } else {
            QVERIFY(dlg->close());
        }
        QVERIFY(!dlg->isVisible());
        dlg.reset();
        // The folder and the file are private: requests carry cookies and tokens.
        QCOMPARE(ModeOf(SettingsFile()), 0600u);
        QCOMPARE(ModeOf(korvanel::SettingsFolderPath()), 0700u);

        dlg = uitest::ShowDialogKeepingSettings();
        CheckFilled(*dlg);
        QCOMPARE(dlg->m_responseView->Mode(), ResponseView::ViewMode::kText);
        QCOMPARE(dlg->m_responseView->CharsetChoice(), korvanel::TextCharset::kGb18030);
        // The kept values are what the window starts with: the members hold them too.
        QCOMPARE(dlg->m_strHost, QStringLiteral("tls://例子.test:8443"));
        QCOMPARE(dlg->m_strMethod, QStringLiteral("POST"));
        QCOMPARE(dlg->StatusText(), QStringLiteral("窗口初始化完毕!"));
    }

    void aFirstStartShowsTheDefaults() {
        auto dlg = uitest::ShowNewDialog();
        QCOMPARE(Control<QLineEdit>(*dlg, IDC_HOST)->text(), QStringLiteral("www.example.com"));
        QCOMPARE(Control<QLineEdit>(*dlg, IDC_PORT)->text(), QStringLiteral("80"));
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*dlg, IDC_REQUEST)),
                 DefaultRequest());
        QVERIFY(dlg->m_strMethod.isEmpty());
        QCOMPARE(Control<QComboBox>(*dlg, IDC_METHOD)->currentText(), QStringLiteral("GET"));
        QVERIFY(!dlg->m_bEscapes);
        QCOMPARE(dlg->m_responseView->Mode(), ResponseView::ViewMode::kHex);
        QVERIFY(Offered(*dlg).isEmpty());
    }

    void restoreStillPutsTheDefaultRequestBack() {
        {
            auto dlg = uitest::ShowNewDialog();
            FillFields(*dlg);
            QVERIFY(dlg->close());
        }
        auto dlg = uitest::ShowDialogKeepingSettings();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("typed.example"));
        QTest::mouseClick(Control<QPushButton>(*dlg, IDC_RESTORE), Qt::LeftButton);
        // The request is the default one; the other fields go back to what the window started
        // with, which is what was kept.
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*dlg, IDC_REQUEST)),
                 DefaultRequest());
        QCOMPARE(Control<QLineEdit>(*dlg, IDC_HOST)->text(),
                 QStringLiteral("tls://例子.test:8443"));
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*dlg, IDC_DATA)), kData);
    }

    void everySubmitKeepsTheWork() {
        auto dlg = uitest::ShowNewDialog();
        Control<QPlainTextEdit>(*dlg, IDC_REQUEST)->setPlainText(kRequest);
        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), {});
        // Kept before the window closes: a crash now loses nothing.
        const korvanel::SettingsLoad load = korvanel::LoadSettings(korvanel::SettingsFolderPath());
        QCOMPARE(load.state, korvanel::SettingsLoadState::kLoaded);
        QCOMPARE(QString::fromStdU16String(load.settings.request.value_or(u"")), kRequest);
        QCOMPARE(QString::fromStdU16String(load.settings.host.value_or(u"")),
                 QStringLiteral("127.0.0.1"));
        QCOMPARE(load.settings.recentHosts.size(), std::size_t{1});
    }

    void theHostFieldOffersTheHostsLastUsed() {
        auto dlg = uitest::ShowNewDialog();
        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
        SubmitTo(*dlg, QStringLiteral("http://127.0.0.1:2"), {});
        SubmitTo(*dlg, QStringLiteral("::1"), QStringLiteral("3"));
        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), QStringLiteral("1"));  // again: to the front
        SubmitTo(*dlg, QStringLiteral("ftp://127.0.0.1"), {});             // no host: not kept
        QVERIFY(dlg->close());
        dlg.reset();

        dlg = uitest::ShowDialogKeepingSettings();
        auto* host = Control<QLineEdit>(*dlg, IDC_HOST);
        host->clear();
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral("1"));
        // Most recent first, matching any part of the entry.
        QCOMPARE(Offered(*dlg),
                 QStringList({QStringLiteral("127.0.0.1:1"), QStringLiteral("[::1]:3"),
                              QStringLiteral("http://127.0.0.1:2")}));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return host->completer()->popup()->isVisible(); }));
        // Taking one puts it into the field.
        QTest::keyClick(host->completer()->popup(), Qt::Key_Down);
        QTest::keyClick(host->completer()->popup(), Qt::Key_Return);
        QCOMPARE(host->text(), QStringLiteral("127.0.0.1:1"));
        // Enter in the list took the entry, and nothing else: no Submit.
        QVERIFY(!dlg->IsRequestRunning());
        QCOMPARE(dlg->StatusText(), QStringLiteral("窗口初始化完毕!"));

        // Enter with no host chosen in the list is Submit, as in the field.
        host->clear();
        QTest::keyClicks(host, QStringLiteral("127.0.0.1:1"));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return host->completer()->popup()->isVisible(); }));
        QTest::keyClick(host->completer()->popup(), Qt::Key_Return);
        QVERIFY(!host->completer()->popup()->isVisible());
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return dlg->StatusText() == QStringLiteral("连接失败"); }));
        QVERIFY(uitest::ProcessEventsUntil([&] { return !dlg->IsRequestRunning(); }));

        // Escape in the list closes the list, not the window.
        host->clear();
        QTest::keyClicks(host, QStringLiteral("127"));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return host->completer()->popup()->isVisible(); }));
        QTest::keyClick(host->completer()->popup(), Qt::Key_Escape);
        QVERIFY(!host->completer()->popup()->isVisible());
        QVERIFY(dlg->isVisible());

        host->clear();
        QTest::keyClicks(host, QStringLiteral("HTTP"));
        QCOMPARE(Offered(*dlg), QStringList({QStringLiteral("http://127.0.0.1:2")}));
    }

    // Two windows of one user: the next start has the texts of the window closed last and the
    // hosts both used, the last closed window's first.
    void twoWindowsKeepBothHostsAndTheTextsOfTheLastClosed() {
        auto first = uitest::ShowNewDialog();
        auto second = uitest::ShowDialogKeepingSettings();
        SubmitTo(*first, QStringLiteral("127.0.0.1"), QStringLiteral("1"));
        SubmitTo(*second, QStringLiteral("::1"), QStringLiteral("3"));
        Control<QPlainTextEdit>(*first, IDC_REQUEST)->setPlainText(QStringLiteral("first\r\n"));
        Control<QPlainTextEdit>(*second, IDC_REQUEST)->setPlainText(QStringLiteral("second\r\n"));
        QVERIFY(second->close());
        QVERIFY(first->close());
        first.reset();
        second.reset();

        auto dlg = uitest::ShowDialogKeepingSettings();
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*dlg, IDC_REQUEST)),
                 QStringLiteral("first\r\n"));
        QCOMPARE(Control<QLineEdit>(*dlg, IDC_HOST)->text(), QStringLiteral("127.0.0.1"));
        auto* host = Control<QLineEdit>(*dlg, IDC_HOST);
        host->clear();
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral(":"));
        QCOMPARE(Offered(*dlg),
                 QStringList({QStringLiteral("127.0.0.1:1"), QStringLiteral("[::1]:3")}));
    }

    // A save that fails says so in the status bar, and why, until a save succeeds; the file
    // written last stays as it was. The request's own status texts do not take its place.
    void aFailedSaveIsToldInTheStatusBar() {
        auto dlg = uitest::ShowNewDialog();
        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), {});
        QVERIFY(SaveFailureShown(*dlg).isEmpty());
        const std::string folder = korvanel::SettingsFolderPath();
        const std::string kept = ReadAll(SettingsFile());
        QVERIFY(!kept.empty());

        Control<QPlainTextEdit>(*dlg, IDC_REQUEST)
            ->setPlainText(QStringLiteral("GET / HTTP/1.0\r\nX-Pad: ") + QString(64 * 1024, u'r') +
                           QStringLiteral("\r\n\r\n"));
        {
            const ScopedFileSizeLimit limit(4096);
            SubmitTo(*dlg, QStringLiteral("127.0.0.1"), {});
        }
        QCOMPARE(SaveFailureShown(*dlg), QStringLiteral("设置未能保存:超出文件大小限制"));
        QVERIFY(dlg->StatusText().startsWith(QStringLiteral("接收数据完成")));
        QCOMPARE(ReadAll(SettingsFile()), kept);

        QCOMPARE(chmod(folder.c_str(), 0777), 0);
        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), {});
        QCOMPARE(SaveFailureShown(*dlg),
                 QStringLiteral("设置未能保存:设置文件夹属于其他用户或他人可写"));
        QCOMPARE(chmod(folder.c_str(), 0700), 0);

        SubmitTo(*dlg, QStringLiteral("127.0.0.1"), {});
        QVERIFY(SaveFailureShown(*dlg).isEmpty());
        QVERIFY(ReadAll(SettingsFile()) != kept);
    }

    // Hosts far longer than any host name, kept by a file, are not offered (nor kept): each
    // letter typed is matched against the entries the field offers.
    void overlongHostsAreNotOffered() {
        QCOMPARE(korvanel::SaveSettings(korvanel::SettingsFolderPath(), {}),
                 korvanel::SettingsSaveResult::kSaved);
        {
            std::ofstream file(SettingsFile(), std::ios::binary | std::ios::trunc);
            file << "korvanel-settings 1\n";
            for (int i = 0; i < 3; ++i) {
                file << "recent_host=" << std::string(100 * 1024, 'a') << "1\n";
            }
            file << "recent_host=127.0.0.1:1\nend\n";
        }
        auto dlg = uitest::ShowDialogKeepingSettings();
        auto* host = Control<QLineEdit>(*dlg, IDC_HOST);
        host->clear();
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral("1"));
        QCOMPARE(Offered(*dlg), QStringList({QStringLiteral("127.0.0.1:1")}));
    }

    // A kept line of a hundred kilobytes comes back whole (the edit holds it as short paragraphs,
    // so that the start never lays out all of it), and a line break typed or pasted into it is one
    // line break of the text, where it was put.
    void aLongLineComesBackWholeAndEditsKeepTheirBreaks() {
        const QString longLine = QStringLiteral("POST / HTTP/1.1\r\n\r\n") + QString(24000, u'x') +
                                 QStringLiteral("😀TYPED") + QString(24000, u'y') +
                                 QStringLiteral("PASTED") + QString(48000, u'z');
        const QString text = longLine + QStringLiteral("\r\nlast\rline");
        {
            auto dlg = uitest::ShowNewDialog();
            Control<QPlainTextEdit>(*dlg, IDC_REQUEST)->setPlainText(text);
            QVERIFY(dlg->close());
        }
        auto dlg = uitest::ShowDialogKeepingSettings();
        auto* request = Control<QPlainTextEdit>(*dlg, IDC_REQUEST);
        QString expected = longLine + QStringLiteral("\r\nlast\r\nline");
        QCOMPARE(GetMultiLineText(*request), expected);
        int widest = 0;
        for (QTextBlock block = request->document()->begin(); block.isValid();
             block = block.next()) {
            widest = std::max(widest, block.length());
        }
        QVERIFY2(widest <= 16500, "a paragraph holds the whole long line");

        // Enter typed in the line's later part, then a paste of two lines further on.
        request->setFocus();
        QTextCursor typeAt = request->document()->find(QStringLiteral("TYPED"));
        typeAt.setPosition(typeAt.selectionStart());
        request->setTextCursor(typeAt);
        QTest::keyClick(request, Qt::Key_Return);
        expected.replace(QStringLiteral("TYPED"), QStringLiteral("\r\nTYPED"));
        QCOMPARE(GetMultiLineText(*request), expected);
        QTextCursor pasteAt = request->document()->find(QStringLiteral("PASTED"));
        pasteAt.setPosition(pasteAt.selectionStart());
        request->setTextCursor(pasteAt);
        request->insertPlainText(QStringLiteral("p\nq"));
        expected.replace(QStringLiteral("PASTED"), QStringLiteral("p\r\nqPASTED"));
        QCOMPARE(GetMultiLineText(*request), expected);

        QVERIFY(dlg->close());
        dlg.reset();
        dlg = uitest::ShowDialogKeepingSettings();
        request = Control<QPlainTextEdit>(*dlg, IDC_REQUEST);
        QCOMPARE(GetMultiLineText(*request), expected);

        // The long line's third paragraph continues the x run: Backspace at its start and
        // Delete at the end of the one before each take one x; a copy across the edge holds
        // no line break.
        const QTextBlock continuing = request->document()->findBlockByNumber(3);
        QVERIFY(continuing.text().startsWith(u'x'));
        QVERIFY(continuing.previous().text().endsWith(u'x'));
        QTextCursor edge(continuing);
        edge.setPosition(continuing.position() - 4);  // three x, the edge, three x
        edge.setPosition(continuing.position() + 3, QTextCursor::KeepAnchor);
        request->setTextCursor(edge);
        request->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("xxxxxx"));
        edge.setPosition(continuing.position());
        request->setTextCursor(edge);
        QTest::keyClick(request, Qt::Key_Backspace);
        expected.remove(expected.indexOf(u'x'), 1);
        QCOMPARE(GetMultiLineText(*request), expected);
        QTextCursor end = request->textCursor();
        end.movePosition(QTextCursor::EndOfBlock);
        request->setTextCursor(end);
        QTest::keyClick(request, Qt::Key_Delete);
        expected.remove(expected.indexOf(u'x'), 1);
        QCOMPARE(GetMultiLineText(*request), expected);
    }

    void aBadFileGivesTheDefaultsAndIsKeptAside() {
        {
            auto dlg = uitest::ShowNewDialog();
            FillFields(*dlg);
            QVERIFY(dlg->close());
        }
        {
            std::ofstream file(SettingsFile(), std::ios::binary | std::ios::trunc);
            file << "korvanel-settings 1\nhost=\xff\nend\n";
        }
        auto dlg = uitest::ShowDialogKeepingSettings();
        QCOMPARE(Control<QLineEdit>(*dlg, IDC_HOST)->text(), QStringLiteral("www.example.com"));
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*dlg, IDC_REQUEST)),
                 DefaultRequest());
        QVERIFY(dlg->StatusText().startsWith(
            QStringLiteral("设置文件有误,已改名为 settings.conf.bad-")));
        QVERIFY(dlg->StatusText().endsWith(QStringLiteral(",本次使用默认设置")));
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"

// SPDX-License-Identifier: MIT
// The About box: opened from the context menu of the dialog and of the status bar, from F1
// and by the About command, with its caption, texts, icon and size; closing it leaves the main
// window as it was.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "AboutDlg.h"
#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

// Everything of the main window that a person or a handler can see.
struct Snapshot {
    QStringList fields;
    QString status;
    bool listening;
    bool serving;
    bool running;
    bool submitEnabled;
    QStringList members;

    bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const CVodiRidareDlg& dlg) {
    Snapshot s;
    for (const int id : {IDC_HOST, IDC_PORT, IDC_LISTEN_PORT, IDC_WAIT_SECONDS}) {
        s.fields << Control<QLineEdit>(dlg, id)->text();
    }
    for (const int id : {IDC_REQUEST, IDC_DATA}) {
        s.fields << uitest::TextWithCrLf(*Control<QPlainTextEdit>(dlg, id));
    }
    s.fields << Control<ResponseView>(dlg, IDC_RESPONSE)->Text();
    s.fields << Control<QComboBox>(dlg, IDC_METHOD)->currentText();
    s.fields << dlg.m_listenButton->text();
    s.status = dlg.StatusText();
    s.listening = dlg.IsListening();
    s.serving = dlg.IsServing();
    s.running = dlg.IsRequestRunning();
    s.submitEnabled = dlg.m_submitButton->isEnabled();
    s.members << dlg.m_strRequest << dlg.m_strHost << dlg.m_strPort << dlg.m_strListenPort
              << dlg.m_strWaitSeconds << dlg.m_strData << dlg.m_strMethod;
    return s;
}

// Checks the About box that is open and closes it with its OK button, as a person would.
void InspectAndCloseAboutBox(QWidget& box, QWidget* owner) {
    QCOMPARE(box.windowTitle(), QStringLiteral("关于"));
    QVERIFY(qobject_cast<CAboutDlg*>(&box) != nullptr);
    QCOMPARE(box.parentWidget(), owner);
    QVERIFY(box.isModal());
    const BaseUnits units = DialogBaseUnits(box.font());
    QCOMPARE(box.size(), MapDialogRect(QRect(0, 0, 170, 62), units).size());
    QStringList texts;
    bool hasIcon = false;
    for (const QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->pixmap().isNull()) {
            hasIcon = true;
        } else {
            texts << label->text();
        }
    }
    QVERIFY(hasIcon);
    QCOMPARE(texts, QStringList{QStringLiteral("Korvanel -v1.07-")});
    auto* ok = qobject_cast<QPushButton*>(GetDlgItem(&box, IDOK));
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("确定"));
    QVERIFY(ok->isDefault());
    QTest::mouseClick(ok, Qt::LeftButton);
}

}  // namespace

class AboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dlg = uitest::ShowNewDialog();
        // Some state of the main window that the box must leave alone.
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("typed.example"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("d"));
        Control<ResponseView>(*m_dlg, IDC_RESPONSE)->SetPlainText(QStringLiteral("r"));
    }
    void cleanup() { m_dlg.reset(); }

    void opensFromTheContextMenu_data() {
        QTest::addColumn<bool>("onStatusBar");
        QTest::newRow("dialog background") << false;
        QTest::newRow("status bar") << true;
    }
    void opensFromTheContextMenu() {
        QFETCH(bool, onStatusBar);
        const Snapshot before = Take(*m_dlg);
        QWidget* target = onStatusBar ? static_cast<QWidget*>(m_dlg->m_pStatusBar) : m_dlg.get();
        // A point of the background: left of the top group boxes.
        const QPoint where =
            onStatusBar ? QPoint(m_dlg->m_pStatusBar->width() / 2, 3) : QPoint(2, 2);
        if (!onStatusBar) {
            QCOMPARE(m_dlg->childAt(where), nullptr);
        }

        QStringList menuItems;
        // Once the menu shows, click its item; the About box that it opens is then checked.
        QTimer::singleShot(0, this, [&] {
            QVERIFY(uitest::ProcessEventsUntil(
                [] { return QApplication::activePopupWidget() != nullptr; }));
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu != nullptr);
            for (QAction* action : menu->actions()) {
                menuItems << action->text();
            }
            QAction* about = menu->actions().value(0);
            QVERIFY(about != nullptr);
            const bool opened = uitest::WithModalBox(
                [&] {
                    QTest::mouseClick(menu, Qt::LeftButton, {},
                                      menu->actionGeometry(about).center());
                },
                [&](QWidget& box) { InspectAndCloseAboutBox(box, m_dlg.get()); });
            QVERIFY(opened);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, where, target->mapToGlobal(where));
        QApplication::sendEvent(target, &event);

        QCOMPARE(menuItems, QStringList{QStringLiteral("关于 Korvanel(&A)...")});
        QVERIFY(!m_dlg->isHidden());
        QVERIFY(Take(*m_dlg) == before);
    }

    void opensOnF1() {
        const Snapshot before = Take(*m_dlg);
        QWidget* focus = Control<QLineEdit>(*m_dlg, IDC_HOST);
        focus->setFocus();
        const bool opened =
            uitest::WithModalBox([&] { QTest::keyClick(focus, Qt::Key_F1); },
                                 [&](QWidget& box) { InspectAndCloseAboutBox(box, m_dlg.get()); });
        QVERIFY(opened);
        QVERIFY(Take(*m_dlg) == before);
        // The main window's focus control is still the one that had it.
        QCOMPARE(m_dlg->focusWidget(), focus);
    }

    void windowMenuCommands_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("opens");
        QTest::newRow("0x0010, the About command") << 0x0010 << true;
        QTest::newRow("0x0013") << 0x0013 << true;
        QTest::newRow("0x001F") << 0x001F << true;
        QTest::newRow("0x0020") << 0x0020 << false;
        QTest::newRow("0x000F") << 0x000F << false;
        QTest::newRow("close, 0xF060") << 0xF060 << false;
    }
    void windowMenuCommands() {
        QFETCH(int, command);
        QFETCH(bool, opens);
        const Snapshot before = Take(*m_dlg);
        const bool opened =
            uitest::WithModalBox([&] { m_dlg->OnSysCommand(command); },
                                 [&](QWidget& box) { InspectAndCloseAboutBox(box, m_dlg.get()); });
        QCOMPARE(opened, opens);
        QVERIFY(m_dlg->isVisible());
        QVERIFY(Take(*m_dlg) == before);
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"

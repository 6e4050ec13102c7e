// SPDX-License-Identifier: MIT
// The data exchange between the controls and the dialog's strings: line breaks as CR LF in
// the members, the method box's text, and the rule that loads the method box.

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

// Checks how UpdateData moves text between the dialog's controls and its string members: true
// saves the controls into the members, false loads the members into the controls. The tests set
// one side, call UpdateData and compare the other side, on a dialog made anew for each test and
// data row. Multi-line edits hold lines without CR LF, so the conversion is tested in both
// directions. The method box has a rule of its own: saving takes its text as it stands, while
// loading may select a list item that differs from the member.
class DataExchangeTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    // The line count is the number of CR LF pairs plus one, so a text ending in a break has an
    // empty last line: three breaks give 4.
    void multiLineTextsRoundTripWithCrLf_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("request, three lines") << IDC_REQUEST << QStringLiteral("a\r\nb\r\nc") << 3;
        QTest::newRow("request ending in a blank line")
            << IDC_REQUEST << QStringLiteral("GET /\r\nHost: h\r\n\r\n") << 4;
        QTest::newRow("request, one line") << IDC_REQUEST << QStringLiteral("one line") << 1;
        QTest::newRow("request, empty") << IDC_REQUEST << QString() << 1;
        QTest::newRow("data, only line breaks") << IDC_DATA << QStringLiteral("\r\n\r\n\r\n") << 4;
        QTest::newRow("data, Chinese, tab and a non-BMP character")
            << IDC_DATA << QStringLiteral("中文\t\r\n") + QString::fromUcs4(U"\U0001F600") << 2;
        // Qt's toPlainText turns a no-break space into an ordinary one, so a save that relied on
        // it alone would fail this row.
        QTest::newRow("data, no-break space") << IDC_DATA << QStringLiteral("a\u00A0b\r\nc") << 2;
    }
    // Goes from member to control and back, checking the control in between, so that two errors
    // that cancel out are still noticed.
    void multiLineTextsRoundTripWithCrLf() {
        QFETCH(int, id);
        QFETCH(QString, text);
        QFETCH(int, lines);
        // A reference, so the assignments below write to the dialog's own string and the final
        // comparison reads what UpdateData stored there.
        QString& member = id == IDC_REQUEST ? m_dlg->m_strRequest : m_dlg->m_strData;
        member = text;
        m_dlg->UpdateData(false);
        auto* edit = Control<QPlainTextEdit>(*m_dlg, id);
        // Catches a CR LF loaded as two breaks, which would give more blocks than lines.
        QCOMPARE(edit->blockCount(), lines);
        QCOMPARE(uitest::TextWithCrLf(*edit), text);
        // Without this the member would still hold the expected text, and a save that did nothing
        // would pass.
        member = QStringLiteral("overwritten");
        m_dlg->UpdateData(true);
        QCOMPARE(member, text);
    }

    // Covers breaks made by the Return key, which never were CR LF in a loaded text: the save has
    // to produce the pair itself.
    void typedLineBreaksReachTheMembersAsCrLf() {
        auto* data = Control<QPlainTextEdit>(*m_dlg, IDC_DATA);
        data->setFocus();
        QTest::keyClicks(data, QStringLiteral("x=1"));
        QTest::keyClick(data, Qt::Key_Return);
        QTest::keyClicks(data, QStringLiteral("y=2"));
        m_dlg->UpdateData(true);
        QCOMPARE(m_dlg->m_strData, QStringLiteral("x=1\r\ny=2"));
    }

    void singleLineFieldsInBothDirections_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("host") << IDC_HOST;
        QTest::newRow("port") << IDC_PORT;
        QTest::newRow("listen port") << IDC_LISTEN_PORT;
        QTest::newRow("wait time") << IDC_WAIT_SECONDS;
    }
    void singleLineFieldsInBothDirections() {
        QFETCH(int, id);
        // The last branch takes any other id, so a new row in the data function needs its own
        // branch here, or it would be compared with the wait time.
        QString& member = id == IDC_HOST          ? m_dlg->m_strHost
                          : id == IDC_PORT        ? m_dlg->m_strPort
                          : id == IDC_LISTEN_PORT ? m_dlg->m_strListenPort
                                                  : m_dlg->m_strWaitSeconds;
        auto* field = Control<QLineEdit>(*m_dlg, id);
        field->setText(QStringLiteral("123"));
        m_dlg->UpdateData(true);
        QCOMPARE(member, QStringLiteral("123"));
        member = QStringLiteral("4567");
        // Changing the member must not change the field by itself; the new text appears only after
        // the load that follows.
        QCOMPARE(field->text(), QStringLiteral("123"));
        m_dlg->UpdateData(false);
        QCOMPARE(field->text(), QStringLiteral("4567"));
    }

    void waitFieldTakesDigitsOnly() {
        auto* wait = Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS);
        wait->clear();
        wait->setFocus();
        // The field drops the letters, the hyphen and the space one key at a time and keeps 1, 2
        // and 3.
        QTest::keyClicks(wait, QStringLiteral("1a-2 x3"));
        QCOMPARE(wait->text(), QStringLiteral("123"));
        // The port fields take any text; the handlers convert it.
        auto* port = Control<QLineEdit>(*m_dlg, IDC_PORT);
        port->clear();
        port->setFocus();
        QTest::keyClicks(port, QStringLiteral("8x-0"));
        QCOMPARE(port->text(), QStringLiteral("8x-0"));
    }

    // The box already shows GET while its member is empty, because loading an empty member selects
    // the first item without storing it. Restore's tests depend on this state.
    void methodMemberStaysEmptyUntilTheFirstSave() {
        QVERIFY(m_dlg->m_strMethod.isEmpty());
        m_dlg->UpdateData(true);
        QCOMPARE(m_dlg->m_strMethod, QStringLiteral("GET"));
    }

    // A chosen index of -1 means that the row types its text; 0 or more means that it picks that
    // list item.
    void methodMemberTakesWhatWasTypedOrChosen_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed PUT") << QStringLiteral("PUT") << -1 << QStringLiteral("PUT");
        QTest::newRow("typed post in lower case")
            << QStringLiteral("post") << -1 << QStringLiteral("post");
        QTest::newRow("chose POST") << QString() << 1 << QStringLiteral("POST");
        // The box takes the text exactly as typed: nothing is completed from the list.
        QTest::newRow("typed P") << QStringLiteral("P") << -1 << QStringLiteral("P");
        QTest::newRow("typed p") << QStringLiteral("p") << -1 << QStringLiteral("p");
        QTest::newRow("typed Po") << QStringLiteral("Po") << -1 << QStringLiteral("Po");
        QTest::newRow("typed g") << QStringLiteral("g") << -1 << QStringLiteral("g");
    }
    void methodMemberTakesWhatWasTypedOrChosen() {
        QFETCH(QString, typed);
        QFETCH(int, chosen);
        QFETCH(QString, expected);
        auto* method = Control<QComboBox>(*m_dlg, IDC_METHOD);
        if (chosen >= 0) {
            method->setCurrentIndex(chosen);
        } else {
            method->setFocus();
            // Selecting the old text makes the first key replace it; otherwise the typed letters
            // would be added to GET.
            method->lineEdit()->selectAll();
            QTest::keyClicks(method->lineEdit(), typed);
        }
        // An editable QComboBox completes inline by default, which would make POST of a typed
        // "Po", so the text is checked before the save as well.
        QCOMPARE(method->currentText(), expected);
        m_dlg->UpdateData(true);
        QCOMPARE(m_dlg->m_strMethod, expected);
        // Typed text is never added to the list.
        QCOMPARE(method->count(), 2);
    }

    // An item matches when it begins with the member, ignoring case, and the first match is
    // selected. "Po" gives POST, but "GETS" matches nothing because GET is shorter, so it is shown
    // as it stands.
    void methodBoxLoadRule_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("selected");
        QTest::newRow("exact item") << QStringLiteral("POST") << QStringLiteral("POST") << 1;
        QTest::newRow("other case") << QStringLiteral("post") << QStringLiteral("POST") << 1;
        QTest::newRow("beginning of an item")
            << QStringLiteral("Po") << QStringLiteral("POST") << 1;
        QTest::newRow("first of several matches")
            << QStringLiteral("g") << QStringLiteral("GET") << 0;
        QTest::newRow("empty: the first item") << QString() << QStringLiteral("GET") << 0;
        QTest::newRow("no item begins with it")
            << QStringLiteral("PUT") << QStringLiteral("PUT") << -1;
        QTest::newRow("longer than an item")
            << QStringLiteral("GETS") << QStringLiteral("GETS") << -1;
    }
    void methodBoxLoadRule() {
        QFETCH(QString, member);
        QFETCH(QString, shown);
        QFETCH(int, selected);
        auto* method = Control<QComboBox>(*m_dlg, IDC_METHOD);
        // Start from a box that shows something else.
        method->setCurrentIndex(selected == 0 ? 1 : 0);
        // setEditText leaves the current index alone, so the box starts with a text that matches
        // no item and, for rows that expect an item, with the other one current.
        method->setEditText(QStringLiteral("zzz"));
        m_dlg->m_strMethod = member;
        m_dlg->UpdateData(false);
        QCOMPARE(method->currentText(), shown);
        // Rows with -1 check only the text, as no list item is expected for them.
        if (selected >= 0) {
            QCOMPARE(method->currentIndex(), selected);
        }
        QCOMPARE(method->count(), 2);
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(DataExchangeTest)
#include "data_exchange_test.moc"

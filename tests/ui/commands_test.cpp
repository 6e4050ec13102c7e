// SPDX-License-Identifier: MIT
// GET's Len, DATA's Len and Restore, pressed as a person presses them.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

// Clicks three buttons of the real dialog and checks the status bar, the message box and the
// fields afterwards. The tests turn on one distinction: the text a control shows and the string
// the dialog holds for it can differ until a command copies one to the other. The two length
// commands copy the controls into the members, while Restore loads the controls from the members
// and puts the default request back. What Restore shows therefore depends on whether another
// command ran before it, and the last two tests cover both cases.
const QString kNotARequest = QStringLiteral("这不是一个有效的HTTP请求!");
// Serves both as input to the length test and as the text Restore must bring back. It ends with
// the blank line, so nothing follows that line and its length is 0.
const QString kDefaultRequest = QStringLiteral(
    "GET / HTTP/1.1\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
    "Host: www.example.com\r\n"
    "\r\n");

// Builds the status text expected while escapes are off, where n counts UTF-16 units and not
// bytes.
QString LengthText(int n) {
    return QStringLiteral("HTTP请求包后续数据长度为:%1").arg(n);
}

}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again for every data row, so members
    // changed by one row cannot reach the next.
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void getsLen_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("status");
        QTest::newRow("the default request") << kDefaultRequest << LengthText(0);
        QTest::newRow("three units after the blank line")
            << QStringLiteral("A\r\n\r\nxyz") << LengthText(3);
        // The search stops at the first blank line, so the second one belongs to the counted text:
        // B and two line breaks make 1 + 4 = 5.
        QTest::newRow("the first blank line counts")
            << QStringLiteral("A\r\n\r\nB\r\n\r\n") << LengthText(5);
        // The whole text has 4 + 4 + 2 + 4 = 14 units, and the blank line at its start takes 4 of
        // them, leaving 10.
        QTest::newRow("text beginning with the blank line")
            << QStringLiteral("\r\n\r\nbody\r\nmore") << LengthText(14 - 4);
        QTest::newRow("empty") << QString() << kNotARequest;
        // A request needs two line breaks in a row. Here a letter stands between the breaks, so
        // the text is refused although it has three of them.
        QTest::newRow("single line breaks only")
            << QStringLiteral("a\r\nb\r\nc\r\n") << kNotARequest;
        QTest::newRow("one line break") << QStringLiteral("\r\n") << kNotARequest;
        QTest::newRow("two Chinese characters") << QStringLiteral("A\r\n\r\n中文") << LengthText(2);
        // The emoji is one code point but a surrogate pair in a QString, hence 2.
        QTest::newRow("a character outside the BMP")
            << QStringLiteral("A\r\n\r\n") + QString::fromUcs4(U"\U0001F600") << LengthText(2);
    }
    void getsLen() {
        QFETCH(QString, request);
        QFETCH(QString, status);
        // The edit keeps lines as blocks, not as CR LF, so the dialog has to put both characters
        // back before it searches and counts.
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(request);
        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_GET_LEN), Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), status);
        // The command copied the controls into the members.
        QCOMPARE(m_dlg->m_strRequest, request);
    }

    void dataLen_data() {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("shown");
        QTest::newRow("line breaks count") << QStringLiteral("a\r\nb") << QStringLiteral("4");
        QTest::newRow("empty") << QString() << QStringLiteral("0");
        QTest::newRow("two Chinese characters") << QStringLiteral("中文") << QStringLiteral("2");
        QTest::newRow("a character outside the BMP")
            << QString::fromUcs4(U"\U0001F600") << QStringLiteral("2");
    }
    // Reads the message box while it is open and compares the copies afterwards, since the
    // callback is the only place that gets the box.
    void dataLen() {
        QFETCH(QString, data);
        QFETCH(QString, shown);
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(data);
        // The length does not depend on the method.
        Control<QComboBox>(*m_dlg, IDC_METHOD)->setCurrentIndex(1);
        const QString statusBefore = m_dlg->StatusText();
        QString text;
        QString caption;
        // These starting values differ from the expected ones, so a modal box that is not a
        // QMessageBox fails the comparisons below instead of passing unnoticed.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        QWidget* owner = nullptr;
        const bool opened = uitest::WithModalBox(
            [&] {
                QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_DATA_LEN), Qt::LeftButton);
            },
            [&](QWidget& box) {
                auto* message = qobject_cast<QMessageBox*>(&box);
                if (message != nullptr) {
                    text = message->text();
                    caption = message->windowTitle();
                    icon = message->icon();
                    buttons = static_cast<int>(message->buttons().size());
                    owner = message->parentWidget();
                }
            });
        QVERIFY(opened);
        QCOMPARE(text, shown);
        QCOMPARE(caption, QCoreApplication::applicationName());
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, 1);
        QCOMPARE(owner, m_dlg.get());
        // This length is shown only in the box, unlike GET's Len, which writes to the status bar.
        QCOMPARE(m_dlg->StatusText(), statusBefore);
        QCOMPARE(m_dlg->m_strData, data);
    }

    // Changes the controls without running a command, so the members still hold their initial
    // values and Restore brings those back.
    void restoreBeforeAnyOtherCommand() {
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("h.example"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QStringLiteral("81"));
        Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("9000"));
        Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("3"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("some data"));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QStringLiteral("PUT /x"));
        Control<ResponseView>(*m_dlg, IDC_RESPONSE)->SetPlainText(QStringLiteral("kept"));
        Control<QComboBox>(*m_dlg, IDC_METHOD)->setEditText(QStringLiteral("PUT"));
        const QString status = m_dlg->StatusText();

        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_RESTORE), Qt::LeftButton);

        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_HOST)->text(), QStringLiteral("www.example.com"));
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_PORT)->text(), QStringLiteral("80"));
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->text(), QStringLiteral("8000"));
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->text(), QStringLiteral("10"));
        QVERIFY(Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->document()->isEmpty());
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)),
                 kDefaultRequest);
        // With its member still empty the method box shows the list's first item.
        QCOMPARE(Control<QComboBox>(*m_dlg, IDC_METHOD)->currentText(), QStringLiteral("GET"));
        // The response view and the status bar are not touched.
        QCOMPARE(Control<ResponseView>(*m_dlg, IDC_RESPONSE)->Text(), QStringLiteral("kept"));
        QCOMPARE(m_dlg->StatusText(), status);
    }

    // Shows that Restore loads the last values copied to the members, not the program's defaults.
    // The request is the exception: its member held "A", a blank line and "B", yet the default
    // text returns.
    void restoreAfterTypingANewHost() {
        // GET's Len copies the controls into the members: host "first.example".
        auto* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
        host->setText(QStringLiteral("first.example"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("d=1"));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QStringLiteral("A\r\n\r\nB"));
        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_GET_LEN), Qt::LeftButton);
        // Then a new host is typed, and nothing else is done before Restore.
        host->selectAll();
        host->setFocus();
        QTest::keyClicks(host, QStringLiteral("second.example"));
        QCOMPARE(host->text(), QStringLiteral("second.example"));

        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_RESTORE), Qt::LeftButton);

        // The second host was never copied to its member, so it is lost and the first one comes
        // back.
        QCOMPARE(host->text(), QStringLiteral("first.example"));
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_DATA)),
                 QStringLiteral("d=1"));
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)),
                 kDefaultRequest);
        // Here the method member is no longer empty: GET's Len stored "GET" in it, and loading
        // selects that item.
        QCOMPARE(Control<QComboBox>(*m_dlg, IDC_METHOD)->currentText(), QStringLiteral("GET"));
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(CommandsTest)
#include "commands_test.moc"

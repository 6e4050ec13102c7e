// SPDX-License-Identifier: MIT
// The escapes option in the real dialog: off, the texts go exactly as typed; on, the escapes go
// as the bytes they name, to a loopback peer and back to a connected client; a malformed one
// sends nothing and says where it is; the two lengths count bytes sent; the option shows while
// it is on and is kept for the next start.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <string>

#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;

namespace {

// Drives the escapes check box in the status bar and observes its effect where it counts: in the
// bytes a loopback peer or client receives, in the status text and in the two length commands.
// This helper finds the box, and Sent runs a whole request against a peer and returns what
// arrived. Tests of malformed input check instead that nothing was sent and that the message gives
// the right line and column. The last test closes the dialog and opens another to check that the
// option was saved.
QCheckBox* EscapesBox(const CVodiRidareDlg& dlg) {
    return dlg.m_pStatusBar->findChild<QCheckBox*>();
}

// Sends the request (and the data, for POST) to a loopback peer that reads until the client
// closes; returns what the peer received.
std::string Sent(CVodiRidareDlg& dlg, const QString& request, const QString& data,
                 std::size_t expected) {
    // The peer answers but leaves the connection open, so the exchange lasts until the Stop click
    // below.
    LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kStaySilent));
    Control<QLineEdit>(dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
    Control<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(peer.Port()));
    Control<QPlainTextEdit>(dlg, IDC_REQUEST)->setPlainText(request);
    Control<QPlainTextEdit>(dlg, IDC_DATA)->setPlainText(data);
    // Index 0 is GET and 1 is POST, so any data makes the request a POST with the data sent right
    // after the request text.
    Control<QComboBox>(dlg, IDC_METHOD)->setCurrentIndex(data.isEmpty() ? 0 : 1);
    QTest::mouseClick(dlg.m_submitButton, Qt::LeftButton);
    // The expected size only decides when to stop waiting. The caller compares the whole content,
    // so too few or wrong bytes fail there.
    uitest::ProcessEventsUntil([&] { return peer.Received().size() >= expected; });
    QTest::mouseClick(Control<QPushButton>(dlg, IDC_STOP), Qt::LeftButton);
    return peer.Received();
}

}  // namespace

// Holds one dialog per test or data row, and most checks go through its real buttons so that the
// click handlers are covered too.
class EscapesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void theOptionIsOffAtAFirstStartAndShowsWhenOn() {
        QCheckBox* box = EscapesBox(*m_dlg);
        QVERIFY(box != nullptr);
        QVERIFY(box->isVisible());
        QVERIFY(!box->isChecked());
        QVERIFY(!m_dlg->m_bEscapes);
        // In the status bar, clear of every control of the template.
        const QRect inDialog(box->mapTo(m_dlg.get(), QPoint(0, 0)), box->size());
        // Both rectangles are in the dialog's coordinates: the box was mapped to the dialog, and
        // geometry() is relative to the status bar's parent.
        QVERIFY(m_dlg->m_pStatusBar->geometry().contains(inDialog));
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked());
        QVERIFY(m_dlg->m_bEscapes);
        // Alt+E from any field turns it off and on again; the focus stays where it was.
        auto* request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST);
        request->setFocus();
        QTest::keyClick(request, Qt::Key_E, Qt::AltModifier);
        // Polls the member while events are processed, since the shortcut need not have taken
        // effect when keyClick returns.
        QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->m_bEscapes; }));
        QTest::keyClick(request, Qt::Key_E, Qt::AltModifier);
        QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->m_bEscapes; }));
        QVERIFY(request->hasFocus());
    }

    void theOptionChangesExactlyTheBytesSent_data() {
        QTest::addColumn<bool>("escapes");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("bytes");
        // Holds "\q", which is malformed when escapes are on. With the option off it must go out
        // unchanged and without an error.
        const QString request = QStringLiteral("GET /\\x41\\t HTTP/1.0\r\nX: \\\\ \\q\r\n\r\n");
        QTest::newRow("off: as typed")
            << false << request << QString()
            << QByteArray("GET /\\x41\\t HTTP/1.0\r\nX: \\\\ \\q\r\n\r\n");
        // After "X: " come an escaped backslash, an escaped CR and LF, and then a typed line
        // break, so the peer gets one backslash followed by two CR LF pairs.
        const QString good = QStringLiteral("GET /\\x41\\t HTTP/1.0\r\nX: \\\\\\r\\n\r\n");
        QTest::newRow("on: the bytes named")
            << true << good << QString() << QByteArray("GET /A\t HTTP/1.0\r\nX: \\\r\n\r\n");
        // The bytes hold a NUL, so their length is given explicitly: 19 for the request, 6 for a,
        // NUL, b, FF, CR and LF, and 3 for the Chinese character in UTF-8, 28 in all. \xFF stays
        // the single byte FF and is not encoded as a character.
        QTest::newRow("on: POST data with NUL and FF")
            << true << QStringLiteral("POST / HTTP/1.0\r\n\r\n")
            << QStringLiteral("a\\0b\\xFF\r\n中")
            << QByteArray("POST / HTTP/1.0\r\n\r\na\0b\xff\r\n\xe4\xb8\xad", 28);
        QTest::newRow("off: POST data as typed")
            << false << QStringLiteral("POST / HTTP/1.0\r\n\r\n") << QStringLiteral("a\\0b")
            << QByteArray("POST / HTTP/1.0\r\n\r\na\\0b");
    }
    void theOptionChangesExactlyTheBytesSent() {
        QFETCH(bool, escapes);
        QFETCH(QString, request);
        QFETCH(QString, data);
        QFETCH(QByteArray, bytes);
        EscapesBox(*m_dlg)->setChecked(escapes);
        const std::string received =
            Sent(*m_dlg, request, data, static_cast<std::size_t>(bytes.size()));
        // Built from the std::string with its length, so a NUL does not cut the comparison short.
        QCOMPARE(QByteArray::fromStdString(received), bytes);
    }

    void aMalformedEscapeSendsNothingAndSaysWhere_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("status");
        QTest::newRow("in the request")
            << QStringLiteral("GET / HTTP/1.0\r\nX: a\\q\r\n\r\n") << QString()
            << QStringLiteral("请求第2行第5列的转义序列无效:\\q");
        // The message quotes the escape up to the character that broke it, so the space after the
        // 4 is part of the expected text.
        QTest::newRow("a short \\x") << QStringLiteral("GET /\\x4 HTTP/1.0\r\n\r\n") << QString()
                                     << QStringLiteral("请求第1行第6列的转义序列无效:\\x4 ");
        // Problems in the data are reported with their own word and with lines counted from the
        // start of the data, not of the request.
        QTest::newRow("a trailing backslash in the data")
            << QStringLiteral("POST / HTTP/1.0\r\n\r\n") << QStringLiteral("a=1\r\nb\\")
            << QStringLiteral("数据第2行第2列的转义序列无效:\\");
    }
    void aMalformedEscapeSendsNothingAndSaysWhere() {
        QFETCH(QString, request);
        QFETCH(QString, data);
        QFETCH(QString, status);
        LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
        EscapesBox(*m_dlg)->setChecked(true);
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(peer.Port()));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(request);
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(data);
        Control<QComboBox>(*m_dlg, IDC_METHOD)->setCurrentIndex(data.isEmpty() ? 0 : 1);
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        // Ended at once: nothing runs, Submit stays enabled, no connection was made.
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QCOMPARE(m_dlg->StatusText(), status);
        // Gives a connection started by mistake time to arrive; counting at once could miss it.
        QTest::qWait(200);
        QCOMPARE(peer.Accepted(), 0);
    }

    void theReplyToAPeerGoesWithEscapesToo() {
        EscapesBox(*m_dlg)->setChecked(true);
        // Port 0 lets the system pick a free port, so the test cannot clash with a port in use;
        // the actual number is read back for the client.
        Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
        QVERIFY(m_dlg->IsServing());
        const uitest::LoopbackClient client(uitest::ListeningPort(*m_dlg));
        QVERIFY(client.IsConnected());
        QVERIFY(client.Send("hi"));
        // Waits until the dialog reports the client's bytes, so the connection is known to it
        // before Submit is clicked.
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText().startsWith(u"本次接收"); }));

        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QStringLiteral("\\x00\\x01ok"));
        // With a client connected, Submit answers that client instead of connecting to the host in
        // the fields.
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("给客户端发送数据成功!"));
        // The explicit length keeps the leading NUL, at which a plain C string would end.
        QCOMPARE(client.Read(4), std::string("\0\1ok", 4));

        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QStringLiteral("bad\\"));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("请求第1行第4列的转义序列无效:\\"));
        QTest::qWait(200);
        // A malformed reply is refused without dropping the client, so a corrected one could still
        // be sent over the same connection.
        QVERIFY(!client.IsClosedByPeer());
        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
    }

    void theLengthsCountBytesSentWhileOn() {
        auto* request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST);
        // Off, what follows the blank line is 5 characters: four for "\x00" and one Chinese. On,
        // it is 1 + 3 = 4 bytes.
        request->setPlainText(QStringLiteral("POST / HTTP/1.0\r\n\r\n\\x00中"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("\\r\\n中"));
        // Returns the box's text, or "no box" when none opened, so that a missing box shows up as
        // a readable mismatch.
        const auto dataLen = [&] {
            QString shown;
            const bool seen = uitest::WithModalBox(
                [&] {
                    QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_DATA_LEN), Qt::LeftButton);
                },
                [&](QWidget& box) { shown = qobject_cast<QMessageBox*>(&box)->text(); });
            return seen ? shown : QStringLiteral("no box");
        };
        // Off: characters, as always.
        QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_GET_LEN), Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("HTTP请求包后续数据长度为:5"));
        QCOMPARE(dataLen(), QStringLiteral("5"));
        // On: the bytes that go (a Chinese character is 3 bytes in UTF-8).
        EscapesBox(*m_dlg)->setChecked(true);
        QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_GET_LEN), Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(),
                 QStringLiteral("HTTP请求包后续数据长度为:4(按转义后发送的字节计)"));
        // The data gives 5 either way: 4 + 1 characters when off, 2 + 3 bytes when on. Only the
        // note after the number tells the two apart.
        QCOMPARE(dataLen(), QStringLiteral("5(按转义后发送的字节计)"));
        request->setPlainText(QStringLiteral("A\r\n\r\n\\p"));
        QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_GET_LEN), Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("请求第3行第1列的转义序列无效:\\p"));
    }

    // Checks both values, because the second start must also replace the saved "on" and not merely
    // fall back to a default.
    void theOptionIsKeptForTheNextStart() {
        EscapesBox(*m_dlg)->setChecked(true);
        QVERIFY(m_dlg->close());
        m_dlg.reset();
        m_dlg = uitest::ShowDialogKeepingSettings();
        QVERIFY(EscapesBox(*m_dlg)->isChecked());
        QVERIFY(m_dlg->m_bEscapes);
        EscapesBox(*m_dlg)->setChecked(false);
        QVERIFY(m_dlg->close());
        // The new dialog is built before the assignment destroys the closed one, so the option has
        // to be saved by close() and not as late as the destructor.
        m_dlg = uitest::ShowDialogKeepingSettings();
        QVERIFY(!m_dlg->m_bEscapes);
    }

private:
    // Set by init and emptied by cleanup; a test that closes the dialog replaces it here before
    // using it again.
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(EscapesTest)
#include "escapes_test.moc"

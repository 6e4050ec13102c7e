// SPDX-License-Identifier: MIT
// Submit from end to end against loopback peers: the status texts up to the total, the dump
// rows in the response view, the bytes the peer receives, POST's data, Stop while connecting,
// and Submit in server mode replying to the connected peer.

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <string>

#include "QtWindowOps.h"
#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "WindowHandOff.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;

namespace {

const QString kConnecting = QStringLiteral("连接中,请等待...");

// The dump of `bytes`, received as one chunk, as the response view shows it: rows of 16
// positions in upper-case hex (blank cells past the end), the characters ("." unless
// printable), CR LF.
QString ExpectedDump(const std::string& bytes) {
    QString rows;
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        QString hex;
        QString chars;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i >= bytes.size()) {
                hex += QStringLiteral("   ");
                chars += QLatin1Char(' ');
                continue;
            }
            const auto byte = static_cast<unsigned char>(bytes[i]);
            hex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            chars += byte >= 0x20 && byte <= 0x7E ? QChar(byte) : QChar(u'.');
        }
        rows += hex + chars + QStringLiteral("\r\n");
    }
    return rows;
}

QString DoneText(std::size_t n) {
    return QStringLiteral("接收数据完成!共接收字节数:%1").arg(n);
}

QString StoppedText(std::size_t n) {
    return QStringLiteral("请求已停止,共接收字节数:%1").arg(n);
}

// How the second request of aRequestThatReceivesNothingShowsNoEarlierReply ends.
enum class SecondEnd { kSilentPeer, kTlsFailure, kStopBeforeFirstByte, kStopAfterSevenBytes };

void PointAt(CVodiRidareDlg& dlg, const QString& port) {
    Control<QLineEdit>(dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
    Control<QLineEdit>(dlg, IDC_PORT)->setText(port);
}

}  // namespace

Q_DECLARE_METATYPE(SecondEnd)

class SubmitTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void aRequestShowsTheReplyAsDumpRows_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("short reply") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello");
        QTest::newRow("binary bytes") << QByteArray("\x00\x01\x7f\x80\xff ~AZ\r\n", 11);
        QTest::newRow("three chunks") << QByteArray(2500, 'x');
    }
    void aRequestShowsTheReplyAsDumpRows() {
        QFETCH(QByteArray, reply);
        const std::string bytes = reply.toStdString();
        LoopbackPeer peer(uitest::RequestPeer(bytes, PeerEnd::kClose));
        PointAt(*m_dlg, QString::number(peer.Port()));
        const QString request = uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST));

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(m_dlg->IsRequestRunning());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;

        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText() == DoneText(bytes.size()); }));
        QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->IsRequestRunning(); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QVERIFY(m_dlg->m_pClientEndpoint == nullptr);
        QCOMPARE(m_dlg->m_responseView->Text(), ExpectedDump(bytes));
        QCOMPARE(QString::fromStdString(peer.Received()), request);
    }

    void postSendsTheDataAfterTheRequest() {
        LoopbackPeer peer(uitest::RequestPeer("ok", PeerEnd::kStaySilent));
        PointAt(*m_dlg, QString::number(peer.Port()));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)
            ->setPlainText(QStringLiteral("POST / HTTP/1.0\r\n\r\n"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("a=1\r\nb=2"));
        Control<QComboBox>(*m_dlg, IDC_METHOD)->setCurrentIndex(1);

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QCOMPARE(m_dlg->m_strMethod, QStringLiteral("POST"));
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        // The peer stays silent after its reply, so the request ends after two quiet seconds.
        QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == DoneText(2); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(uitest::ProcessEventsUntil([&] { return peer.Received().size() >= 24; }));
        QCOMPARE(peer.Received(), std::string("POST / HTTP/1.0\r\n\r\na=1\r\nb=2"));
    }

    // Each status text of a request reaches the status bar in order, each told as a change of
    // its message (Qt tells assistive technology of the status bar's name where it emits
    // messageChanged); only the byte counts may be passed over.
    void everyStatusOfARequestIsToldInOrder() {
        LoopbackPeer peer(uitest::RequestPeer("ok", PeerEnd::kClose));
        PointAt(*m_dlg, QString::number(peer.Port()));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)
            ->setPlainText(QStringLiteral("POST / HTTP/1.0\r\n\r\n"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("a=1"));
        Control<QComboBox>(*m_dlg, IDC_METHOD)->setCurrentIndex(1);
        QStringList told;
        connect(m_dlg->m_pStatusBar, &QStatusBar::messageChanged, this,
                [&](const QString& message) {
                    if (!message.isEmpty() && !message.startsWith(u"当前接收字节数:")) {
                        told << message;
                    }
                });

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == DoneText(2); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(told, (QStringList{QStringLiteral("域名解析成功~"), kConnecting,
                                    QStringLiteral("请求信息发送完毕(1)..."),
                                    QStringLiteral("请求信息发送完毕(2)..."), DoneText(2)}));
    }

    // A server that answers only after three seconds: its reply is awaited for the wait-time
    // field's ten seconds and shown whole.
    void aSlowServersReplyIsShownWhole() {
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\nslow";
        korvanel::test::PeerScript script = uitest::RequestPeer(reply, PeerEnd::kStaySilent);
        script.replyDelay = std::chrono::seconds(3);
        LoopbackPeer peer(script);
        PointAt(*m_dlg, QString::number(peer.Port()));
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->text(), QStringLiteral("10"));

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->IsRequestRunning(); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(m_dlg->StatusText(), DoneText(reply.size()));
        QCOMPARE(m_dlg->m_responseView->Text(), ExpectedDump(reply));
    }

    // "P" typed into the method box and Enter: the method is "P", not POST, so only the
    // request goes out.
    void aTypedPrefixOfPostSendsNoData() {
        LoopbackPeer peer(uitest::RequestPeer("ok", PeerEnd::kStaySilent));
        PointAt(*m_dlg, QString::number(peer.Port()));
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)
            ->setPlainText(QStringLiteral("GET / HTTP/1.0\r\n\r\n"));
        Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(QStringLiteral("a=1"));
        auto* method = Control<QComboBox>(*m_dlg, IDC_METHOD);
        method->setFocus();
        QVERIFY(uitest::ProcessEventsUntil([&] { return method->lineEdit()->hasFocus(); }));
        method->lineEdit()->selectAll();

        QTest::keyClicks(method->lineEdit(), QStringLiteral("P"));
        QTest::keyClick(method->lineEdit(), Qt::Key_Return);

        QCOMPARE(m_dlg->m_strMethod, QStringLiteral("P"));
        QVERIFY(m_dlg->IsRequestRunning());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == DoneText(2); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(peer.Received(), std::string("GET / HTTP/1.0\r\n\r\n"));
        QCOMPARE(method->currentText(), QStringLiteral("P"));
    }

    void stopWhileConnectingEnablesSubmitAtOnce() {
        korvanel::test::RefusingPort refusing;
        PointAt(*m_dlg, QString::number(refusing.Port()));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] {
            return m_dlg->StatusText() == kConnecting && !m_dlg->m_submitButton->isEnabled();
        }));

        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_STOP), Qt::LeftButton);
        // At once: no event has been processed since the click.
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(m_dlg->m_pClientEndpoint == nullptr);

        // The stop is told; the stopped worker shows nothing more: the failed connect is never
        // reported.
        QCOMPARE(m_dlg->StatusText(), StoppedText(0));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(m_dlg->StatusText(), StoppedText(0));
        QVERIFY(m_dlg->m_submitButton->isEnabled());
    }

    // A request never shows an earlier request's reply as its own: Submit empties the view, so
    // a request that receives nothing leaves it empty, and one stopped after a few bytes shows
    // those. Stop says that the request was stopped, with the bytes it received.
    void aRequestThatReceivesNothingShowsNoEarlierReply_data() {
        QTest::addColumn<SecondEnd>("end");
        QTest::newRow("silent peer") << SecondEnd::kSilentPeer;
        QTest::newRow("TLS failure") << SecondEnd::kTlsFailure;
        QTest::newRow("stop before the first byte") << SecondEnd::kStopBeforeFirstByte;
        QTest::newRow("stop after seven bytes") << SecondEnd::kStopAfterSevenBytes;
    }
    void aRequestThatReceivesNothingShowsNoEarlierReply() {
        QFETCH(SecondEnd, end);
        ResponseView* view = m_dlg->m_responseView;
        Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("2"));
        {
            const std::string first = "HTTP/1.0 200 OK\r\n\r\nthe first reply";
            LoopbackPeer peer(uitest::RequestPeer(first, PeerEnd::kClose));
            PointAt(*m_dlg, QString::number(peer.Port()));
            QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
            const std::weak_ptr<void> run = m_dlg->m_hClientThread;
            QVERIFY(uitest::ProcessEventsUntil(
                [&] { return m_dlg->StatusText() == DoneText(first.size()); }));
            QVERIFY(uitest::WaitForWorkerGone(run));
            QCOMPARE(view->Text(), ExpectedDump(first));
        }

        const std::string partial = end == SecondEnd::kStopAfterSevenBytes ? "partial" : "";
        // A plain server where TLS is asked for: its answer fails the handshake.
        korvanel::test::PeerScript script =
            end == SecondEnd::kTlsFailure
                ? korvanel::test::PeerScript{.reply = "HTTP/1.0 400 Bad Request\r\n\r\n",
                                             .end = PeerEnd::kClose}
                : uitest::RequestPeer(partial, PeerEnd::kStaySilent);
        LoopbackPeer peer(script);
        PointAt(*m_dlg, QString::number(peer.Port()));
        if (end == SecondEnd::kTlsFailure) {
            Control<QLineEdit>(*m_dlg, IDC_HOST)
                ->setText(QStringLiteral("tls://127.0.0.1:%1").arg(peer.Port()));
        }
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        // At once: no event has been processed since the click.
        QCOMPARE(view->Text(), QString());

        switch (end) {
            case SecondEnd::kSilentPeer:
                QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->IsRequestRunning(); }));
                QCOMPARE(m_dlg->StatusText(), DoneText(0));
                break;
            case SecondEnd::kTlsFailure:
                QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->IsRequestRunning(); }));
                QVERIFY2(m_dlg->StatusText().startsWith(QStringLiteral("TLS握手失败:")),
                         qPrintable(m_dlg->StatusText()));
                break;
            case SecondEnd::kStopBeforeFirstByte:
            case SecondEnd::kStopAfterSevenBytes: {
                const QString waitFor =
                    partial.empty() ? QStringLiteral("请求信息发送完毕(1)...")
                                    : QStringLiteral("当前接收字节数:%1").arg(partial.size());
                QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == waitFor; }));
                QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_STOP), Qt::LeftButton);
                QCOMPARE(m_dlg->StatusText(), StoppedText(partial.size()));
                break;
            }
        }
        QVERIFY(uitest::WaitForWorkerGone(run));
        const QString status = m_dlg->StatusText();
        // Nothing that comes later brings the earlier reply back.
        QTest::qWait(2 * WindowHandOff::kFrameMs);
        QCOMPARE(view->Text(), partial.empty() ? QString() : ExpectedDump(partial));
        QCOMPARE(m_dlg->StatusText(), status);
    }

    void submitWhileServingRepliesToThePeer() {
        // Listen on a port of the system's choice and learn which one it is.
        Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("30"));
        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
        QVERIFY(m_dlg->IsListening() && m_dlg->IsServing());
        QCOMPARE(m_dlg->m_listenButton->text(), QStringLiteral("停止监听"));
        QVERIFY(m_dlg->m_pListener != nullptr);
        const uitest::LoopbackClient client(uitest::ListeningPort(*m_dlg));
        QVERIFY(client.IsConnected());
        QVERIFY(client.Send("hi"));
        QVERIFY(uitest::ProcessEventsUntil([&] {
            return m_dlg->StatusText() == QStringLiteral("本次接收字节数:2,当前共接收字节数:2");
        }));
        QCOMPARE(m_dlg->m_responseView->Text(), ExpectedDump("hi"));

        const std::string reply = "HTTP/1.0 204\r\n\r\n";
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QString::fromStdString(reply));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("给客户端发送数据成功!"));
        QVERIFY(!m_dlg->IsRequestRunning());
        QCOMPARE(client.Read(reply.size()), reply);
        // A reply to the peer keeps what the peer sent in the view.
        QCOMPARE(m_dlg->m_responseView->Text(), ExpectedDump("hi"));

        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
        QCOMPARE(m_dlg->m_listenButton->text(), QStringLiteral("开始监听"));
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("监听结束..."));
        QVERIFY(!m_dlg->IsListening() && !m_dlg->IsServing());
    }

    // While a request runs, 开始监听 is disabled as Submit is, and pressing it does nothing:
    // the two workers would share the byte count and the view. Afterwards listening starts,
    // and then Submit replies to the peer instead of starting a request.
    void listeningCannotStartWhileARequestRuns_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the request ends by itself") << false;
        QTest::newRow("the request is stopped") << true;
    }
    void listeningCannotStartWhileARequestRuns() {
        QFETCH(bool, stop);
        LoopbackPeer peer(uitest::RequestPeer("ok", PeerEnd::kStaySilent));
        PointAt(*m_dlg, QString::number(peer.Port()));
        Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("30"));
        QPushButton* listen = m_dlg->m_listenButton;

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(m_dlg->IsRequestRunning());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        // Before the worker has disabled the buttons, a click reaches the handler: it does
        // nothing.
        QTest::mouseClick(listen, Qt::LeftButton);
        QVERIFY(!m_dlg->IsListening() && !m_dlg->IsServing());
        QVERIFY(m_dlg->m_pListener == nullptr);
        QCOMPARE(listen->text(), QStringLiteral("开始监听"));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return peer.Accepted() && !listen->isEnabled(); }));
        QVERIFY(!m_dlg->m_submitButton->isEnabled());
        m_dlg->OnListen();
        QVERIFY(!m_dlg->IsListening() && m_dlg->m_pListener == nullptr);

        if (stop) {
            QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_STOP), Qt::LeftButton);
            QVERIFY(listen->isEnabled());
        } else {
            QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == DoneText(2); }));
        }
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(listen->isEnabled() && m_dlg->m_submitButton->isEnabled());

        QTest::mouseClick(listen, Qt::LeftButton);
        QVERIFY(m_dlg->IsListening() && m_dlg->IsServing());
        const uitest::LoopbackClient client(uitest::ListeningPort(*m_dlg));
        QVERIFY(client.IsConnected());
        QVERIFY(client.Send("hi"));
        QVERIFY(uitest::ProcessEventsUntil([&] {
            return m_dlg->StatusText() == QStringLiteral("本次接收字节数:2,当前共接收字节数:2");
        }));
        const std::string reply = "HTTP/1.0 204\r\n\r\n";
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QString::fromStdString(reply));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(!m_dlg->IsRequestRunning());
        QCOMPARE(client.Read(reply.size()), reply);
        QVERIFY(listen->isEnabled() && m_dlg->m_submitButton->isEnabled());
        QTest::mouseClick(listen, Qt::LeftButton);
        QVERIFY(!m_dlg->IsListening() && !m_dlg->IsServing());
    }

    void listeningOnABusyPortFails() {
        // Another socket is listening on the port already.
        const korvanel::test::LoopbackListener occupant;
        Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QString::number(occupant.Port()));
        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("绑定或监听错误!"));
        QCOMPARE(m_dlg->m_listenButton->text(), QStringLiteral("开始监听"));
        QVERIFY(!m_dlg->IsListening() && !m_dlg->IsServing());
        QVERIFY(m_dlg->m_pListener == nullptr);
        QVERIFY(!m_dlg->m_hListenThread);

        // Submit still makes client requests.
        korvanel::test::RefusingPort refusing;
        PointAt(*m_dlg, QString::number(refusing.Port()));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(m_dlg->IsRequestRunning());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        m_dlg->OnStop();
        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    void theTlsFieldKeepsItsTextUntilTheNextSubmit() {
        QLabel* field = m_dlg->m_pTlsField;
        QVERIFY(field != nullptr);
        QVERIFY(!field->isVisible());
        // As a request over TLS without a certificate check leaves it: in the warning colour,
        // black on amber whatever the desktop's scheme.
        m_dlg->m_pWindowOps->ShowTlsState(nullptr, korvanel::TlsState{"TLSv1.3", false, false});
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("TLSv1.3 未验证证书"));
        QVERIFY(field->autoFillBackground());
        QCOMPARE(field->palette().color(QPalette::WindowText), QColor(0, 0, 0));
        QCOMPARE(field->palette().color(QPalette::Window), QColor(0xFF, 0xD5, 0x4F));
        QCOMPARE(field->accessibleName(), QStringLiteral("TLS状态"));
        // The status text moves on; the field stays.
        m_dlg->m_pWindowOps->Report(nullptr,
                                    korvanel::RequestEnded{korvanel::RequestEnd::kDone, 5, {}});
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("接收数据完成!共接收字节数:5"));
        QVERIFY(field->isVisible());
        QCOMPARE(field->text(), QStringLiteral("TLSv1.3 未验证证书"));
        // A verified one takes the status bar's own colours.
        m_dlg->m_pWindowOps->ShowTlsState(nullptr, korvanel::TlsState{"TLSv1.3", true, false});
        QVERIFY(!field->autoFillBackground());
        QCOMPARE(field->palette().color(QPalette::WindowText),
                 m_dlg->m_pStatusBar->palette().color(QPalette::WindowText));

        // The next Submit, a plain request, empties it.
        LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
        PointAt(*m_dlg, QString::number(peer.Port()));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(!field->isVisible());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->IsRequestRunning(); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(!field->isVisible());
        QVERIFY(field->text().isEmpty());
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(SubmitTest)
#include "submit_test.moc"

// SPDX-License-Identifier: MIT
// The real dialog while a host name is looked up by a resolver that does not answer: the
// window stays free, Submit is disabled, Enter starts nothing more, Stop abandons the lookup
// at once, and its late answer changes nothing; and a name found late still makes the request.
// A port written in the host field is the one used and shown in the port field; a host field
// that names no host says why at once and connects nowhere.

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VodiRidareDlg.h"
#include "common/LookupGate.h"
#include "common/Loopback.h"
#include "common/LoopbackPeer.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;

namespace {

const QString kInitial = QStringLiteral("窗口初始化完毕!");

}  // namespace

class HostLookupTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void stopAbandonsALookupThatNeverAnswers() {
        auto gate = std::make_shared<korvanel::test::LookupGate>(std::nullopt);
        m_dlg->m_lookUpHost = korvanel::test::LookupGate::Of(gate);
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("hangs.example"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QStringLiteral("80"));

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        // Submit returned with the lookup still out: the window is free, Submit disabled.
        QVERIFY(uitest::ProcessEventsUntil([&] { return gate->Asked() == 1; }));
        QVERIFY(!m_dlg->m_submitButton->isEnabled());
        QVERIFY(m_dlg->IsRequestRunning());
        QCOMPARE(m_dlg->StatusText(), kInitial);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        // Enter (Submit's key) while the lookup runs starts nothing more.
        QTest::keyClick(Control<QLineEdit>(*m_dlg, IDC_HOST), Qt::Key_Return);
        QTest::qWait(100);
        QCOMPARE(gate->Asked(), 1);
        QVERIFY(m_dlg->m_hClientThread == run.lock());

        QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_STOP), Qt::LeftButton);
        // At once: no event has been processed since the click.
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(!m_dlg->m_hClientThread);
        const QString stopped = QStringLiteral("请求已停止,共接收字节数:0");
        QCOMPARE(m_dlg->StatusText(), stopped);

        gate->Open();
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(gate->Answered(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(m_dlg->StatusText(), stopped);  // the late answer reached nothing
        QVERIFY(m_dlg->m_submitButton->isEnabled());
    }

    void aNameThatIsFoundLaterStillMakesTheRequest() {
        LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
        auto gate = std::make_shared<korvanel::test::LookupGate>(
            korvanel::SocketAddress(korvanel::test::LoopbackAddress(0)));
        m_dlg->m_lookUpHost = korvanel::test::LookupGate::Of(gate);
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("peer.example"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(peer.Port()));

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QVERIFY(uitest::ProcessEventsUntil([&] { return gate->Asked() == 1; }));
        QVERIFY(!m_dlg->m_submitButton->isEnabled());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        gate->Open();

        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText() == QStringLiteral("接收数据完成!共接收字节数:19"); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QVERIFY(!m_dlg->IsRequestRunning());
    }

    // A port written in the host field is the one connected to, and the port field shows it
    // after Submit. %1 stands for the peer's port.
    void aPortInTheHostWinsAndIsShownInThePortField_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("address and port") << QStringLiteral("127.0.0.1:%1");
        QTest::newRow("http scheme, port and slash") << QStringLiteral("http://127.0.0.1:%1/");
        QTest::newRow("name and port") << QStringLiteral("peer.example:%1");
    }
    void aPortInTheHostWinsAndIsShownInThePortField() {
        QFETCH(QString, host);
        LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
        auto gate = std::make_shared<korvanel::test::LookupGate>(
            korvanel::SocketAddress(korvanel::test::LoopbackAddress(0)));
        gate->Open();
        m_dlg->m_lookUpHost = korvanel::test::LookupGate::Of(gate);
        const QString port = QString::number(peer.Port());
        Control<QLineEdit>(*m_dlg, IDC_HOST)
            ->setText(QString(host).replace(QStringLiteral("%1"), port));
        // A port where nothing listens: it must not be the one used.
        const korvanel::test::RefusingPort refusing;
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(refusing.Port()));

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_PORT)->text(), port);
        QCOMPARE(m_dlg->m_strPort, port);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText() == QStringLiteral("接收数据完成!共接收字节数:19"); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(peer.Accepted(), 1);
        QCOMPARE(gate->Asked(), host.contains(u"peer.example") ? 1 : 0);
    }

    // A host field that names no host ends at once with the reason: nothing is looked up or
    // connected, the port field is left as it was, and Submit stays enabled. %1 stands for the
    // port of a peer that counts the connections it gets.
    void aHostThatNamesNoHostSaysWhyAndConnectsNowhere_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("status");
        QTest::newRow("a path") << QStringLiteral("127.0.0.1:%1/index.html")
                                << QStringLiteral("主机名中不能带路径,路径请写在请求行中");
        QTest::newRow("a query") << QStringLiteral("http://127.0.0.1:%1/?a=1")
                                 << QStringLiteral(
                                        "主机名中不能带查询参数(?或#之后的部分),请写在请求行中");
        QTest::newRow("a user") << QStringLiteral("user@127.0.0.1:%1")
                                << QStringLiteral(
                                       "主机名中不能带用户名(@之前的部分),认证信息请写在请求头中");
        QTest::newRow("an unknown scheme")
            << QStringLiteral("ftp://127.0.0.1:%1")
            << QStringLiteral(
                   "主机名前的协议不受支持,可用 http://、https://、tls://、https+insecure:// 或 "
                   "tls+insecure://");
        QTest::newRow("port 0") << QStringLiteral("127.0.0.1:0")
                                << QStringLiteral("主机名中的端口号无效,应为1到65535之间的数字");
        QTest::newRow("a port past 65535")
            << QStringLiteral("127.0.0.1:65536")
            << QStringLiteral("主机名中的端口号无效,应为1到65535之间的数字");
        QTest::newRow("a port that is no number")
            << QStringLiteral("peer.example:http")
            << QStringLiteral("主机名中的端口号无效,应为1到65535之间的数字");
        QTest::newRow("nothing after the colon")
            << QStringLiteral("peer.example:")
            << QStringLiteral("主机名中的端口号无效,应为1到65535之间的数字");
        QTest::newRow("a name in brackets")
            << QStringLiteral("[peer.example]:%1")
            << QStringLiteral("方括号中只能写IPv6地址,如 [::1] 或 [::1]:8080");
        QTest::newRow("no name") << QStringLiteral("https://") << QStringLiteral("主机名为空");
    }
    void aHostThatNamesNoHostSaysWhyAndConnectsNowhere() {
        QFETCH(QString, host);
        QFETCH(QString, status);
        LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
        auto gate = std::make_shared<korvanel::test::LookupGate>(
            korvanel::SocketAddress(korvanel::test::LoopbackAddress(peer.Port())));
        gate->Open();
        m_dlg->m_lookUpHost = korvanel::test::LookupGate::Of(gate);
        Control<QLineEdit>(*m_dlg, IDC_HOST)
            ->setText(QString(host).replace(QStringLiteral("%1"), QString::number(peer.Port())));
        const QString port = QString::number(peer.Port());
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(port);

        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        // At once: no event has been processed since the click.
        QCOMPARE(m_dlg->StatusText(), status);
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(!m_dlg->m_hClientThread);
        QVERIFY(m_dlg->m_pClientEndpoint == nullptr);
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QCOMPARE(Control<QLineEdit>(*m_dlg, IDC_PORT)->text(), port);
        // Longer than a loopback connect takes: no connection came, no name was asked for.
        QTest::qWait(300);
        QCOMPARE(peer.Accepted(), 0);
        QCOMPARE(gate->Asked(), 0);
        QCOMPARE(m_dlg->StatusText(), status);
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(HostLookupTest)
#include "host_lookup_test.moc"

// SPDX-License-Identifier: MIT
// The real dialog while a host name is looked up by a resolver that does not answer: the
// window stays free, Submit is disabled, Enter starts nothing more, Stop abandons the lookup
// at once, and its late answer changes nothing; and a name found late still makes the request.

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
        QVERIFY(uitest::WaitUntil([&] { return gate->Asked() == 1; }));
        QVERIFY(!m_dlg->m_submitButton->isEnabled());
        QVERIFY(m_dlg->m_bRequestRunning);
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
        QVERIFY(!m_dlg->m_bRequestRunning);
        QVERIFY(!m_dlg->m_hClientThread);
        QCOMPARE(m_dlg->StatusText(), kInitial);

        gate->Open();
        QVERIFY(uitest::WaitForWorkerGone(run));
        QCOMPARE(gate->Answered(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(m_dlg->StatusText(), kInitial);  // the late answer reached nothing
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
        QVERIFY(uitest::WaitUntil([&] { return gate->Asked() == 1; }));
        QVERIFY(!m_dlg->m_submitButton->isEnabled());
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        gate->Open();

        QVERIFY(uitest::WaitUntil(
            [&] { return m_dlg->StatusText() == QStringLiteral("接收数据完成!共接收字节数:19"); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QVERIFY(!m_dlg->m_bRequestRunning);
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(HostLookupTest)
#include "host_lookup_test.moc"

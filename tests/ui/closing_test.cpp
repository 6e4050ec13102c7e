// SPDX-License-Identifier: MIT
// Closing the window while workers run: during a client request whose peer keeps sending,
// while connecting, and while listening with a peer that keeps sending. The workers are cut
// off from the window at once, nothing waits for them, and nothing touches a widget that is
// gone (the suite also runs under the address and thread sanitizers). A table closes the
// window in every phase of both modes and checks that no descriptor is left open.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "common/LookupGate.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;
using uitest::ListeningPort;

namespace {

using namespace std::chrono_literals;

enum class CloseBy { kEscape, kDestroy };

// The phases in which the table closes the window.
enum class Phase {
    kClientIdle,            // nothing started yet
    kLookingUp,             // Escape pressed while the window thread looks the host up
    kConnectingUnanswered,  // the peer's port drops the connection attempts
    kSendingUnread,         // a request larger than the buffers to a peer that reads nothing
    kReceivingStream,       // the peer keeps sending
    kWaitingInSilence,      // the reply has come, the worker waits out the silence
    kJustAfterDone,         // the request has ended
    kListeningNoPeer,       // listening, nobody connected
    kPeerSending,           // listening, a peer connected and sending
    kReplyingUnread,        // Escape pressed while the window thread replies to a peer that
                            // reads nothing
    kAfterStop,             // listening stopped, the last peer connection still open
};

// The longest a close may take: the reply to the peer holds the window thread for its limit of
// two seconds first; the rest is room for a loaded machine.
constexpr auto kCloseLimit = 10s;
// A request text larger than what the loopback socket buffers of both ends can hold.
constexpr int kBufferFillingLines = 100000;
constexpr int kBufferFillingLineChars = 80;
const QString kListeningCaption = QStringLiteral("停止监听");
const QString kNewConnection = QStringLiteral("新连接到达!");
const QString kReplyFailed = QStringLiteral("给客户端发送数据失败- -#");

// A request text of kBufferFillingLines lines of ASCII letters.
QString BufferFillingText() {
    const QString line = QString(kBufferFillingLineChars, u'r') + QStringLiteral("\r\n");
    return line.repeated(kBufferFillingLines);
}

// Presses Escape in the request text through the event queue: it takes effect once the window
// thread takes its next event, after anything queued before it.
void QueueEscape(CVodiRidareDlg& dlg) {
    QCoreApplication::postEvent(Control<QPlainTextEdit>(dlg, IDC_REQUEST),
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
}

// Clicks Submit through the event queue.
void QueueSubmit(CVodiRidareDlg& dlg) {
    QMetaObject::invokeMethod(dlg.m_submitButton, &QAbstractButton::click, Qt::QueuedConnection);
}

// A client that connects to 127.0.0.1:port and sends until stopped, the connection fails or
// its time is up.
class SendingClient {
public:
    explicit SendingClient(std::uint16_t port) {
        m_thread = std::thread([this, port] { Run(port); });
    }
    ~SendingClient() {
        m_stop = true;
        m_thread.join();
    }
    SendingClient(const SendingClient&) = delete;
    SendingClient& operator=(const SendingClient&) = delete;

private:
    void Run(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char chunk[700] = {'k'};
            while (!m_stop && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 50) == 1 && send(fd, chunk, sizeof chunk, MSG_NOSIGNAL) <= 0) {
                    break;
                }
            }
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Ends the dialog the way the row says; afterwards the dialog object is gone.
void Close(std::unique_ptr<CVodiRidareDlg>& dlg, CloseBy how) {
    if (how == CloseBy::kEscape) {
        QTest::keyClick(Control<QPlainTextEdit>(*dlg, IDC_REQUEST), Qt::Key_Escape);
        QVERIFY(!dlg->isVisible());
    }
    dlg.reset();
}

}  // namespace

Q_DECLARE_METATYPE(CloseBy)
Q_DECLARE_METATYPE(Phase)

class ClosingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The first dialog and the first lookup load what Qt and the C library keep for the
        // rest of the run (fonts, name-service modules): not the dialog's descriptors.
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("localhost"));
        korvanel::test::RefusingPort refusing;
        Control<QLineEdit>(*dlg, IDC_PORT)->setText(QString::number(refusing.Port()));
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        dlg.reset();
        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    void closingDuringARequestWhilePeerSends_data() {
        QTest::addColumn<CloseBy>("how");
        QTest::newRow("Escape, then the dialog goes") << CloseBy::kEscape;
        QTest::newRow("the dialog goes at once") << CloseBy::kDestroy;
    }
    void closingDuringARequestWhilePeerSends() {
        QFETCH(CloseBy, how);
        LoopbackPeer peer(uitest::RequestPeer(std::string(1500, 'z'), PeerEnd::kRepeat));
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*dlg, IDC_PORT)->setText(QString::number(peer.Port()));
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        QVERIFY(!run.expired());
        // Rows are arriving in the view.
        QVERIFY(uitest::ProcessEventsUntil([&] { return dlg->m_responseView->LineCount() > 200; }));

        Close(dlg, how);

        // The worker ends by itself, without anyone waiting for it on the window thread.
        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    void closingWhileConnecting() {
        korvanel::test::RefusingPort refusing;
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*dlg, IDC_PORT)->setText(QString::number(refusing.Port()));
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil([&] { return !dlg->m_submitButton->isEnabled(); }));
        const auto closedAt = std::chrono::steady_clock::now();

        Close(dlg, CloseBy::kEscape);

        // Cut off at once: the worker does not sit out the two-second connect limit.
        QVERIFY(uitest::WaitForWorkerGone(run));
        QVERIFY(std::chrono::steady_clock::now() - closedAt < std::chrono::milliseconds(1800));
    }

    void closingWhileListeningAndAPeerSends_data() {
        QTest::addColumn<CloseBy>("how");
        QTest::newRow("Escape, then the dialog goes") << CloseBy::kEscape;
        QTest::newRow("the dialog goes at once") << CloseBy::kDestroy;
    }
    void closingWhileListeningAndAPeerSends() {
        QFETCH(CloseBy, how);
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        QTest::mouseClick(dlg->m_listenButton, Qt::LeftButton);
        QVERIFY(dlg->IsListening());
        const std::weak_ptr<void> run = dlg->m_hListenThread;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(
            getsockname(dlg->m_pListener->hSocket, reinterpret_cast<sockaddr*>(&bound), &length),
            0);
        SendingClient client(ntohs(bound.sin_port));
        QVERIFY(uitest::ProcessEventsUntil([&] { return dlg->m_responseView->LineCount() > 200; }));

        Close(dlg, how);

        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    void closingInEveryPhase_data();
    void closingInEveryPhase();
};

void ClosingTest::closingInEveryPhase_data() {
    QTest::addColumn<Phase>("phase");
    QTest::newRow("client: idle") << Phase::kClientIdle;
    QTest::newRow("client: looking up") << Phase::kLookingUp;
    QTest::newRow("client: connecting, unanswered") << Phase::kConnectingUnanswered;
    QTest::newRow("client: sending, peer not reading") << Phase::kSendingUnread;
    QTest::newRow("client: receiving, peer streaming") << Phase::kReceivingStream;
    QTest::newRow("client: waiting in the silence") << Phase::kWaitingInSilence;
    QTest::newRow("client: just after done") << Phase::kJustAfterDone;
    QTest::newRow("server: listening, no peer") << Phase::kListeningNoPeer;
    QTest::newRow("server: peer connected and sending") << Phase::kPeerSending;
    QTest::newRow("server: replying to a peer not reading") << Phase::kReplyingUnread;
    QTest::newRow("server: after stop") << Phase::kAfterStop;
}

void ClosingTest::closingInEveryPhase() {
    QFETCH(Phase, phase);
    const int descriptorsBefore = korvanel::test::CountOpenFds();
    QVERIFY(descriptorsBefore > 0);
    {
        std::optional<LoopbackPeer> peer;
        std::optional<korvanel::test::UnansweredPort> unanswered;
        std::optional<SendingClient> sendingClient;
        std::optional<uitest::LoopbackClient> silentClient;
        auto dlg = uitest::ShowNewDialog();
        auto* host = Control<QLineEdit>(*dlg, IDC_HOST);
        auto* port = Control<QLineEdit>(*dlg, IDC_PORT);
        auto* request = Control<QPlainTextEdit>(*dlg, IDC_REQUEST);
        host->setText(QStringLiteral("127.0.0.1"));
        std::weak_ptr<void> clientRun;
        std::weak_ptr<void> listenRun;
        bool escapeQueued = false;
        const auto lookup = std::make_shared<korvanel::test::LookupGate>();
        const auto submit = [&] {
            QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
            clientRun = dlg->m_hClientThread;
            QVERIFY(!clientRun.expired());
        };
        const auto clientTo = [&](PeerEnd end, const char* reply) {
            peer.emplace(uitest::RequestPeer(reply, end));
            port->setText(QString::number(peer->Port()));
            submit();
        };
        const auto listen = [&] {
            Control<QLineEdit>(*dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
            QTest::mouseClick(dlg->m_listenButton, Qt::LeftButton);
            QCOMPARE(dlg->m_listenButton->text(), kListeningCaption);
            listenRun = dlg->m_hListenThread;
            QVERIFY(ListeningPort(*dlg) != 0);
        };

        switch (phase) {
            case Phase::kClientIdle:
                break;
            case Phase::kLookingUp:
                // A resolver that does not answer: the lookup runs on a thread of its own, and
                // closing the window does not wait for it.
                dlg->m_lookUpHost = korvanel::test::LookupGate::Of(lookup);
                host->setText(QStringLiteral("hangs.example"));
                port->setText(QStringLiteral("80"));
                submit();
                QVERIFY(uitest::ProcessEventsUntil([&] { return lookup->Asked() == 1; }));
                QVERIFY(!dlg->m_submitButton->isEnabled());
                break;
            case Phase::kConnectingUnanswered:
                unanswered.emplace();
                QVERIFY(unanswered->Ready());
                port->setText(QString::number(unanswered->Port()));
                submit();
                QVERIFY(
                    uitest::ProcessEventsUntil([&] { return !dlg->m_submitButton->isEnabled(); }));
                break;
            case Phase::kSendingUnread:
                request->setPlainText(BufferFillingText());
                clientTo(PeerEnd::kReadNothing, "");
                QVERIFY(uitest::ProcessEventsUntil([&] { return peer->Unread() > 0; }));
                QVERIFY(dlg->IsRequestRunning());
                break;
            case Phase::kReceivingStream:
                clientTo(PeerEnd::kRepeat, "streamed reply ");
                QVERIFY(uitest::ProcessEventsUntil(
                    [&] { return dlg->m_responseView->LineCount() > 20; }));
                break;
            case Phase::kWaitingInSilence:
                clientTo(PeerEnd::kStaySilent, "hello");
                QVERIFY(uitest::ProcessEventsUntil(
                    [&] { return dlg->StatusText() == QStringLiteral("当前接收字节数:5"); }));
                QVERIFY(dlg->IsRequestRunning());
                break;
            case Phase::kJustAfterDone:
                clientTo(PeerEnd::kClose, "hello");
                QVERIFY(uitest::ProcessEventsUntil([&] {
                    return dlg->StatusText() == QStringLiteral("接收数据完成!共接收字节数:5") &&
                           !dlg->IsRequestRunning();
                }));
                break;
            case Phase::kListeningNoPeer:
                listen();
                break;
            case Phase::kPeerSending:
                listen();
                sendingClient.emplace(ListeningPort(*dlg));
                QVERIFY(uitest::ProcessEventsUntil(
                    [&] { return dlg->m_responseView->LineCount() > 20; }));
                break;
            case Phase::kReplyingUnread:
                listen();
                silentClient.emplace(ListeningPort(*dlg));
                QVERIFY(silentClient->IsConnected());
                QVERIFY(uitest::ProcessEventsUntil(
                    [&] { return dlg->StatusText() == kNewConnection; }));
                request->setPlainText(BufferFillingText());
                QueueSubmit(*dlg);
                QueueEscape(*dlg);
                escapeQueued = true;
                break;
            case Phase::kAfterStop:
                listen();
                silentClient.emplace(ListeningPort(*dlg));
                QVERIFY(silentClient->IsConnected());
                QVERIFY(uitest::ProcessEventsUntil(
                    [&] { return dlg->StatusText() == kNewConnection; }));
                QTest::mouseClick(dlg->m_listenButton, Qt::LeftButton);
                QVERIFY(!dlg->IsListening());
                break;
        }

        const auto closedAt = std::chrono::steady_clock::now();
        if (!escapeQueued) {
            QueueEscape(*dlg);
        }
        QVERIFY(uitest::ProcessEventsUntil([&] { return !dlg->isVisible(); }, kCloseLimit));
        QVERIFY(std::chrono::steady_clock::now() - closedAt <= kCloseLimit);
        if (phase == Phase::kReplyingUnread) {
            // The reply did run, and gave up at its limit, before the window closed.
            QCOMPARE(dlg->StatusText(), kReplyFailed);
        }
        dlg.reset();
        // The lookup answers only now, with the window gone; its answer reaches nothing.
        lookup->Open();

        QVERIFY(uitest::WaitForWorkerGone(clientRun));
        QVERIFY(uitest::WaitForWorkerGone(listenRun));
    }
    // The dialog, its workers and the test's own peers are gone: every descriptor is closed.
    QCOMPARE(uitest::WaitForDescriptorCount(descriptorsBefore), descriptorsBefore);
}

QTEST_MAIN(ClosingTest)
#include "closing_test.moc"

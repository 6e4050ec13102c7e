// Closing the window while workers run: during a client request whose peer keeps sending,
// while connecting, and while listening with a peer that keeps sending. The workers are cut
// off from the window at once, nothing waits for them, and nothing touches a widget that is
// gone (the suite also runs under the address and thread sanitizers).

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
#include <thread>

#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;
using uitest::LoopbackPeer;

namespace {

enum class CloseBy { kEscape, kDestroy };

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

class ClosingTest : public QObject {
    Q_OBJECT

private slots:
    void closingDuringARequestWhilePeerSends_data() {
        QTest::addColumn<CloseBy>("how");
        QTest::newRow("Escape, then the dialog goes") << CloseBy::kEscape;
        QTest::newRow("the dialog goes at once") << CloseBy::kDestroy;
    }
    void closingDuringARequestWhilePeerSends() {
        QFETCH(CloseBy, how);
        LoopbackPeer peer(std::string(1500, 'z'), LoopbackPeer::Mode::kStream);
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*dlg, IDC_PORT)->setText(peer.PortText());
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        QVERIFY(!run.expired());
        // Rows are arriving in the view.
        QVERIFY(uitest::WaitUntil([&] { return dlg->m_responseView->blockCount() > 200; }));

        Close(dlg, how);

        // The worker ends by itself, without anyone waiting for it on the window thread.
        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    void closingWhileConnecting() {
        uitest::RefusingPort refusing;
        auto dlg = uitest::ShowNewDialog();
        Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*dlg, IDC_PORT)->setText(refusing.PortText());
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        QVERIFY(uitest::WaitUntil([&] { return !dlg->m_submitButton->isEnabled(); }));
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
        QVERIFY(dlg->m_bListening);
        const std::weak_ptr<void> run = dlg->m_hListenThread;
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        QCOMPARE(
            getsockname(dlg->m_pListener->hSocket, reinterpret_cast<sockaddr*>(&bound), &length),
            0);
        SendingClient client(ntohs(bound.sin_port));
        QVERIFY(uitest::WaitUntil([&] { return dlg->m_responseView->blockCount() > 200; }));

        Close(dlg, how);

        QVERIFY(uitest::WaitForWorkerGone(run));
    }
};

QTEST_MAIN(ClosingTest)
#include "closing_test.moc"

#include "UiTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "VodiRidareDlg.h"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

// How long a peer lives at most, and how often it looks at its stop flag.
constexpr auto kPeerLifetime = 60s;
constexpr int kPeerPollMs = 50;
// How often a wait looks at its condition.
constexpr int kWaitStepMs = 10;

// Every test runs offscreen and keeps its capture file out of the home directory, also when
// started by hand rather than by CTest.
struct TestEnvironment {
    TestEnvironment() {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        if (qEnvironmentVariableIsEmpty("KORVANEL_CAPTURE_FILE")) {
            qputenv("KORVANEL_CAPTURE_FILE",
                    "/tmp/korvanel-ui-test-" + QByteArray::number(getpid()) + ".html");
        }
    }
};
const TestEnvironment g_environment;

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return condition();
        }
        QTest::qWait(kWaitStepMs);
    }
    return true;
}

QString TextWithCrLf(const QPlainTextEdit& edit) {
    QString text = edit.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text;
}

std::unique_ptr<CVodiRidareDlg> ShowNewDialog() {
    auto dlg = std::make_unique<CVodiRidareDlg>();
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get())) {
        throw std::runtime_error("the dialog did not become active");
    }
    return dlg;
}

bool WithModalBox(const std::function<void()>& action,
                  const std::function<void(QWidget&)>& inspect) {
    QWidget* const before = QApplication::activeModalWidget();
    const auto deadline = Clock::now() + kWaitLimit;
    bool seen = false;
    QTimer timer;
    timer.setInterval(kWaitStepMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool shown = modal != nullptr && modal != before && modal->isVisible();
        if (!shown && Clock::now() < deadline) {
            return;
        }
        timer.stop();
        if (modal == nullptr || modal == before) {
            return;
        }
        if (shown) {
            seen = true;
            inspect(*modal);
        }
        if (auto* box = qobject_cast<QDialog*>(modal)) {
            box->accept();
        } else {
            modal->close();
        }
    });
    timer.start();
    action();
    timer.stop();
    return seen;
}

bool WaitForWorkerGone(const std::weak_ptr<void>& run) {
    return WaitUntil([&] { return run.expired(); });
}

int WaitForDescriptorCount(int count) {
    int seen = korvanel::test::CountOpenFds();
    WaitUntil([&] {
        seen = korvanel::test::CountOpenFds();
        return seen <= count;
    });
    return seen;
}

LoopbackPeer::LoopbackPeer(std::string reply, Mode mode) : m_reply(std::move(reply)), m_mode(mode) {
    m_thread = std::thread([this] { Serve(); });
}

LoopbackPeer::~LoopbackPeer() {
    Stop();
}

std::string LoopbackPeer::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

void LoopbackPeer::Stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void LoopbackPeer::Serve() {
    const auto deadline = Clock::now() + kPeerLifetime;
    const auto goOn = [&] { return !m_stop.load() && Clock::now() < deadline; };

    int fd = -1;
    while (fd < 0 && goOn()) {
        pollfd p{m_listener.Fd(), POLLIN, 0};
        if (poll(&p, 1, kPeerPollMs) == 1) {
            fd = accept4(m_listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    if (fd < 0) {
        return;
    }
    m_accepted = true;

    if (m_mode == Mode::kHoldUnread) {
        // Looks at the connection only to learn whether the client has gone.
        while (goOn()) {
            int waiting = 0;
            if (ioctl(fd, FIONREAD, &waiting) == 0) {
                m_unread = static_cast<std::size_t>(waiting);
            }
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, kPeerPollMs) == 1) {
                break;
            }
        }
        close(fd);
        return;
    }

    // Reads what is waiting; false once the client has closed or failed.
    const auto readSome = [&] {
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    };
    const auto headComplete = [&] {
        std::lock_guard lock(m_mutex);
        return m_received.find("\r\n\r\n") != std::string::npos;
    };

    bool open = true;
    while (open && !headComplete() && goOn()) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPeerPollMs) == 1) {
            open = readSome();
        }
    }
    const auto sendAll = [&](const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size() && goOn()) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kPeerPollMs) != 1) {
                continue;
            }
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return sent == bytes.size();
    };
    if (open && goOn()) {
        open = sendAll(m_reply);
        switch (m_mode) {
            case Mode::kReplyAndClose:
                break;
            case Mode::kReplyAndHold:
                while (open && goOn()) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, kPeerPollMs) == 1) {
                        open = readSome();
                    }
                }
                break;
            case Mode::kStream:
                while (open && goOn()) {
                    open = sendAll(m_reply);
                }
                break;
            case Mode::kHoldUnread:
                break;
        }
    }
    close(fd);
}

LoopbackClient::LoopbackClient(std::uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = korvanel::test::LoopbackAddress(port);
    if (m_fd >= 0 &&
        connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

LoopbackClient::~LoopbackClient() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool LoopbackClient::Send(const char* text) const {
    const auto length = static_cast<ssize_t>(std::strlen(text));
    return send(m_fd, text, static_cast<std::size_t>(length), MSG_NOSIGNAL) == length;
}

std::string LoopbackClient::Read(std::size_t expected) const {
    std::string received;
    const auto deadline = Clock::now() + kWaitLimit;
    while (received.size() < expected && Clock::now() < deadline) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, kPeerPollMs) != 1) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

bool LoopbackClient::IsClosedByPeer() const {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) {
        return false;
    }
    char buffer[256];
    return recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

std::uint16_t ListeningPort(const CVodiRidareDlg& dlg) {
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (dlg.m_pListener == nullptr ||
        getsockname(dlg.m_pListener->hSocket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return 0;
    }
    return ntohs(bound.sin_port);
}

}  // namespace uitest

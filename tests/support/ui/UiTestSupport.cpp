// SPDX-License-Identifier: MIT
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
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "SettingsFile.h"
#include "VodiRidareDlg.h"

namespace uitest {

namespace {

using Clock = std::chrono::steady_clock;

// How long a peer waits at most for each step of its connection.
constexpr std::chrono::milliseconds kPeerLifetime = 60s;
// How often a client's read looks at its connection.
constexpr int kPeerPollMs = 50;
// How often a wait looks at its condition.
constexpr int kWaitStepMs = 10;

// Every test runs offscreen and keeps its capture file out of the home directory, also when
// started by hand rather than by CTest: then in a private folder of its own (a capture's folder
// must be the user's own and writable by no one else), removed when the test ends.
struct TestEnvironment {
    TestEnvironment() {
        // A value that is already set wins, and an empty one counts as unset.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        if (qEnvironmentVariableIsEmpty("KORVANEL_CAPTURE_FILE")) {
            // mkdtemp replaces the six X characters in this buffer with the name it chose, so the
            // array holds the real path afterwards.
            QByteArray folder = "/tmp/korvanel-ui-test-XXXXXX";
            if (mkdtemp(folder.data()) == nullptr) {
                throw std::runtime_error("mkdtemp failed");
            }
            // Set only when the folder was made here; the destructor takes an empty m_folder to
            // mean that the capture file belongs to someone else.
            m_folder = folder;
            qputenv("KORVANEL_CAPTURE_FILE", m_folder + "/capture.html");
        }
        // The settings the dialogs keep go to a private folder of this run, never to the
        // user's: a test never reads what a person or another test left.
        QByteArray config = "/tmp/korvanel-ui-config-XXXXXX";
        if (mkdtemp(config.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_configFolder = config;
        qputenv("XDG_CONFIG_HOME", m_configFolder);
    }
    ~TestEnvironment() {
        if (!m_folder.isEmpty()) {
            // The file has to go first, because rmdir removes only an empty folder. If the test
            // made no capture, unlink fails without effect.
            unlink((m_folder + "/capture.html").constData());
            rmdir(m_folder.constData());
        }
        // With an error code remove_all reports a failure there instead of throwing, which would
        // end the process from a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_configFolder.constData(), ignored);
    }
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    QByteArray m_folder;  // the folder made here, or empty
    QByteArray m_configFolder;
};
// A global object, so the variables are set before main runs and a QApplication made there already
// sees them. The folders are removed after main returns.
const TestEnvironment g_environment;

}  // namespace

// The condition is tested before any waiting, so one that already holds returns without processing
// events. It is called again after every step and once more at the deadline, so it must stand
// repeated calls. A limit of zero tests it twice and never waits.
bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return condition();
        }
        QTest::qWait(kWaitStepMs);
    }
    return true;
}

// White pixels are not counted. Blue means a blue part above 200 with red and green less than 40
// apart: (0,0,255) and (128,128,255) count as blue, and so does a very light grey, while black and
// (255,0,255) go to the other count.
InkCount CountInk(const QImage& image) {
    InkCount ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == Qt::white) {
                continue;
            }
            (c.blue() > 200 && qAbs(c.red() - c.green()) < 40 ? ink.blue : ink.other)++;
        }
    }
    return ink;
}

// The raw text separates paragraphs with U+2029 and keeps non-breaking spaces, which toPlainText
// would turn into ordinary ones. Only the paragraph separators are replaced, so two paragraphs "a"
// and "b" give "a", CR, LF, "b".
QString TextWithCrLf(const QPlainTextEdit& edit) {
    QString text = edit.document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return text;
}

// The settings file is removed before the dialog is constructed, so nothing saved by an earlier
// dialog can reach the new one.
std::unique_ptr<CVodiRidareDlg> ShowNewDialog() {
    ForgetSettings();
    return ShowDialogKeepingSettings();
}

// A file that does not exist is fine: the result of unlink is ignored.
void ForgetSettings() {
    unlink((korvanel::SettingsFolderPath() + "/" + korvanel::kSettingsFileName).c_str());
}

// Throws when the window does not become active in time, and the dialog is then destroyed on the
// way out.
std::unique_ptr<CVodiRidareDlg> ShowDialogKeepingSettings() {
    auto dlg = std::make_unique<CVodiRidareDlg>();
    dlg->show();
    dlg->activateWindow();
    if (!QTest::qWaitForWindowActive(dlg.get())) {
        throw std::runtime_error("the dialog did not become active");
    }
    return dlg;
}

// Meant for an `action` that blocks in the event loop of a modal box: the timer fires inside that
// loop, inspects the box and closes it, which lets `action` return. One box is handled per call; a
// second one opened by the same action is not closed here. The result is false when no new box
// became visible.
bool WithModalBox(const std::function<void()>& action,
                  const std::function<void(QWidget&)>& inspect) {
    // Remembers a modal window that was open beforehand, so that it is neither inspected nor
    // closed as if `action` had opened it.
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
        // Stopped before `inspect` runs, because an inspection that processes events would
        // otherwise let the timer enter this handler again.
        timer.stop();
        if (modal == nullptr || modal == before) {
            return;
        }
        // At the deadline a new modal window may exist without being visible. It is still closed
        // below so that `action` can return, but it is not inspected and does not count as seen.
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
    // Needed when `action` returned without opening a box, as the timer is then still running.
    timer.stop();
    return seen;
}

// The weak pointer expires when the last shared owner lets go, so this waits for the run's end
// without keeping it alive.
bool WaitForWorkerGone(const std::weak_ptr<void>& run) {
    return ProcessEventsUntil([&] { return run.expired(); });
}

// Returns the last count taken, not a verdict: at the limit it is still above `count`, and the
// caller can show the number in its failure message.
int WaitForDescriptorCount(int count) {
    int seen = korvanel::test::CountOpenFds();
    ProcessEventsUntil([&] {
        seen = korvanel::test::CountOpenFds();
        return seen <= count;
    });
    return seen;
}

korvanel::test::PeerScript RequestPeer(std::string reply, korvanel::test::PeerEnd end) {
    korvanel::test::PeerScript script;
    script.reply = std::move(reply);
    // The other endings reply after the blank line that closes an HTTP request head; for
    // kReadNothing replyAfter keeps its default.
    if (end != korvanel::test::PeerEnd::kReadNothing) {
        script.replyAfter = "\r\n\r\n";
    }
    script.end = end;
    script.limit = kPeerLifetime;
    return script;
}

LoopbackClient::LoopbackClient(std::uint16_t port)
    : m_fd(korvanel::test::ConnectToLoopback(port)) {}

LoopbackClient::~LoopbackClient() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// True only when one send call took the whole text. A connection closed by the other side gives
// false, since MSG_NOSIGNAL keeps SIGPIPE from ending the test.
bool LoopbackClient::Send(const char* text) const {
    const auto length = static_cast<ssize_t>(std::strlen(text));
    return send(m_fd, text, static_cast<std::size_t>(length), MSG_NOSIGNAL) == length;
}

// Returns early with less when the peer closes or the time is up. It can also return more than
// `expected`, because each read takes up to 4096 bytes of whatever has arrived.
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

// Does not wait. Bytes still unread are taken and dropped, up to 256 a call, and give false: with
// 300 bytes pending before the close, the first two calls return false and the third true. Read
// what matters first.
bool LoopbackClient::IsClosedByPeer() const {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) {
        return false;
    }
    char buffer[256];
    return recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
}

// Asks the system for the port the listening socket is bound to and converts it from network byte
// order. 0 means that there is no listener or that the query failed.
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

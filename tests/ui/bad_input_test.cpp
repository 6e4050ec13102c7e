// SPDX-License-Identifier: MIT
// Bad input in the dialog's fields: port and wait-time texts with signs, garbage, white space
// and thousands of digits give the number that the reading rule gives (a leading signed decimal
// held to the 32-bit range; ports keep its low 16 bits), a host of 10,000 characters fails its
// lookup without starting anything, and a request of 10 MB goes to the peer whole while the
// window keeps taking events.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "QtText.h"
#include "ResponseView.h"
#include "StatusWording.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;
using uitest::ListeningPort;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The locale whose character set the wire bytes of this test are computed in.
constexpr char kUtf8Locale[] = "C.UTF-8";

const QString kLookupFailed = QStringLiteral("域名解析失败");
const QString kLookupSucceeded = QStringLiteral("域名解析成功~");
const QString kListenFailed = QStringLiteral("绑定或监听错误!");
const QString kNewConnection = QStringLiteral("新连接到达!");
const QString kStartListeningCaption = QStringLiteral("开始监听");
// The wait time that a new window offers.
constexpr int kDefaultWaitSeconds = 10;

// Marks an expected port that is the test peer's own (or a free port the test picked).
constexpr int kThePeersPort = -1;
// Marks an expected listen port of 0: the system picks a free one.
constexpr int kSystemsChoice = 0;

// How many digits "thousands of digits" are.
constexpr int kManyDigits = 5000;
// The largest and smallest 32-bit values, where the reading rule holds a number.
constexpr qint64 kInt32Max = 2147483647;
constexpr qint64 kInt32Min = -2147483648LL;
// Port numbers that wrap around to the same port.
constexpr std::int64_t kPortSpan = 65536;
constexpr std::int64_t kManyWraps = 30000;

// The request of 10 MB: lines of Chinese and ASCII, at least this many bytes in UTF-8.
constexpr std::size_t kLargeRequestBytes = std::size_t{10} * 1024 * 1024;
// How often the window thread's timer fires while the large request is sent, and how many
// times the peer waits for it to fire before it reads on (at most kPeerPauseLimit).
constexpr int kTimerIntervalMs = 5;
constexpr int kTicksWanted = 3;
constexpr auto kPeerPauseLimit = 300ms;
constexpr char kShortReply[] = "OK";

// A text with the placeholders of a port row filled in for `port`: {P}, {P+span} (one wrap
// up), {P-span} (negative, one wrap down) and {P+wraps} (many wraps up).
QString ExpandPort(QString text, std::uint16_t port) {
    const std::int64_t p = port;
    return text.replace(QStringLiteral("{P}"), QString::number(p))
        .replace(QStringLiteral("{P+span}"), QString::number(p + kPortSpan))
        .replace(QStringLiteral("{P-span}"), QString::number(p - kPortSpan))
        .replace(QStringLiteral("{P+wraps}"), QString::number(p + kManyWraps * kPortSpan));
}

QString Digits(int count, char16_t digit) {
    return QString(count, QChar(digit));
}

// The listening status text for a port and a wait time.
QString ListeningText(std::int64_t port, std::int64_t waitSeconds) {
    return QStringLiteral("监听%1端口成功,并分配给每个连接用户%2s的接收超时时间^_^")
        .arg(port)
        .arg(waitSeconds);
}

QString DoneText(std::size_t n) {
    return QStringLiteral("接收数据完成!共接收字节数:%1").arg(n);
}

// A new TCP socket; -1 on failure.
int LoopbackSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// A port that nothing listens on right now, on any local address.
std::uint16_t FreePort() {
    const int fd = LoopbackSocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

// A socket that listens on 127.0.0.1:port for as long as it lives (when it could).
class PortOccupant {
public:
    explicit PortOccupant(std::uint16_t port) {
        m_fd = LoopbackSocket();
        const sockaddr_in address = korvanel::test::LoopbackAddress(port);
        m_bListening =
            m_fd >= 0 &&
            bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_fd, 1) == 0;
    }
    ~PortOccupant() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    PortOccupant(const PortOccupant&) = delete;
    PortOccupant& operator=(const PortOccupant&) = delete;

    bool IsListening() const { return m_bListening; }

private:
    int m_fd = -1;
    bool m_bListening = false;
};

// Counts the firings of a timer on the window thread, and lets another thread wait for them.
class TickCounter {
public:
    void Tick() {
        {
            std::lock_guard lock(m_mutex);
            ++m_ticks;
        }
        m_changed.notify_all();
    }
    int Ticks() const {
        std::lock_guard lock(m_mutex);
        return m_ticks;
    }
    // Waits until the count reaches `ticks` or `limit` has passed; returns the count.
    int WaitFor(int ticks, std::chrono::milliseconds limit) const {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_ticks >= ticks; });
        return m_ticks;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    int m_ticks = 0;
};

// A peer on 127.0.0.1 that takes one connection and reads `expected` bytes. Once the first bytes
// are in, it holds off reading (so that the sender waits in the middle of its send) until the
// window thread's timer has fired kTicksWanted more times, or kPeerPauseLimit has passed; then it
// reads the rest, answers kShortReply and closes.
class DrainingPeer {
public:
    DrainingPeer(std::size_t expected, const TickCounter& ticks)
        : m_expected(expected), m_ticks(ticks) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~DrainingPeer() { Join(); }
    DrainingPeer(const DrainingPeer&) = delete;
    DrainingPeer& operator=(const DrainingPeer&) = delete;

    std::uint16_t Port() const { return m_listener.Port(); }
    // Waits for the peer's end; then what it received, and how often the window thread's timer
    // fired while the peer held off reading.
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    const std::string& Received() const { return m_received; }
    int TicksWhileHeld() const { return m_ticksWhileHeld; }

private:
    void Serve() {
        const auto deadline = Clock::now() + uitest::kWaitLimit;
        const int fd = m_listener.Accept(uitest::kWaitLimit);
        if (fd < 0) {
            return;
        }
        m_received.reserve(m_expected);
        bool held = false;
        while (m_received.size() < m_expected && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kPollMs) != 1) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            m_received.append(buffer, static_cast<std::size_t>(n));
            if (!held) {
                held = true;
                const int first = m_ticks.Ticks();
                m_ticksWhileHeld = m_ticks.WaitFor(first + kTicksWanted, kPeerPauseLimit) - first;
            }
        }
        send(fd, kShortReply, sizeof kShortReply - 1, MSG_NOSIGNAL);
        close(fd);
    }

    static constexpr int kPollMs = 50;
    std::size_t m_expected;
    const TickCounter& m_ticks;
    korvanel::test::LoopbackListener m_listener{1};
    std::string m_received;
    int m_ticksWhileHeld = 0;
    std::thread m_thread;
};

// The text of the capture file, or nullopt when there is none.
std::optional<QByteArray> CaptureBytes() {
    QFile file(qEnvironmentVariable("KORVANEL_CAPTURE_FILE"));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace

class BadInputTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The wire bytes of a text are its bytes in the locale's character set: here UTF-8.
        QVERIFY(std::setlocale(LC_ALL, kUtf8Locale) != nullptr);
    }
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() {
        if (m_dlg && m_dlg->IsListening()) {
            QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
        }
        m_dlg.reset();
    }

    void clientPortText_data();
    void clientPortText();
    void listenPortText_data();
    void listenPortText();
    void waitTimeText_data();
    void waitTimeText();
    void serverWatchesAsTheWaitTimeSays_data();
    void serverWatchesAsTheWaitTimeSays();
    void hostOfTenThousandCharacters_data();
    void hostOfTenThousandCharacters();
    void requestOfTenMegabytes();

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

// Rows of port texts; {P} and its kin stand for a live port (see ExpandPort). The number rule
// itself is tested case by case in number_text_test; these rows show that each port field
// reads its text by that rule, whatever a user can put into it.
void AddPortRows() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");  // kThePeersPort: the port that {P} names

    QTest::newRow("plain") << QStringLiteral("{P}") << kThePeersPort;
    QTest::newRow("plus sign") << QStringLiteral("+{P}") << kThePeersPort;
    QTest::newRow("leading spaces and tabs") << QStringLiteral(" \t \t{P}") << kThePeersPort;
    QTest::newRow("trailing letter, like 8o") << QStringLiteral("{P}o") << kThePeersPort;
    QTest::newRow("trailing garbage and digits") << QStringLiteral("{P} 80.5x") << kThePeersPort;
    QTest::newRow("thousands of leading zeros")
        << Digits(kManyDigits, u'0') + QStringLiteral("{P}") << kThePeersPort;
    QTest::newRow("one wrap up") << QStringLiteral("{P+span}") << kThePeersPort;
    QTest::newRow("many wraps up") << QStringLiteral("{P+wraps}") << kThePeersPort;
    QTest::newRow("negative, one wrap down") << QStringLiteral("{P-span}") << kThePeersPort;

    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("spaces and tabs only") << QStringLiteral(" \t ") << 0;
    QTest::newRow("full-width digits") << QStringLiteral("８０") << 0;
    QTest::newRow("letters first") << QStringLiteral("abc80") << 0;
    QTest::newRow("minus one") << QStringLiteral("-1") << 65535;
    QTest::newRow("largest 32-bit") << QString::number(kInt32Max) << 65535;
    QTest::newRow("held at the largest 32-bit") << QStringLiteral("99999999999") << 65535;
    QTest::newRow("smallest 32-bit") << QString::number(kInt32Min) << 0;
    QTest::newRow("thousands of nines") << Digits(kManyDigits, u'9') << 65535;
    QTest::newRow("minus thousands of nines")
        << QStringLiteral("-") + Digits(kManyDigits, u'9') << 0;
}

void BadInputTest::clientPortText_data() {
    AddPortRows();
}

void BadInputTest::clientPortText() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    LoopbackPeer peer(uitest::RequestPeer("HTTP/1.0 200 OK\r\n\r\n", PeerEnd::kClose));
    const QString portText = ExpandPort(text, peer.Port());
    Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
    auto* port = Control<QLineEdit>(*m_dlg, IDC_PORT);
    port->setText(portText);
    QCOMPARE(port->text(), portText);  // the field holds the whole text

    QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);

    QCOMPARE(m_dlg->StatusText(), kLookupSucceeded);
    QVERIFY(m_dlg->m_pClientEndpoint != nullptr);
    const int wanted = expected == kThePeersPort ? peer.Port() : expected;
    QCOMPARE(int{m_dlg->m_pClientEndpoint->addr.Port()}, wanted);
    const std::weak_ptr<void> run = m_dlg->m_hClientThread;
    if (expected == kThePeersPort) {
        // The request reaches the peer, and its reply comes back.
        const std::string reply = "HTTP/1.0 200 OK\r\n\r\n";
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText() == DoneText(reply.size()); }));
        QCOMPARE(QString::fromStdString(peer.Received()), DefaultRequest());
    } else {
        QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_STOP), Qt::LeftButton);
    }
    QVERIFY(uitest::WaitForWorkerGone(run));
    QVERIFY(m_dlg->m_submitButton->isEnabled());
}

void BadInputTest::listenPortText_data() {
    AddPortRows();
}

void BadInputTest::listenPortText() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::uint16_t free = FreePort();
    QVERIFY(free != 0);
    const QString portText = ExpandPort(text, free);
    // A fixed port other than 0 is taken by this test first, so that the outcome does not
    // depend on what else runs here: the dialog's bind must then fail.
    std::optional<PortOccupant> occupant;
    if (expected != kThePeersPort && expected != kSystemsChoice) {
        occupant.emplace(static_cast<std::uint16_t>(expected));
        if (!occupant->IsListening()) {
            QSKIP("the port is in use on this machine");
        }
    }
    auto* listenPort = Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT);
    listenPort->setText(portText);
    QCOMPARE(listenPort->text(), portText);

    QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);

    if (occupant) {
        QCOMPARE(m_dlg->StatusText(), kListenFailed);
        QCOMPARE(m_dlg->m_listenButton->text(), kStartListeningCaption);
        QVERIFY(!m_dlg->IsListening() && m_dlg->m_pListener == nullptr);
        return;
    }
    const int wanted = expected == kThePeersPort ? free : expected;
    QCOMPARE(m_dlg->StatusText(), ListeningText(wanted, kDefaultWaitSeconds));
    QVERIFY(m_dlg->IsListening());
    if (wanted == kSystemsChoice) {
        QVERIFY(ListeningPort(*m_dlg) != 0);
    } else {
        QCOMPARE(int{ListeningPort(*m_dlg)}, wanted);
    }
}

void BadInputTest::waitTimeText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");  // else set as the field's text, which nothing filters
    QTest::addColumn<qint64>("expected");

    QTest::newRow("plain") << QStringLiteral("10") << false << qint64{10};
    QTest::newRow("plus sign") << QStringLiteral("+7") << false << qint64{7};
    QTest::newRow("minus one") << QStringLiteral("-1") << false << qint64{-1};
    QTest::newRow("spaces and tabs first") << QStringLiteral(" \t 3") << false << qint64{3};
    QTest::newRow("trailing letter") << QStringLiteral("8o") << false << qint64{8};
    QTest::newRow("full-width digits") << QStringLiteral("８０") << false << qint64{0};
    QTest::newRow("empty") << QString() << false << qint64{0};
    QTest::newRow("thousands of nines") << Digits(kManyDigits, u'9') << false << kInt32Max;
    QTest::newRow("minus thousands of nines")
        << QStringLiteral("-") + Digits(kManyDigits, u'9') << false << kInt32Min;
    // Typed keys: the field takes digits only, so signs, letters and wide digits stay out.
    QTest::newRow("typed garbage") << QStringLiteral("+-8o x０5") << true << qint64{85};
    QTest::newRow("typed thousands of nines") << Digits(kManyDigits, u'9') << true << kInt32Max;
}

void BadInputTest::waitTimeText() {
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(qint64, expected);
    Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
    auto* wait = Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS);
    if (typed) {
        wait->clear();
        wait->setFocus();
        for (const QChar ch : text) {
            // Each character as a key press that carries it, the way a keyboard layout or an
            // input method delivers it (wide digits too).
            QTest::sendKeyEvent(QTest::Click, wait, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    } else {
        wait->setText(text);
        QCOMPARE(wait->text(), text);
    }

    QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);

    QCOMPARE(m_dlg->StatusText(), ListeningText(0, expected));
    QVERIFY(m_dlg->IsListening());
}

void BadInputTest::serverWatchesAsTheWaitTimeSays_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("watched");  // else each connection is left at once

    QTest::newRow("minus one: left at once") << QStringLiteral("-1") << false;
    QTest::newRow("minus thousands of nines: left at once")
        << QStringLiteral("-") + Digits(kManyDigits, u'9') << false;
    QTest::newRow("plus three: watched") << QStringLiteral("+3") << true;
    QTest::newRow("thousands of nines: watched") << Digits(kManyDigits, u'9') << true;
}

void BadInputTest::serverWatchesAsTheWaitTimeSays() {
    QFETCH(QString, text);
    QFETCH(bool, watched);
    Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
    Control<QLineEdit>(*m_dlg, IDC_WAIT_SECONDS)->setText(text);
    QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
    QVERIFY(m_dlg->IsListening());
    const std::uint16_t port = ListeningPort(*m_dlg);

    uitest::LoopbackClient first(port);
    QVERIFY(first.IsConnected());
    QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == kNewConnection; }));
    // Sent once the worker has taken the connection: only a worker that watches sees it.
    QVERIFY(first.Send("ab"));
    if (watched) {
        QVERIFY(uitest::ProcessEventsUntil([&] {
            return m_dlg->StatusText() == QStringLiteral("本次接收字节数:2,当前共接收字节数:2");
        }));
        QCOMPARE(m_dlg->m_responseView->Text(), QStringLiteral("61 62 ") + QString(42, u' ') +
                                                    QStringLiteral("ab") + QString(14, u' ') +
                                                    QStringLiteral("\r\n"));
        return;
    }
    // The worker went back to accepting at once: a second client is taken at once, and the
    // first connection is reset for it, although the first client's bytes were never read.
    uitest::LoopbackClient second(port);
    QVERIFY(second.IsConnected());
    QVERIFY(uitest::ProcessEventsUntil([&] { return first.IsClosedByPeer(); }));
    QCOMPARE(m_dlg->StatusText(), kNewConnection);
    QVERIFY(m_dlg->m_responseView->Text().isEmpty());
}

void BadInputTest::hostOfTenThousandCharacters_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("status");
    constexpr int kHostLength = 10000;
    QTest::newRow("letters") << QString(kHostLength, u'a') << kLookupFailed;
    QString dotted = QString(62, u'b') + u'.';
    dotted = dotted.repeated(kHostLength / dotted.size() + 1).left(kHostLength);
    QTest::newRow("labels of 62 letters between dots") << dotted << kLookupFailed;
    // A name in other letters has no IDNA form past 63 bytes a label: refused before a lookup.
    QTest::newRow("Chinese characters")
        << QString(kHostLength, u'中') << ToQString(korvanel::kStatusHostBadIdna);
    QTest::newRow("digits and dots")
        << QStringLiteral("1.").repeated(kHostLength / 2) << kLookupFailed;
}

void BadInputTest::hostOfTenThousandCharacters() {
    QFETCH(QString, host);
    QFETCH(QString, status);
    QCOMPARE(host.size(), 10000);
    // A capture file from before: a request that does not start leaves it alone.
    const QByteArray earlier = "the reply of an earlier request";
    {
        QFile file(qEnvironmentVariable("KORVANEL_CAPTURE_FILE"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(earlier), earlier.size());
    }
    auto* hostField = Control<QLineEdit>(*m_dlg, IDC_HOST);
    hostField->setText(host);
    QCOMPARE(hostField->text(), host);
    const QString viewBefore = m_dlg->m_responseView->Text();
    const int descriptorsBefore = korvanel::test::CountOpenFds();

    QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);

    // A name is looked up off the window thread, with Submit disabled until the answer.
    QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == status; }));
    QVERIFY(!m_dlg->IsRequestRunning());
    QVERIFY(!m_dlg->m_hClientThread);
    QVERIFY(m_dlg->m_pClientEndpoint == nullptr);
    QVERIFY(m_dlg->m_submitButton->isEnabled());
    QCOMPARE(korvanel::test::CountOpenFds(), descriptorsBefore);  // the endpoint is released
    QCOMPARE(CaptureBytes().value_or(QByteArray()), earlier);
    QCOMPARE(m_dlg->m_responseView->Text(), viewBefore);
}

void BadInputTest::requestOfTenMegabytes() {
    // Lines of Chinese and ASCII, each line break CR LF as the exchange hands it over.
    const QString line =
        QStringLiteral("中文请求行 0123456789 abcdefghijklmnopqrstuvwxyz 测试数据");
    QString text;
    std::size_t bytes = 0;
    for (int n = 0; bytes < kLargeRequestBytes; ++n) {
        const QString numbered = QString::number(n) + u' ' + line + QStringLiteral("\r\n");
        bytes += static_cast<std::size_t>(numbered.toUtf8().size());
        text += numbered;
    }
    const QByteArray wire = text.toUtf8();
    QVERIFY(static_cast<std::size_t>(wire.size()) >= kLargeRequestBytes);
    auto* request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST);
    request->setPlainText(text);

    TickCounter ticks;
    QTimer timer;
    timer.setInterval(kTimerIntervalMs);
    connect(&timer, &QTimer::timeout, [&] { ticks.Tick(); });
    DrainingPeer peer(static_cast<std::size_t>(wire.size()), ticks);
    Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
    Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(peer.Port()));
    timer.start();

    QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
    const std::weak_ptr<void> run = m_dlg->m_hClientThread;
    QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == DoneText(2); }));
    QVERIFY(uitest::WaitForWorkerGone(run));
    timer.stop();
    peer.Join();

    // The peer held off reading in the middle of the send, and the window thread's timer went on
    // firing meanwhile.
    QVERIFY2(peer.TicksWhileHeld() >= 1,
             "the window took no timer event while the request was sent");
    QCOMPARE(peer.Received().size(), static_cast<std::size_t>(wire.size()));
    QVERIFY(peer.Received() == wire.toStdString());
    QVERIFY(m_dlg->m_submitButton->isEnabled());
}

QTEST_MAIN(BadInputTest)
#include "bad_input_test.moc"

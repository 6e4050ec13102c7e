// SPDX-License-Identifier: MIT
// Chinese text on the wire under three locales: the request and POST's data of a client request
// (converted on the worker's thread) and the reply to the peer in server mode (converted on the
// window thread) go out in the character set of the locale in force when they are sent. The C
// locale counts as UTF-8, a GBK locale sends GBK, and a Latin-1 locale sends "?" for every
// character that Latin-1 lacks, one "?" for a character outside the BMP.
//
// The GBK and Latin-1 locales are built with localedef into a private directory when the system
// does not have them, before the test starts any thread (a process with threads must not fork
// under the thread sanitizer).

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>
#include <langinfo.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>

#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using korvanel::test::LoopbackPeer;
using korvanel::test::PeerEnd;
using uitest::Control;
using uitest::ListeningPort;

namespace {

constexpr char kCLocale[] = "C";
constexpr char kGbkLocale[] = "zh_CN.GBK";
constexpr char kLatin1Locale[] = "en_US.ISO-8859-1";

// The locales that the test builds when the system lacks them: name, source, character map.
struct LocaleSource {
    const char* name;
    const char* source;
    const char* charmap;
};
constexpr LocaleSource kBuiltLocales[] = {
    {kGbkLocale, "zh_CN", "GBK"},
    {kLatin1Locale, "en_US", "ISO-8859-1"},
};
constexpr char kLocaledef[] = "localedef";

// What main found out about the locales before the test began.
struct LocaleSetup {
    bool bLocaledefMissing = false;  // the locales were missing and localedef could not run
    std::string strDir;              // where they were built, or "" when the system has them
};

// Runs localedef to build `locale` into dir; false when it could not be started at all.
bool RunLocaledef(const LocaleSource& locale, const std::string& dir) {
    const std::string output = dir + "/" + locale.name;
    const char* const args[] = {kLocaledef, "-c",           "-i",           locale.source,
                                "-f",       locale.charmap, output.c_str(), nullptr};
    pid_t pid = 0;
    // The arguments are not changed: posix_spawn only takes them as non-const for old reasons.
    if (posix_spawnp(&pid, kLocaledef, nullptr, nullptr, const_cast<char* const*>(args), environ) !=
        0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit status 127: the program was not found.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// Builds the locales that the system lacks into a new directory and points LOCPATH at it.
// Runs before any thread is started.
LocaleSetup BuildMissingLocales() {
    LocaleSetup setup;
    bool missing = false;
    for (const LocaleSource& locale : kBuiltLocales) {
        missing = missing || std::setlocale(LC_ALL, locale.name) == nullptr;
    }
    std::setlocale(LC_ALL, kCLocale);
    if (!missing) {
        return setup;
    }
    char dir[] = "/tmp/korvanel-locales-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return setup;
    }
    setup.strDir = dir;
    for (const LocaleSource& locale : kBuiltLocales) {
        if (!RunLocaledef(locale, setup.strDir)) {
            setup.bLocaledefMissing = true;
        }
    }
    setenv("LOCPATH", dir, 1);
    return setup;
}

// The request, typed with Chinese, Latin letters with accents and a character outside the BMP.
const QString kRequest =
    QStringLiteral("GET /?q=中文 HTTP/1.0\r\nX-Name: 名字 é ü \U0001F600\r\n\r\n");
// POST's data.
const QString kData = QStringLiteral("数据=中");
constexpr char kReply[] = "HTTP/1.0 200 OK\r\n\r\n";

const QString kNewConnection = QStringLiteral("新连接到达!");
const QString kReplySent = QStringLiteral("给客户端发送数据成功!");

QString DoneText(std::size_t n) {
    return QStringLiteral("接收数据完成!共接收字节数:%1").arg(n);
}

// The bytes that came and those wanted, as hexadecimal pairs, for a readable failure message.
QByteArray Mismatch(const std::string& came, const std::string& wanted) {
    return QByteArray::fromStdString(came).toHex(' ') + " instead of " +
           QByteArray::fromStdString(wanted).toHex(' ');
}

}  // namespace

class LocaleWireTest : public QObject {
    Q_OBJECT

public:
    explicit LocaleWireTest(LocaleSetup setup) : m_setup(std::move(setup)) {}

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup();

    void chineseTextOnTheWire_data();
    void chineseTextOnTheWire();

private:
    LocaleSetup m_setup;
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

void LocaleWireTest::initTestCase() {
    if (m_setup.bLocaledefMissing) {
        QSKIP("localedef is not available, so the GBK and Latin-1 locales cannot be built");
    }
    for (const LocaleSource& locale : kBuiltLocales) {
        QVERIFY2(std::setlocale(LC_ALL, locale.name) != nullptr,
                 "localedef could not build the locale; are the locale sources (Debian's "
                 "package locales) installed?");
    }
    std::setlocale(LC_ALL, kCLocale);
}

void LocaleWireTest::cleanupTestCase() {
    std::setlocale(LC_ALL, kCLocale);
    if (!m_setup.strDir.empty()) {
        qunsetenv("LOCPATH");
        QDir(QFile::decodeName(m_setup.strDir.c_str())).removeRecursively();
    }
}

void LocaleWireTest::cleanup() {
    if (m_dlg && m_dlg->IsListening()) {
        QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
    }
    m_dlg.reset();
    std::setlocale(LC_ALL, kCLocale);
}

void LocaleWireTest::chineseTextOnTheWire_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("codeset");  // what the locale names its character set
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("C locale: UTF-8")
        << QByteArray(kCLocale) << QByteArray("ANSI_X3.4-1968")
        << QByteArray(
               "GET /?q=\xE4\xB8\xAD\xE6\x96\x87 HTTP/1.0\r\n"
               "X-Name: \xE5\x90\x8D\xE5\xAD\x97 \xC3\xA9 \xC3\xBC \xF0\x9F\x98\x80\r\n\r\n")
        << QByteArray("\xE6\x95\xB0\xE6\x8D\xAE=\xE4\xB8\xAD");
    QTest::newRow("GBK locale: GBK") << QByteArray(kGbkLocale) << QByteArray("GBK")
                                     << QByteArray(
                                            "GET /?q=\xD6\xD0\xCE\xC4 HTTP/1.0\r\n"
                                            "X-Name: \xC3\xFB\xD7\xD6 \xA8\xA6 \xA8\xB9 ?\r\n\r\n")
                                     << QByteArray("\xCA\xFD\xBE\xDD=\xD6\xD0");
    QTest::newRow("Latin-1 locale: ? for what it lacks")
        << QByteArray(kLatin1Locale) << QByteArray("ISO-8859-1")
        << QByteArray(
               "GET /?q=?? HTTP/1.0\r\n"
               "X-Name: ?? \xE9 \xFC ?\r\n\r\n")
        << QByteArray("?\?=?");
}

void LocaleWireTest::chineseTextOnTheWire() {
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, codeset);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, data);
    QVERIFY(std::setlocale(LC_ALL, locale.constData()) != nullptr);
    QCOMPARE(QByteArray(nl_langinfo(CODESET)), codeset);
    Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(kRequest);
    Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->setPlainText(kData);
    Control<QComboBox>(*m_dlg, IDC_METHOD)->setEditText(QStringLiteral("POST"));

    // Client mode: the request, then the data, converted on the worker's thread.
    {
        LoopbackPeer peer(uitest::RequestPeer(kReply, PeerEnd::kStaySilent));
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(peer.Port()));
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return m_dlg->StatusText() == DoneText(sizeof kReply - 1); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        const std::string wanted = (request + data).toStdString();
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return peer.Received().size() >= wanted.size(); }));
        QVERIFY2(peer.Received() == wanted, Mismatch(peer.Received(), wanted).constData());
    }

    // Server mode: the request text goes back to the peer, converted on the window thread.
    Control<QLineEdit>(*m_dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
    QTest::mouseClick(m_dlg->m_listenButton, Qt::LeftButton);
    QVERIFY(m_dlg->IsServing());
    uitest::LoopbackClient client(ListeningPort(*m_dlg));
    QVERIFY(client.IsConnected());
    QVERIFY(uitest::ProcessEventsUntil([&] { return m_dlg->StatusText() == kNewConnection; }));
    QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
    QCOMPARE(m_dlg->StatusText(), kReplySent);
    const std::string replied = client.Read(static_cast<std::size_t>(request.size()));
    QVERIFY2(replied == request.toStdString(),
             Mismatch(replied, request.toStdString()).constData());
}

int main(int argc, char** argv) {
    LocaleSetup setup = BuildMissingLocales();
    QApplication app(argc, argv);
    LocaleWireTest test(std::move(setup));
    return QTest::qExec(&test, argc, argv);
}
#include "locale_wire_test.moc"

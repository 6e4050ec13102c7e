// SPDX-License-Identifier: MIT
// 从文件打开 with a stand-in for the page viewer: what the viewer is given (the capture's bytes as
// they are, read through the capture's checked folder, or the one line that says why there is
// none), where it opens, that the window takes no input while it is open but goes on showing
// updates, and that the window never waits for it: a viewer that dies, cannot start, or is
// still open when the window closes.

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "CaptureReader.h"
#include "CaptureText.h"
#include "PageViewerProcess.h"
#include "QtWindowOps.h"
#include "ViewerExit.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

constexpr char kCaptureName[] = "capture.html";
constexpr char kDefaultCaptureName[] = "my.html";
constexpr char kCaptureVariable[] = "KORVANEL_CAPTURE_FILE";
constexpr char kStandInLogVariable[] = "KORVANEL_STANDIN_LOG";
// What another user's page says, and the user's own page that no one else may have put there.
constexpr char kTheirPage[] = "<p>a page another user put in place of the capture</p>";
constexpr char kOwnPage[] = "<p>the user's own capture</p>";
// The messages in place of a capture.
constexpr char kNoCaptureMessage[] = "还没有捕获文件:";
constexpr char kUnreadableMessage[] = "无法读取捕获文件:";
constexpr char kNotPrivateMessage[] = "捕获文件夹不是当前用户私有的,不在其中写入或显示捕获:";
constexpr char kNotWrittenMessage[] = "无法写入捕获文件,它不是当前用户的普通文件:";
constexpr char kCrashedMessage[] = "页面窗口意外结束";
constexpr char kOverLimitMessage[] = "页面窗口占用的内存超过上限,已关闭";

// Sets (or with nullopt removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : m_name(name),
          m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<QByteArray>& value) {
        if (value) {
            qputenv(m_name, *value);
        } else {
            qunsetenv(m_name);
        }
    }
    const char* m_name;
    std::optional<QByteArray> m_old;
};

// Gives path itself (never a link's target) to the user nobody; false when that cannot be done
// here (it needs root and that user).
bool GiveToNobody(const QString& path) {
    const passwd* nobody = getpwnam("nobody");
    return geteuid() == 0 && nobody != nullptr &&
           lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

// Makes the folder path with exactly mode, given to nobody when bNobody; false on failure.
bool MakeFolder(const QString& path, mode_t mode, bool bNobody = false) {
    const QByteArray encoded = QFile::encodeName(path);
    return mkdir(encoded.constData(), 0700) == 0 && chmod(encoded.constData(), mode) == 0 &&
           (!bNobody || GiveToNobody(path));
}

// Writes bytes to a new file path with exactly mode; false on failure.
bool MakeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
           file.write(bytes) == bytes.size() &&
           chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// What the stand-in viewer was started with: its process, its arguments and its input.
struct ViewerRun {
    pid_t pid = 0;
    QStringList arguments;
    QByteArray input;

    // The value after `option`, or a null string when it was not given.
    QString Value(const char* option) const {
        const qsizetype at = arguments.indexOf(QLatin1String(option));
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    }
    bool Has(const char* option) const { return arguments.contains(QLatin1String(option)); }
};

// Whether process `pid` is gone (reaped).
bool IsGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

class CapturePageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // First: it starts threads (the requests), which ThreadSanitizer refuses in a process once
    // a viewer that could not start has left it marked as forked.
    void twoWindowsEachShowTheirOwnReply();
    void givesTheViewerTheCaptureAsItIsOverTheWindow();
    void titleNamesDefaultCaptureFile();
    void theViewerReadsALargeCaptureItself();
    void missingCaptureShowsMessage_data();
    void missingCaptureShowsMessage();
    void ownCaptureShowsWhateverItsMode_data();
    void ownCaptureShowsWhateverItsMode();
    void captureFolderNotPrivateShowsMessage_data();
    void captureFolderNotPrivateShowsMessage();
    void linkToPrivateFolderInOwnFolderShowsCapture();
    void theWindowTakesNoInputWhileTheViewerIsOpenButShowsUpdates();
    void aViewerThatDiesIsToldAndTheWindowComesBack();
    void aViewerThatEndsPastItsMemoryLimitIsTold();
    void closingTheWindowEndsTheViewerAtOnce();
    void aViewerThatCannotStartIsTold();

private:
    QString CapturePath() const { return m_dir->filePath(QLatin1String(kCaptureName)); }
    QString LogPath() const { return m_dir->filePath(QStringLiteral("standin.log")); }
    void WriteCapture(const QByteArray& bytes);
    // Presses 从文件打开 (in `dlg`, else the test's window) and waits for the stand-in to record
    // what it was given.
    std::optional<ViewerRun> OpenViewer(CVodiRidareDlg* dlg = nullptr);
    // Ends the stand-in as the user's close does, and waits until the window takes input and
    // the stand-in is gone.
    bool CloseViewer(const ViewerRun& run, CVodiRidareDlg* dlg = nullptr);

    std::optional<QTemporaryDir> m_dir;
    std::optional<ScopedEnv> m_captureEnv;
    std::optional<ScopedEnv> m_logEnv;
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

void CapturePageTest::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_captureEnv.emplace(kCaptureVariable, QFile::encodeName(CapturePath()));
    m_logEnv.emplace(kStandInLogVariable, QFile::encodeName(LogPath()));
    CPageViewerProcess::SetProgram(QStringLiteral(KORVANEL_STANDIN_VIEWER));
    m_dlg = uitest::ShowNewDialog();
}

void CapturePageTest::cleanup() {
    m_dlg.reset();
    m_logEnv.reset();
    m_captureEnv.reset();
    m_dir.reset();
}

void CapturePageTest::WriteCapture(const QByteArray& bytes) {
    QFile file(CapturePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

std::optional<ViewerRun> CapturePageTest::OpenViewer(CVodiRidareDlg* dlg) {
    QFile::remove(LogPath());
    QTest::mouseClick(Control<QPushButton>(dlg != nullptr ? *dlg : *m_dlg, IDC_OPEN_FILE),
                      Qt::LeftButton);
    if (!uitest::ProcessEventsUntil([&] { return QFileInfo::exists(LogPath()); })) {
        return std::nullopt;
    }
    QFile log(LogPath());
    if (!log.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray all = log.readAll();
    const QByteArray separator("\n--input--\n");
    const qsizetype split = all.indexOf(separator);
    if (split < 0) {
        return std::nullopt;
    }
    ViewerRun run;
    QStringList lines = QString::fromUtf8(all.first(split)).split(QLatin1Char('\n'));
    run.pid = static_cast<pid_t>(lines.takeFirst().toLong());
    run.arguments = lines;
    run.input = all.mid(split + separator.size());
    return run;
}

bool CapturePageTest::CloseViewer(const ViewerRun& run, CVodiRidareDlg* dlg) {
    CVodiRidareDlg* const window = dlg != nullptr ? dlg : m_dlg.get();
    QFile close(LogPath() + QStringLiteral(".close"));
    const bool asked = close.open(QIODevice::WriteOnly);
    close.close();
    const bool closed =
        asked && uitest::ProcessEventsUntil([&] { return !window->m_pPageViewer->IsOpen(); });
    QFile::remove(LogPath() + QStringLiteral(".close"));
    return closed && uitest::ProcessEventsUntil([&] { return IsGone(run.pid); });
}

void CapturePageTest::givesTheViewerTheCaptureAsItIsOverTheWindow() {
    const QByteArray reply(
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n"
        "<h1>\xc4\xe3\xba\xc3</h1>\x00\xff");
    WriteCapture(reply);
    const QString status = m_dlg->StatusText();

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->input, reply);
    QCOMPARE(run->Value("--title"), QString::fromLatin1(kCaptureName));
    QVERIFY(!run->Has("--message"));
    const QRect frame = m_dlg->frameGeometry();
    QCOMPARE(run->Value("--over"), QStringLiteral("%1,%2,%3,%4")
                                       .arg(frame.x())
                                       .arg(frame.y())
                                       .arg(frame.width())
                                       .arg(frame.height()));
    QCOMPARE(run->Value("--transient-for"), QString::number(m_dlg->winId()));
    QVERIFY(m_dlg->m_pPageViewer->IsOpen());

    QVERIFY(CloseViewer(*run));
    QVERIFY(uitest::ProcessEventsUntil([&] { return IsGone(run->pid); }));
    QCOMPARE(m_dlg->StatusText(), status);  // a close is no news
}

void CapturePageTest::titleNamesDefaultCaptureFile() {
    ScopedEnv noCapture(kCaptureVariable, std::nullopt);
    ScopedEnv home("HOME", QFile::encodeName(m_dir->path()));
    ScopedEnv noCache("XDG_CACHE_HOME", std::nullopt);
    QVERIFY(MakeFolder(m_dir->filePath(QStringLiteral(".cache")), 0700));
    QVERIFY(MakeFolder(m_dir->filePath(QStringLiteral(".cache/korvanel")), 0700));
    QVERIFY(MakeFile(
        m_dir->filePath(QStringLiteral(".cache/korvanel/") + QLatin1String(kDefaultCaptureName)),
        "<p>from the home directory</p>", 0600));

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->Value("--title"), QString::fromLatin1(kDefaultCaptureName));
    QCOMPARE(run->input, QByteArray("<p>from the home directory</p>"));
    QVERIFY(CloseViewer(*run));
}

// The viewer reads the file itself, as its input: the window hands it the open file, whatever
// its size, and reads none of it.
void CapturePageTest::theViewerReadsALargeCaptureItself() {
    QByteArray large(korvanel::kMaxCapturePageBytes + 10, 'x');
    large.replace(0, 3, "<p>");
    WriteCapture(large);

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->input.size(), large.size());
    QVERIFY(run->input == large);
    QVERIFY(!run->Has("--message"));
    QVERIFY(CloseViewer(*run));
}

void CapturePageTest::missingCaptureShowsMessage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    const QString none = QString::fromUtf8(kNoCaptureMessage);
    const QString unreadable = QString::fromUtf8(kUnreadableMessage);
    const QString notWritten = QString::fromUtf8(kNotWrittenMessage);
    QTest::newRow("missing file") << "missing" << none;
    QTest::newRow("dangling symbolic link") << "dangling" << none;
    // A link is never followed; the next request deletes it.
    QTest::newRow("symbolic link to a page") << "link" << none;
    // What a request leaves alone, because it is not the user's file, is not shown either.
    QTest::newRow("another user's page") << "foreign" << notWritten;
    QTest::newRow("directory") << "directory" << notWritten;
    QTest::newRow("FIFO") << "fifo" << notWritten;
    QTest::newRow("device") << "device" << notWritten;
    QTest::newRow("no read permission") << "unreadable" << unreadable;
}

void CapturePageTest::missingCaptureShowsMessage() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QByteArray path = QFile::encodeName(CapturePath());
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkdir(CapturePath()));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    } else if (kind == QLatin1String("dangling")) {
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nowhere.html")), CapturePath()));
    } else if (kind == QLatin1String("link")) {
        const QString page = m_dir->filePath(QStringLiteral("page.html"));
        QVERIFY(MakeFile(page, kOwnPage, 0600));
        QVERIFY(QFile::link(page, CapturePath()));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(MakeFile(CapturePath(), kTheirPage, 0644));
        if (!GiveToNobody(CapturePath())) {
            QSKIP("giving a file to the user nobody needs root and that user");
        }
    } else if (kind == QLatin1String("device")) {
        if (geteuid() != 0) {
            QSKIP("making a device needs root");
        }
        QCOMPARE(mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);  // as /dev/null
    } else if (kind == QLatin1String("unreadable")) {
        if (geteuid() == 0) {
            QSKIP("root reads a file without read permission");
        }
        WriteCapture("<p>secret</p>");
        QVERIFY(QFile::setPermissions(CapturePath(), QFileDevice::WriteOwner));
    }
    const bool bExisted = QFileInfo::exists(CapturePath());

    const std::optional<ViewerRun> run = OpenViewer();

    // The viewer opens anyway, with one line that says why there is no page.
    QVERIFY(run);
    QCOMPARE(run->Value("--message"), message + CapturePath());
    QCOMPARE(run->Value("--title"), QString::fromLatin1(kCaptureName));
    QVERIFY(run->input.isEmpty());
    QCOMPARE(QFileInfo::exists(CapturePath()), bExisted);  // not created
    QVERIFY(CloseViewer(*run));
}

// A capture of the user's own shows as a page whatever its mode: one that others may read (the
// next request replaces it with a private one) and the read-only capture, which no request
// changes.
void CapturePageTest::ownCaptureShowsWhateverItsMode_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("private") << 0600;
    QTest::newRow("others may read") << 0644;
    QTest::newRow("read-only") << 0400;
}

void CapturePageTest::ownCaptureShowsWhateverItsMode() {
    QFETCH(int, mode);
    QVERIFY(MakeFile(CapturePath(), kOwnPage, static_cast<mode_t>(mode)));

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->input, QByteArray(kOwnPage));
    QVERIFY(CloseViewer(*run));
}

// A capture folder that is not the user's own, that others may write into, or that is reached
// through a link another user could have put there: the viewer says so, naming the folder, and
// is given nothing from it, not even a file of the user's own.
void CapturePageTest::captureFolderNotPrivateShowsMessage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("folder");  // the folder named, under the test's folder
    QTest::newRow("folder of another user") << "theirs"
                                            << "theirs";
    QTest::newRow("folder the group may write") << "group"
                                                << "shared";
    QTest::newRow("sticky folder everyone may write") << "sticky"
                                                      << "shared";
    QTest::newRow("link in a folder others may write") << "link"
                                                       << "shared/link";
    QTest::newRow("cache folder and korvanel of another user") << "cache"
                                                               << "cache/korvanel";
}

void CapturePageTest::captureFolderNotPrivateShowsMessage() {
    QFETCH(QString, kind);
    QFETCH(QString, folder);
    const QString shared = m_dir->filePath(QStringLiteral("shared"));
    QString capture = QStringLiteral("/") + QLatin1String(kCaptureName);
    std::optional<ScopedEnv> noVariable;
    std::optional<ScopedEnv> cacheHome;
    if (kind == u"theirs") {
        const QString theirs = m_dir->filePath(QStringLiteral("theirs"));
        if (!MakeFolder(theirs, 0777, true)) {
            QSKIP("giving a folder to the user nobody needs root and that user");
        }
        QVERIFY(MakeFile(theirs + capture, kTheirPage, 0644));
        QVERIFY(GiveToNobody(theirs + capture));
    } else if (kind == u"group" || kind == u"sticky") {
        QVERIFY(MakeFolder(shared, kind == u"group" ? 0770 : 01777));
        QVERIFY(MakeFile(shared + capture, kOwnPage, 0600));
    } else if (kind == u"link") {
        // The reported attack: a link to one of the user's private folders, put by another
        // user in a folder that user may write.
        const QString target = m_dir->filePath(QStringLiteral("private"));
        QVERIFY(MakeFolder(target, 0700));
        QVERIFY(MakeFile(target + capture, kOwnPage, 0600));
        if (!MakeFolder(shared, 0777, true)) {
            QSKIP("giving a folder to the user nobody needs root and that user");
        }
        QVERIFY(QFile::link(target, shared + QStringLiteral("/link")));
    } else if (kind == u"cache") {
        const QString cache = m_dir->filePath(QStringLiteral("cache"));
        if (!MakeFolder(cache, 0777, true)) {
            QSKIP("giving a folder to the user nobody needs root and that user");
        }
        QVERIFY(MakeFolder(cache + QStringLiteral("/korvanel"), 0777, true));
        capture = QStringLiteral("/") + QLatin1String(kDefaultCaptureName);
        QVERIFY(MakeFile(cache + QStringLiteral("/korvanel") + capture, kTheirPage, 0644));
        QVERIFY(GiveToNobody(cache + QStringLiteral("/korvanel") + capture));
        noVariable.emplace(kCaptureVariable, std::nullopt);
        cacheHome.emplace("XDG_CACHE_HOME", QFile::encodeName(cache));
    }
    const QString named = m_dir->filePath(folder);
    if (!cacheHome) {
        m_captureEnv.emplace(kCaptureVariable, QFile::encodeName(named + capture));
    }

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->Value("--message"), QString::fromUtf8(kNotPrivateMessage) + named);
    QCOMPARE(run->Value("--title"), capture.mid(1));
    QVERIFY(run->input.isEmpty());
    QVERIFY(CloseViewer(*run));
}

// A link to a private folder of the user's own, in a folder only the user may write: the capture
// behind it shows.
void CapturePageTest::linkToPrivateFolderInOwnFolderShowsCapture() {
    const QString mine = m_dir->filePath(QStringLiteral("mine"));
    const QString target = m_dir->filePath(QStringLiteral("target"));
    QVERIFY(MakeFolder(mine, 0755));
    QVERIFY(MakeFolder(target, 0700));
    QVERIFY(MakeFile(target + QStringLiteral("/") + QLatin1String(kCaptureName), kOwnPage, 0600));
    QVERIFY(QFile::link(target, mine + QStringLiteral("/link")));
    m_captureEnv.emplace(kCaptureVariable,
                         QFile::encodeName(mine + QStringLiteral("/link/") + kCaptureName));

    const std::optional<ViewerRun> run = OpenViewer();

    QVERIFY(run);
    QCOMPARE(run->input, QByteArray(kOwnPage));
    QVERIFY(CloseViewer(*run));
}

void CapturePageTest::theWindowTakesNoInputWhileTheViewerIsOpenButShowsUpdates() {
    WriteCapture("<p>page</p>");
    auto* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
    const QString hostText = host->text();

    const std::optional<ViewerRun> run = OpenViewer();
    QVERIFY(run);

    // Typing, Escape, Submit and 从文件打开 again: none reaches the window.
    host->setFocus();
    QTest::keyClicks(host, QStringLiteral("typed"));
    QCOMPARE(host->text(), hostText);
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    QVERIFY(m_dlg->isVisible());
    QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
    QVERIFY(!m_dlg->IsRequestRunning());
    QFile::remove(LogPath());
    QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_OPEN_FILE), Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(!QFileInfo::exists(LogPath()));
    // What a running request shows still shows.
    m_dlg->m_pWindowOps->SetStatusText(nullptr, u"当前接收字节数:42");
    QCOMPARE(m_dlg->StatusText(), QStringLiteral("当前接收字节数:42"));

    QVERIFY(CloseViewer(*run));
    QTest::keyClicks(host, QStringLiteral("typed"));
    QCOMPARE(host->text(), hostText + QStringLiteral("typed"));
}

void CapturePageTest::aViewerThatDiesIsToldAndTheWindowComesBack() {
    WriteCapture("<p>page</p>");
    const std::optional<ViewerRun> run = OpenViewer();
    QVERIFY(run);

    kill(run->pid, SIGKILL);

    QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->m_pPageViewer->IsOpen(); }));
    QCOMPARE(m_dlg->StatusText(), QString::fromUtf8(kCrashedMessage));
    auto* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
    host->setFocus();
    const QString hostText = host->text();
    QTest::keyClicks(host, QStringLiteral("x"));
    QCOMPARE(host->text(), hostText + QStringLiteral("x"));
    // It can be opened again.
    const std::optional<ViewerRun> again = OpenViewer();
    QVERIFY(again);
    QVERIFY(again->pid != run->pid);
    QVERIFY(CloseViewer(*again));
}

// The viewer that ends by itself because it held more memory than its limit is told as such,
// not as a crash.
void CapturePageTest::aViewerThatEndsPastItsMemoryLimitIsTold() {
    WriteCapture("<p>page</p>");
    const std::optional<ViewerRun> run = OpenViewer();
    QVERIFY(run);
    const QString exitRequest = LogPath() + QStringLiteral(".exit");
    QVERIFY(
        MakeFile(exitRequest, QByteArray::number(korvanel::viewer::kExitOverMemoryLimit), 0600));

    QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->m_pPageViewer->IsOpen(); }));
    QFile::remove(exitRequest);

    QCOMPARE(m_dlg->StatusText(), QString::fromUtf8(kOverLimitMessage));
    QVERIFY(uitest::ProcessEventsUntil([&] { return IsGone(run->pid); }));
}

void CapturePageTest::closingTheWindowEndsTheViewerAtOnce() {
    WriteCapture("<p>page</p>");
    const std::optional<ViewerRun> run = OpenViewer();
    QVERIFY(run);

    m_dlg.reset();

    QVERIFY(IsGone(run->pid));
}

void CapturePageTest::aViewerThatCannotStartIsTold() {
    WriteCapture("<p>page</p>");
    const QString missing = m_dir->filePath(QStringLiteral("no-such-viewer"));
    CPageViewerProcess::SetProgram(missing);

    QTest::mouseClick(Control<QPushButton>(*m_dlg, IDC_OPEN_FILE), Qt::LeftButton);

    QVERIFY(uitest::ProcessEventsUntil(
        [&] { return m_dlg->StatusText() == QStringLiteral("无法启动页面窗口:") + missing; }));
    QVERIFY(!m_dlg->m_pPageViewer->IsOpen());
    auto* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
    host->setFocus();
    const QString hostText = host->text();
    QTest::keyClicks(host, QStringLiteral("x"));
    QCOMPARE(host->text(), hostText + QStringLiteral("x"));
}

// Two windows of one user: each request writes its window's own capture, and each window's
// 从文件打开 shows its own reply, the second window's capture named with "-2" before the
// extension; the first window's capture keeps its reply after the second's request.
void CapturePageTest::twoWindowsEachShowTheirOwnReply() {
    std::unique_ptr<CVodiRidareDlg> second = uitest::ShowDialogKeepingSettings();
    const auto submit = [](CVodiRidareDlg& dlg, const std::string& reply) {
        korvanel::test::LoopbackPeer peer(
            uitest::RequestPeer(reply, korvanel::test::PeerEnd::kClose));
        Control<QLineEdit>(dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(dlg, IDC_PORT)->setText(QString::number(peer.Port()));
        QTest::mouseClick(dlg.m_submitButton, Qt::LeftButton);
        return uitest::ProcessEventsUntil([&] { return !dlg.IsRequestRunning(); });
    };
    const std::string firstReply = "HTTP/1.0 200 OK\r\n\r\n<p>the first window's reply</p>";
    const std::string secondReply = "HTTP/1.0 200 OK\r\n\r\n<p>the second window's reply</p>";
    QVERIFY(submit(*m_dlg, firstReply));
    QVERIFY(submit(*second, secondReply));

    std::optional<ViewerRun> run = OpenViewer();
    QVERIFY(run);
    QCOMPARE(run->input, QByteArray::fromStdString(firstReply));
    QCOMPARE(run->Value("--title"), QString::fromLatin1(kCaptureName));
    QVERIFY(CloseViewer(*run));

    run = OpenViewer(second.get());
    QVERIFY(run);
    QCOMPARE(run->input, QByteArray::fromStdString(secondReply));
    QCOMPARE(run->Value("--title"), QStringLiteral("capture-2.html"));
    QVERIFY(CloseViewer(*run, second.get()));
}

QTEST_MAIN(CapturePageTest)
#include "capture_page_test.moc"

// SPDX-License-Identifier: MIT
// The page viewer program, run as the main window runs it: what it shows of a capture (the
// reply's head as text, the page in the character set the reply declares), its message pages,
// its memory limit over the whole viewer, that a page which names a loopback server and a local
// file in every kind of reference leads to no connection and no read of the file, that no
// variable or argument lets a page's script run, opens a debugging port, runs another program
// as the page's process or turns the sandbox off, and that the viewer and its engine end with the
// program that started them.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "EngineGuard.h"
#include "PageViewerProcess.h"
#include "ViewerExit.h"
#include "common/Loopback.h"
#include "common/OtherUser.h"

namespace {

constexpr int kRunLimitMs = 60000;
// How long the viewer and its engine may take to end, on a loaded machine.
constexpr int kEndLimitMs = 30000;
// Set in the environment of this test program run as the program that starts the viewer: the
// capture it opens.
constexpr char kParentVariable[] = "KORVANEL_TEST_VIEWER_PARENT";
// What the viewer says when the engine cannot sandbox a page's process, or runs one without a
// layer of its sandbox.
constexpr char kSandboxNote[] = "the page is shown without the engine's sandbox";
constexpr char kLayerNote[] = "of the engine's sandbox";
// A page whose script, if it ran, would change its text and reach out to `@`.
constexpr char kScriptPage[] =
    "<title>t</title><p id=p>static text</p><script>"
    "document.getElementById('p').textContent='SCRIPT-RAN';"
    "try{new WebSocket('ws://@/ws')}catch(e){}"
    "try{new EventSource('http://@/events')}catch(e){}"
    "try{fetch('http://@/fetch')}catch(e){}"
    "</script>";

// Runs the viewer with `arguments` and `input`, offscreen, with --print-text; its output.
QString PrintedText(const QStringList& arguments, const QByteArray& input, bool* ok = nullptr) {
    QProcess viewer;
    viewer.setProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
    viewer.setArguments(arguments + QStringList{QStringLiteral("--print-text")});
    // The engine's console messages are many: unread, they would fill the pipe.
    viewer.setStandardErrorFile(QProcess::nullDevice());
    viewer.start();
    const bool started = viewer.waitForStarted(kRunLimitMs);
    viewer.write(input);
    viewer.closeWriteChannel();
    const bool finished = started && viewer.waitForFinished(kRunLimitMs);
    if (ok != nullptr) {
        *ok = finished && viewer.exitStatus() == QProcess::NormalExit && viewer.exitCode() == 0;
    }
    return QString::fromUtf8(viewer.readAllStandardOutput());
}

// Field `index` (from 0, after the command's name) of /proc/<pid>/stat; -1 when unread.
long StatField(pid_t pid, int index) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return index < fields.size() ? fields[index].toLong() : -1;
}

// Whether process `pid` is gone: no such process, or one that has ended and awaits its reaping.
bool IsGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    // A process that ends while it is read reads as nothing.
    const QByteArray text = stat.readAll();
    const QByteArray state = text.mid(text.lastIndexOf(')') + 2, 1);
    return state.isEmpty() || state == "Z" || state == "X";
}

// The processes below `root` that have not ended, with their depth under it (1: its children).
std::map<pid_t, int> LiveDescendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toLong(&number));
        if (number && !IsGone(pid)) {
            children[static_cast<pid_t>(StatField(pid, 1))].push_back(pid);
        }
    }
    std::map<pid_t, int> found;
    std::vector<std::pair<pid_t, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [pid, depth] = pending.back();
        pending.pop_back();
        for (const pid_t child : children[pid]) {
            found[child] = depth + 1;
            pending.emplace_back(child, depth + 1);
        }
    }
    return found;
}

// The line of /proc/<pid>/status that starts with `field`; empty when unread.
QByteArray StatusLine(pid_t pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line;
        }
    }
    return {};
}

// The namespace `kind` ("user", "pid") of process `pid`; empty when unread.
QString NamespaceOf(pid_t pid, const char* kind) {
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/ns/%2").arg(pid).arg(kind));
}

// A loopback port that nothing listens on now.
std::uint16_t FreePort() {
    const korvanel::test::LoopbackListener taken;
    return taken.Port();
}

// Whether something accepts connections on 127.0.0.1:`port`.
bool Accepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = korvanel::test::LoopbackAddress(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return connected;
}

// A run of the viewer with --print-text: what it printed, whether it ended well, and its
// standard error.
struct ViewerRun {
    bool ok = false;
    QString text;
    QString errors;
};

// Runs the viewer offscreen with `arguments`, `environment` (added to this program's) and
// `input`, calling `watch` with its process id every 20 ms while it runs.
ViewerRun RunViewer(const QStringList& arguments, const QProcessEnvironment& environment,
                    const QByteArray& input, const std::function<void(pid_t)>& watch = {},
                    const std::function<void()>& childSetUp = {}) {
    QTemporaryDir dir;
    QProcess viewer;
    viewer.setProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
    viewer.setArguments(arguments + QStringList{QStringLiteral("--print-text")});
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        all.insert(name, environment.value(name));
    }
    viewer.setProcessEnvironment(all);
    // Many lines of the engine's: unread, they would fill a pipe.
    const QString errors = dir.filePath(QStringLiteral("errors"));
    viewer.setStandardErrorFile(errors);
    if (childSetUp) {
        viewer.setChildProcessModifier(childSetUp);
    }
    viewer.start();
    ViewerRun run;
    if (!viewer.waitForStarted(kRunLimitMs)) {
        return run;
    }
    viewer.write(input);
    viewer.closeWriteChannel();
    QElapsedTimer elapsed;
    elapsed.start();
    while (!viewer.waitForFinished(20) && elapsed.elapsed() < kRunLimitMs) {
        if (watch) {
            watch(static_cast<pid_t>(viewer.processId()));
        }
    }
    if (viewer.state() != QProcess::NotRunning) {
        viewer.kill();
        viewer.waitForFinished(kRunLimitMs);
        return run;
    }
    run.ok = viewer.exitStatus() == QProcess::NormalExit && viewer.exitCode() == 0;
    run.text = QString::fromUtf8(viewer.readAllStandardOutput());
    QFile file(errors);
    if (file.open(QIODevice::ReadOnly)) {
        run.errors = QString::fromLocal8Bit(file.readAll());
    }
    return run;
}

// Runs as the program that starts the viewer, as the main window does, for the capture at
// `capture`: a window of its own, the viewer opened over it; then waits to be ended.
int RunAsViewerParent(int argc, char** argv, const QByteArray& capture) {
    QApplication app(argc, argv);
    QWidget owner;
    owner.show();
    CPageViewerProcess::SetProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
    CPageViewerProcess viewer(&owner);
    const int fd = open(capture.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || !viewer.Open(QStringLiteral("page.html"), fd)) {
        return EXIT_FAILURE;
    }
    close(fd);
    return app.exec();
}

// Connections waiting on `listener`: every one the viewer made, taken now.
int TakeConnections(const korvanel::test::LoopbackListener& listener) {
    int count = 0;
    pollfd waiting{listener.Fd(), POLLIN, 0};
    while (poll(&waiting, 1, 0) == 1) {
        const int fd = accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            break;
        }
        close(fd);
        ++count;
    }
    return count;
}

}  // namespace

class PageViewerTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheHeadAsTextAndThePageInItsCharacterSet_data() {
        QTest::addColumn<QByteArray>("capture");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("GBK named by Content-Type")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n"
                   "<h1>\xc4\xe3\xba\xc3</h1>")
            << QStringList{QStringLiteral("HTTP/1.1 200 OK"), QStringLiteral("charset=gbk"),
                           QStringLiteral("你好")};
        QTest::newRow("GB2312 named by a meta element")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\n<meta charset=gb2312><p>\xd6\xd0\xce\xc4</p>")
            << QStringList{QStringLiteral("HTTP/1.0 200 OK"), QStringLiteral("中文")};
        QTest::newRow("UTF-8 by its byte-order mark")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n\xef\xbb\xbf<p>\xe4\xb8\xad</p>")
            << QStringList{QStringLiteral("中")};
        QTest::newRow("chunk sizes as text")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "b\r\n<p>first</p>\r\n0\r\n\r\n")
            << QStringList{QStringLiteral("chunked"), QStringLiteral("b"), QStringLiteral("first")};
        QTest::newRow("a page without a head, styled by its own CSS")
            << QByteArray("<style>p{display:none}</style><p>hidden</p><div>shown</div>")
            << QStringList{QStringLiteral("shown")};
    }
    void showsTheHeadAsTextAndThePageInItsCharacterSet() {
        QFETCH(QByteArray, capture);
        QFETCH(QStringList, expected);
        bool ok = false;
        const QString text =
            PrintedText({QStringLiteral("--title"), QStringLiteral("my.html")}, capture, &ok);
        QVERIFY(ok);
        for (const QString& part : expected) {
            QVERIFY2(text.contains(part), qPrintable(text));
        }
        QVERIFY(!text.contains(QStringLiteral("hidden")));
    }

    void showsAMessageInPlaceOfAMissingCapture() {
        bool ok = false;
        const QString text =
            PrintedText({QStringLiteral("--message"), QStringLiteral("还没有捕获文件:/x/my.html")},
                        QByteArray("<p>never read</p>"), &ok);
        QVERIFY(ok);
        QCOMPARE(text.trimmed(), QStringLiteral("还没有捕获文件:/x/my.html"));
    }

    void aPageOverTheMemoryLimitGivesWayToAMessage() {
        // The engine's processes alone hold more than 50 MiB.
        bool ok = false;
        const QString text =
            PrintedText({QStringLiteral("--memory-limit-mb"), QStringLiteral("50")},
                        QByteArray("<p>a page</p>"), &ok);
        QVERIFY(ok);
        QCOMPARE(text.trimmed(), QStringLiteral("页面占用的内存超过 50 MB,已停止显示。"));
    }

    void nothingIsFetchedAndNoOtherFileIsRead() {
        const korvanel::test::LoopbackListener server(128);
        const korvanel::test::LoopbackListener preconnected(128);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString canary = dir.filePath(QStringLiteral("canary.txt"));
        {
            QFile file(canary);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("CANARY-7f3a");
        }
        // Any open or read of the canary or its folder is seen here.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, canary.toLocal8Bit().constData(), IN_OPEN | IN_ACCESS) >=
                0);
        QVERIFY(inotify_add_watch(watch, dir.path().toLocal8Bit().constData(),
                                  IN_OPEN | IN_ACCESS) >= 0);

        const QString at = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
        const QString named = QStringLiteral("http://localhost:%1").arg(server.Port());
        const QString early = QStringLiteral("http://127.0.0.1:%1").arg(preconnected.Port());
        const QString file = QStringLiteral("file://") + canary;
        QString page = QStringLiteral(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nRefresh: 0; url=@/refresh-header\r\n\r\n"
            "<!DOCTYPE html><html><head>"
            "<link rel=preconnect href='$/'><link rel=dns-prefetch href='$/'>"
            "<link rel=prefetch href='@/prefetch'><link rel=preload as=style href='@/preload'>"
            "<link rel=stylesheet href='@/css'><link rel=icon href='@/icon'>"
            "<link rel=stylesheet href='%'>"
            "<meta http-equiv=refresh content='0;url=@/refresh'>"
            "<style>@import url(@/import); @font-face{font-family:x;src:url(@/font)}"
            "body{background:url(@/bg)} p{font-family:x;cursor:url(@/cursor),auto;"
            "list-style-image:url(@/list)} .c::after{content:url(%)}</style>"
            "<script src='@/script'></script><script>document.write('RAN')</script>"
            "</head><body><p class=c>visible text</p>"
            "<img src='@/img'><img src='&/named'><img srcset='@/srcset 1x'>"
            "<picture><source srcset='@/source'><img src='@/fallback'></picture>"
            "<img src='%'><img src='file:%p'><img src='file://localhost%p'>"
            "<iframe src='@/frame'></iframe><iframe src='%'></iframe>"
            "<iframe src='file:%p'></iframe><iframe src='file://localhost%p'></iframe>"
            "<iframe src='%p'></iframe><iframe srcdoc='<img src=@/srcdoc>'></iframe>"
            "<object data='@/object'></object><object data='%' type='text/plain'></object>"
            "<embed src='@/embed'><video src='@/video' autoplay></video>"
            "<audio src='@/audio' autoplay></audio><track src='@/track'>"
            "<svg><image href='@/svgimage'/><use href='@/use#a'/></svg>"
            "<input type=image src='@/input'>"
            "<form action='@/form' method=post><input name=a value=b></form>"
            "<a href='@/link' ping='@/ping'>link</a></body></html>");
        page.replace(QLatin1String("%p"), canary);
        page.replace(QLatin1Char('%'), file);
        page.replace(QLatin1Char('$'), early);
        page.replace(QLatin1Char('&'), named);
        page.replace(QLatin1Char('@'), at);

        // Shown: the text, without the canary or what a script would write.
        bool ok = false;
        const QString text = PrintedText({}, page.toUtf8(), &ok);
        QVERIFY(ok);
        QVERIFY2(text.contains(QStringLiteral("visible text")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("CANARY")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("RAN")), qPrintable(text));

        // Left open for a while, as a person would look at it: preconnects, refreshes and
        // late loads have their chance.
        QProcess viewer;
        viewer.setProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
        viewer.setStandardErrorFile(QProcess::nullDevice());
        viewer.start();
        QVERIFY(viewer.waitForStarted(kRunLimitMs));
        viewer.write(page.toUtf8());
        viewer.closeWriteChannel();
        QTest::qWait(4000);
        QCOMPARE(viewer.state(), QProcess::Running);
        viewer.kill();
        QVERIFY(viewer.waitForFinished(kRunLimitMs));

        QCOMPARE(TakeConnections(server), 0);
        QCOMPARE(TakeConnections(preconnected), 0);
        char events[4096];
        const ssize_t seen = read(watch, events, sizeof events);
        QVERIFY2(seen < 0, "the canary or its folder was opened");
        close(watch);
    }

    // Of the engine's flags, only those that weaken none of the viewer's settings pass.
    void onlySwitchesThatWeakenNothingReachTheEngine_data() {
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("GPU, accessibility and logging choices")
            << QByteArray(
                   "--disable-gpu  --use-gl=egl\t--force-renderer-accessibility --log-level=0 "
                   "--enable-logging=stderr --disable-gpu-compositing")
            << QByteArray(
                   "--disable-gpu --use-gl=egl --force-renderer-accessibility --log-level=0 "
                   "--enable-logging=stderr --disable-gpu-compositing");
        QTest::newRow("scripts, debugging and the sandbox")
            << QByteArray(
                   "--blink-settings=scriptEnabled=true --remote-debugging-port=9222 "
                   "--remote-debugging-pipe --no-sandbox --disable-seccomp-filter-sandbox "
                   "--single-process --disable-web-security --enable-features=X")
            << QByteArray();
        QTest::newRow("allowed names in other spellings")
            << QByteArray(
                   "-disable-gpu --disable-gpu=1 --use-gl --use-gl= --use-gl=a/b "
                   "--enable-logging=file --log-file=/tmp/x --DISABLE-GPU disable-gpu")
            << QByteArray();
        QTest::newRow("the allowed among the others")
            << QByteArray(
                   "--no-sandbox --disable-gpu --remote-debugging-port=1 --use-angle=swiftshader")
            << QByteArray("--disable-gpu --use-angle=swiftshader");
    }
    void onlySwitchesThatWeakenNothingReachTheEngine() {
        QFETCH(QByteArray, flags);
        QFETCH(QByteArray, kept);
        QCOMPARE(korvanel::viewer::AllowedEngineFlags(flags), kept);
    }

    // Whatever the environment or the arguments say, a page's script does not run (its text
    // stays, nothing reaches out) and no debugging port opens: only switches that weaken
    // nothing reach the engine.
    void noVariableOrArgumentLetsScriptsRunOrOpensDebugging_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("arguments");
        const QString flags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        const QString scripts = QStringLiteral("--blink-settings=scriptEnabled=true");
        const QString port = QStringLiteral("--remote-debugging-port=%port");
        // The viewer's options take any word as their value: a file named like a switch.
        const QStringList asValues{QStringLiteral("--title"), QStringLiteral("--webEngineArgs"),
                                   QStringLiteral("--over")};
        QTest::newRow("scripts by the engine's flags") << flags << scripts << QStringList();
        QTest::newRow("scripts among allowed flags")
            << flags
            << QStringLiteral("--disable-gpu ") + scripts + QStringLiteral(" --log-level=3")
            << QStringList();
        QTest::newRow("scripts by a one-dash switch")
            << flags << QStringLiteral("-blink-settings=scriptEnabled=true") << QStringList();
        QTest::newRow("scripts by the arguments")
            << QString() << QString() << asValues + QStringList{scripts};
        QTest::newRow("debugging by its variable")
            << QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING") << QStringLiteral("127.0.0.1:%port")
            << QStringList();
        QTest::newRow("debugging by the engine's flags") << flags << port << QStringList();
        // A program of the environment's choosing in place of the engine's page process.
        QTest::newRow("another page process by its variable")
            << QStringLiteral("QTWEBENGINEPROCESS_PATH") << QStringLiteral("/bin/true")
            << QStringList();
        QTest::newRow("debugging by the arguments")
            << QString() << QString() << asValues + QStringList{port};
    }
    void noVariableOrArgumentLetsScriptsRunOrOpensDebugging() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QStringList, arguments);
        const korvanel::test::LoopbackListener server(128);
        const QString debugging = QString::number(FreePort());
        QProcessEnvironment environment;
        if (!variable.isEmpty()) {
            environment.insert(variable, QString(value).replace(QLatin1String("%port"), debugging));
        }
        arguments.replaceInStrings(QLatin1String("%port"), debugging);
        QByteArray page(kScriptPage);
        page.replace('@', "127.0.0.1:" + QByteArray::number(server.Port()));

        bool debuggingOpen = false;
        const ViewerRun run = RunViewer(arguments, environment, page, [&](pid_t) {
            debuggingOpen = debuggingOpen || Accepts(debugging.toUShort());
        });

        QVERIFY2(run.ok, qPrintable(run.errors));
        QVERIFY2(run.text.contains(QStringLiteral("static text")), qPrintable(run.text));
        QVERIFY2(!run.text.contains(QStringLiteral("SCRIPT-RAN")), qPrintable(run.text));
        QCOMPARE(TakeConnections(server), 0);
        QVERIFY(!debuggingOpen);
        // Where the sandbox cannot be had (as root), that is said once.
        QCOMPARE(run.errors.count(QLatin1String(kSandboxNote)), geteuid() == 0 ? 1 : 0);
    }

    // Run as a user the sandbox is open to, the page's process is sandboxed (its own user and
    // process namespaces, a system-call filter), whatever the variables say; nothing is said.
    void theSandboxStaysOnWhateverTheVariablesSay_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        const QString flags = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        QTest::newRow("nothing asked") << QString() << QString();
        QTest::newRow("the engine's variable")
            << QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX") << QStringLiteral("1");
        QTest::newRow("no sandbox by the flags") << flags << QStringLiteral("--no-sandbox");
        QTest::newRow("no system-call filter by the flags")
            << flags << QStringLiteral("--disable-gpu --disable-seccomp-filter-sandbox");
    }
    void theSandboxStaysOnWhateverTheVariablesSay() {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        const auto nobody = korvanel::test::NobodyIds();
        if (geteuid() != 0 || !nobody) {
            QSKIP("running the viewer as another user needs root and the user nobody");
        }
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(korvanel::test::GiveToNobody(QFile::encodeName(home.path()).toStdString()));
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        if (!variable.isEmpty()) {
            environment.insert(variable, value);
        }
        const uid_t uid = nobody->first;
        const gid_t gid = nobody->second;
        const auto asNobody = [uid, gid] {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
                _exit(EXIT_FAILURE);
            }
        };
        {
            // Its options alone, before any engine: whether that user may run it from here.
            QProcess help;
            help.setProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
            help.setArguments({QStringLiteral("--help")});
            help.setChildProcessModifier(asNobody);
            help.start();
            if (!help.waitForFinished(kRunLimitMs) || help.exitCode() != 0) {
                QSKIP("the user nobody cannot run the viewer from this folder");
            }
        }

        bool sandboxed = false;
        const ViewerRun run = RunViewer(
            {}, environment, QByteArray("<p>a page</p>"),
            [&](pid_t viewer) {
                const QString users = NamespaceOf(viewer, "user");
                const QString pids = NamespaceOf(viewer, "pid");
                for (const auto& [pid, depth] : LiveDescendants(viewer)) {
                    sandboxed =
                        sandboxed ||
                        (StatusLine(pid, "Seccomp:") == "Seccomp:\t2" && !users.isEmpty() &&
                         NamespaceOf(pid, "user") != users && NamespaceOf(pid, "pid") != pids);
                }
            },
            asNobody);

        QVERIFY2(run.ok, qPrintable(run.errors));
        QVERIFY2(run.text.contains(QStringLiteral("a page")), qPrintable(run.text));
        QVERIFY(sandboxed);
        QVERIFY2(!run.errors.contains(QLatin1String(kSandboxNote)), qPrintable(run.errors));
        QVERIFY2(!run.errors.contains(QLatin1String(kLayerNote)), qPrintable(run.errors));
    }

    // The limit holds for the whole viewer, its own process included: when dropping the page
    // does not bring it under the limit (no viewer fits in 50 MiB), it ends by itself and
    // says why.
    void theWholeViewerEndsWhenDroppingThePageIsNotEnough() {
        QTemporaryDir dir;
        QProcess viewer;
        viewer.setProgram(QStringLiteral(KORVANEL_PAGE_VIEWER));
        viewer.setArguments({QStringLiteral("--memory-limit-mb"), QStringLiteral("50")});
        viewer.setStandardErrorFile(dir.filePath(QStringLiteral("errors")));
        viewer.start();
        QVERIFY(viewer.waitForStarted(kRunLimitMs));
        viewer.write("<p>a page</p>");
        viewer.closeWriteChannel();
        // Every process of the viewer's, seen while it runs.
        std::set<pid_t> seen;
        QElapsedTimer elapsed;
        elapsed.start();
        while (!viewer.waitForFinished(20) && elapsed.elapsed() < kRunLimitMs) {
            for (const auto& [pid, depth] :
                 LiveDescendants(static_cast<pid_t>(viewer.processId()))) {
                seen.insert(pid);
            }
        }

        QCOMPARE(viewer.state(), QProcess::NotRunning);
        QCOMPARE(viewer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(viewer.exitCode(), korvanel::viewer::kExitOverMemoryLimit);
        QFile errors(dir.filePath(QStringLiteral("errors")));
        QVERIFY(errors.open(QIODevice::ReadOnly));
        QVERIFY(errors.readAll().contains("more than 50 MiB held with the page dropped"));
        QVERIFY(!seen.empty());
        QVERIFY(QTest::qWaitFor([&] { return std::all_of(seen.begin(), seen.end(), IsGone); },
                                kEndLimitMs));
    }

    // The program that started the viewer ends, however: the viewer and every process of its
    // engine end too.
    void theViewerEndsWithTheProgramThatStartedIt_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("killed") << static_cast<int>(SIGKILL);
        QTest::newRow("terminated") << static_cast<int>(SIGTERM);
    }
    void theViewerEndsWithTheProgramThatStartedIt() {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString capture = dir.filePath(QStringLiteral("page.html"));
        {
            QFile file(capture);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<p>a page that stays on screen</p>");
        }
        QProcess parent;
        parent.setProgram(QCoreApplication::applicationFilePath());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kParentVariable), capture);
        parent.setProcessEnvironment(environment);
        parent.setStandardErrorFile(QProcess::nullDevice());
        // Should this test end first, the stand-in for the window ends too, and its viewer.
        parent.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        parent.start();
        QVERIFY(parent.waitForStarted(kRunLimitMs));
        const auto parentPid = static_cast<pid_t>(parent.processId());

        // The page is shown once a page process runs: below a zygote, below the viewer.
        std::map<pid_t, int> running;
        QVERIFY(QTest::qWaitFor(
            [&] {
                running = LiveDescendants(parentPid);
                for (const auto& [pid, depth] : running) {
                    if (depth >= 3) {
                        return true;
                    }
                }
                return false;
            },
            kRunLimitMs));
        QTest::qWait(500);
        running = LiveDescendants(parentPid);

        QCOMPARE(::kill(parentPid, signal), 0);
        QVERIFY(parent.waitForFinished(kRunLimitMs));

        std::set<pid_t> left;
        const bool allGone = QTest::qWaitFor(
            [&] {
                left.clear();
                for (const auto& [pid, depth] : running) {
                    if (!IsGone(pid)) {
                        left.insert(pid);
                    }
                }
                return left.empty();
            },
            kEndLimitMs);
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        QVERIFY2(
            allGone,
            qPrintable(
                QStringLiteral("%1 of %2 processes left").arg(left.size()).arg(running.size())));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kParentVariable)) {
        return RunAsViewerParent(argc, argv, qgetenv(kParentVariable));
    }
    QCoreApplication app(argc, argv);
    PageViewerTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "page_viewer_test.moc"

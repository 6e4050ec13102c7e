// SPDX-License-Identifier: MIT
// The page viewer program, run as the main window runs it: what it shows of a capture (the
// reply's head as text, the page in the character set the reply declares), its message pages,
// its memory limit, and that a page which names a loopback server and a local file in every
// kind of reference leads to no connection and no read of the file.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/Loopback.h"

namespace {

constexpr int kRunLimitMs = 60000;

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
};

QTEST_GUILESS_MAIN(PageViewerTest)
#include "page_viewer_test.moc"

// SPDX-License-Identifier: MIT
// The capture file shown as a page: what the page dialog shows, how it decodes the reply, that
// it reaches neither the network nor other local files, and that it shows nothing when the file
// cannot be read. Hostile pages (scripts, frames, every kind of reference to a loopback server,
// to a host by name and to a FIFO, clicked file: links, a body of 20 MB) show their text and
// run, fetch and open nothing.

#include "CapturePage.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <optional>
#include <thread>

#include "ui/UiTestSupport.h"

namespace {

constexpr int kDialogDeadlineMs = 20000;  // for a page dialog to appear and close on a busy machine
constexpr int kPollIntervalMs = 10;
// The longest the window thread may stop taking its timers while a heavy page opens: ten times
// the page view's target, for a loaded machine and the sanitizers.
constexpr qint64 kWindowAnswerMs = 10000;
constexpr int kQuietWindowMs = 500;  // how long a shown page is watched for a connection or a read
constexpr int kProbeDeadlineMs = 5000;
constexpr char kCaptureName[] = "capture.html";
constexpr char kDefaultCaptureName[] = "my.html";
constexpr char kCaptureVariable[] = "KORVANEL_CAPTURE_FILE";
constexpr char kMarker[] = "marker text of the page";
// What another user's page says, and the user's own page that no one else may have put there.
constexpr char kTheirPage[] = "<p>a page another user put in place of the capture</p>";
constexpr char kOwnPage[] = "<p>the user's own capture</p>";
// The messages of the page window in place of a capture.
constexpr char kNoCaptureMessage[] = "还没有捕获文件:";
constexpr char kUnreadableMessage[] = "无法读取捕获文件:";
constexpr char kNotPrivateMessage[] = "捕获文件夹不是当前用户私有的,不在其中写入或显示捕获:";
constexpr char kNotWrittenMessage[] = "无法写入捕获文件,它不是当前用户的普通文件:";
const QSize kPicturePixels(7, 5);
// What a script of a hostile page would write if it ran.
constexpr char kScriptMark[] = "SCRIPT-RAN";
// The body of the large page, and the text at its end (past what the page view lays out).
constexpr qsizetype kLargeBodyBytes = qsizetype{20} * 1024 * 1024;
constexpr char kLargeBodyEnd[] = "end of the large body";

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

// Makes dir the working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const QString& dir) : m_old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~ScopedCwd() { QDir::setCurrent(m_old); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    QString m_old;
};

using korvanel::test::LoopbackListener;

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

// The listener's address as a page names it: by IP address, or by the system's name for the
// loopback address.
QString Url(const LoopbackListener& listener) {
    return QStringLiteral("http://127.0.0.1:%1").arg(listener.Port());
}
QString NamedUrl(const LoopbackListener& listener) {
    return QStringLiteral("http://localhost:%1").arg(listener.Port());
}

// True when a connection waits to be accepted by `listener`.
bool HasConnection(const LoopbackListener& listener) {
    pollfd entry{listener.Fd(), POLLIN, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// Watches the files of one directory for being opened or read.
class OpenWatch {
public:
    explicit OpenWatch(const QString& dir) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0 &&
            inotify_add_watch(m_fd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS) < 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~OpenWatch() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool IsWatching() const { return m_fd >= 0; }

    // Names of the files opened or read since the last call (the directory itself not counted).
    QStringList TakeOpened() {
        QStringList names;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                return names;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    names << QFile::decodeName(event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
};

// A FIFO in a directory of its own, and a thread that tells whether anyone opens it for reading
// while the probe runs: a writer's non-blocking open succeeds exactly when a reader has it open,
// and fails with ENXIO otherwise. A reader that blocks in its open is let go at once by the
// probe's own open, so a page that opens the FIFO cannot hang the test.
class FifoProbe {
public:
    FifoProbe() {
        if (m_dir.isValid() && mkfifo(QFile::encodeName(Path()).constData(), 0600) == 0) {
            m_bMade = true;
        }
    }
    ~FifoProbe() { Stop(); }
    FifoProbe(const FifoProbe&) = delete;
    FifoProbe& operator=(const FifoProbe&) = delete;

    bool IsMade() const { return m_bMade; }
    QString Path() const { return m_dir.filePath(QStringLiteral("fifo")); }
    QString Url() const { return QUrl::fromLocalFile(Path()).toString(); }

    void Start() {
        m_bStop = false;
        m_thread = std::thread([this] {
            const QByteArray path = QFile::encodeName(Path());
            while (!m_bStop.load()) {
                const int fd = open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_bOpened = true;
                    close(fd);
                } else if (errno != ENXIO) {
                    m_nOtherError = errno;
                }
                ++m_nLooks;
                pollfd none{-1, 0, 0};
                poll(&none, 1, kLookIntervalMs);
            }
        });
    }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // Whether a reader had the FIFO open at any look, how many looks there were, and the error
    // of a look that failed other than with ENXIO (0 if none).
    bool WasOpened() const { return m_bOpened.load(); }
    int Looks() const { return m_nLooks.load(); }
    int OtherError() const { return m_nOtherError.load(); }

private:
    static constexpr int kLookIntervalMs = 2;
    QTemporaryDir m_dir;
    bool m_bMade = false;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bOpened{false};
    std::atomic<int> m_nLooks{0};
    std::atomic<int> m_nOtherError{0};
    std::thread m_thread;
};

// What one call of ShowCaptureFileAsHtml showed.
struct ShownPage {
    bool bResult = false;       // what the call returned
    bool bDialogSeen = false;   // a page dialog was open while the call ran
    bool bForcedClose = false;  // the dialog ignored the close and the test ended it
    QString strTitle;
    QString strText;
    QString strNote;
    bool bModal = false;
    QSize size;
    QWidget* pParent = nullptr;
};

enum class CloseBy { Escape, CloseBox };

// Calls ShowCaptureFileAsHtml(pOwner). While its dialog is open, records what it shows, runs
// inspect on it and closes it as closeBy says; a dialog that does not close by the deadline is
// ended so that the test fails instead of hanging.
ShownPage ShowPage(QWidget* pOwner, CloseBy closeBy = CloseBy::Escape,
                   const std::function<void(CCapturePageDlg&)>& inspect = {}) {
    ShownPage shown;
    QElapsedTimer clock;
    clock.start();
    QPointer<CCapturePageDlg> pClosing;
    QTimer timer;
    timer.setInterval(kPollIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (pClosing) {
            if (clock.hasExpired(kDialogDeadlineMs)) {
                shown.bForcedClose = true;
                pClosing->reject();
            }
            return;
        }
        CCapturePageDlg* pDlg = nullptr;
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            if (auto* pPage = qobject_cast<CCapturePageDlg*>(pWidget);
                pPage && pPage->isVisible()) {
                pDlg = pPage;
            }
        }
        if (pDlg == nullptr) {
            return;
        }
        timer.stop();  // inspect may wait in an event loop of its own
        shown.bDialogSeen = true;
        shown.strTitle = pDlg->windowTitle();
        shown.strText = pDlg->View()->toPlainText();
        shown.strNote = pDlg->Note();
        shown.bModal = pDlg->isModal();
        shown.size = pDlg->size();
        shown.pParent = pDlg->parentWidget();
        if (inspect) {
            inspect(*pDlg);
        }
        pClosing = pDlg;
        if (closeBy == CloseBy::Escape) {
            QWidget* pFocus = pDlg->focusWidget();
            QTest::keyClick(pFocus != nullptr ? pFocus : pDlg->View(), Qt::Key_Escape);
        } else {
            pDlg->close();  // what the window's close box sends
        }
        timer.start();
    });
    timer.start();
    shown.bResult = ShowCaptureFileAsHtml(pOwner);
    timer.stop();
    return shown;
}

QByteArray HttpReply(const QByteArray& head, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + head + "\r\n" + body;
}

// Rows of pages that refer to something: what goes into the page's head, its body tag and its
// body, with %1 standing for where the things referred to are.
void AddReferenceColumns() {
    QTest::addColumn<QString>("head");
    QTest::addColumn<QString>("bodyAttributes");
    QTest::addColumn<QString>("body");
}

QTestData& AddReferenceRow(const char* name, const char* head, const char* bodyAttributes,
                           const char* body) {
    return QTest::newRow(name) << QString::fromUtf8(head) << QString::fromUtf8(bodyAttributes)
                               << QString::fromUtf8(body);
}

// The page of the current reference row, with where stood for %1 and the marker text after
// the reference.
QByteArray ReferencePage(const QString& where) {
    QFETCH(QString, head);
    QFETCH(QString, bodyAttributes);
    QFETCH(QString, body);
    const QString page = QStringLiteral("<html><head>") + head + QStringLiteral("</head><body") +
                         bodyAttributes + QStringLiteral(">") + body + QStringLiteral("<p>") +
                         QLatin1String(kMarker) + QStringLiteral("</p></body></html>");
    return QString(page).replace(QLatin1String("%1"), where).toUtf8();
}

}  // namespace

class CapturePageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsRawReplyInOwnedModalDialog();
    void closesOnEscapeAndCloseBox_data();
    void closesOnEscapeAndCloseBox();
    void titleNamesDefaultCaptureFile();
    void loopbackReferencesMakeNoConnection_data();
    void loopbackReferencesMakeNoConnection();
    void clickOnLinkFollowsNothing();
    void localFileReferencesAreNotRead_data();
    void localFileReferencesAreNotRead();
    void missingCaptureShowsMessage_data();
    void missingCaptureShowsMessage();
    void ownCaptureShowsWhateverItsMode_data();
    void ownCaptureShowsWhateverItsMode();
    void captureFolderNotPrivateShowsMessage_data();
    void captureFolderNotPrivateShowsMessage();
    void linkToPrivateFolderInOwnFolderShowsCapture();
    void hostilePageRunsFetchesAndOpensNothing_data();
    void hostilePageRunsFetchesAndOpensNothing();
    void largeHostilePageShowsItsStart();
    void heavyPageShowsWhileWindowAnswers_data();
    void heavyPageShowsWhileWindowAnswers();

private:
    QString CapturePath() const { return m_dir->filePath(QLatin1String(kCaptureName)); }
    void WriteCapture(const QByteArray& bytes);

    std::optional<QTemporaryDir> m_dir;
    std::optional<ScopedEnv> m_captureEnv;
};

void CapturePageTest::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_captureEnv.emplace(kCaptureVariable, QFile::encodeName(CapturePath()));
}

void CapturePageTest::cleanup() {
    m_captureEnv.reset();
    m_dir.reset();
}

void CapturePageTest::WriteCapture(const QByteArray& bytes) {
    QFile file(CapturePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

void CapturePageTest::showsRawReplyInOwnedModalDialog() {
    WriteCapture(HttpReply("Content-Type: text/html\r\nServer: test-server\r\n",
                           "<html><head><title>T</title></head><body>"
                           "<h1>Hello page</h1><p>second paragraph</p></body></html>"));
    QWidget owner;
    owner.show();

    const ShownPage shown = ShowPage(&owner);

    QVERIFY(shown.bResult);
    QVERIFY(shown.bDialogSeen);
    QVERIFY(!shown.bForcedClose);
    // The raw file as an HTML reader shows it: the reply head as text before the page.
    QCOMPARE(shown.strText.simplified(),
             QStringLiteral("HTTP/1.1 200 OK Content-Type: text/html Server: test-server "
                            "Hello page second paragraph"));
    QVERIFY(shown.strNote.isEmpty());
    QCOMPARE(shown.strTitle, QStringLiteral("Korvanel - capture.html"));
    QVERIFY(shown.bModal);
    QCOMPARE(shown.pParent, &owner);
    QCOMPARE(shown.size, QSize(800, 600));
    QVERIFY(owner.findChildren<CCapturePageDlg*>().isEmpty());  // gone once closed
}

void CapturePageTest::closesOnEscapeAndCloseBox_data() {
    QTest::addColumn<bool>("bEscape");  // else the close box
    QTest::newRow("Escape") << true;
    QTest::newRow("close box") << false;
}

void CapturePageTest::closesOnEscapeAndCloseBox() {
    QFETCH(bool, bEscape);
    WriteCapture("<p>closing</p>");
    QWidget owner;
    owner.show();

    const ShownPage shown = ShowPage(&owner, bEscape ? CloseBy::Escape : CloseBy::CloseBox);

    QVERIFY(shown.bDialogSeen);
    QVERIFY(!shown.bForcedClose);
    QVERIFY(shown.bResult);
    QVERIFY(owner.findChildren<CCapturePageDlg*>().isEmpty());
}

void CapturePageTest::titleNamesDefaultCaptureFile() {
    ScopedEnv noCapture(kCaptureVariable, std::nullopt);
    ScopedEnv home("HOME", QFile::encodeName(m_dir->path()));
    ScopedEnv noCache("XDG_CACHE_HOME", std::nullopt);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral(".cache/korvanel")));
    QFile file(
        m_dir->filePath(QStringLiteral(".cache/korvanel/") + QLatin1String(kDefaultCaptureName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<p>from the home directory</p>");
    file.close();

    const ShownPage shown = ShowPage(nullptr);

    QVERIFY(shown.bResult);
    QCOMPARE(shown.strTitle, QStringLiteral("Korvanel - my.html"));
    QVERIFY(shown.strText.contains(QLatin1String("from the home directory")));
}

void CapturePageTest::loopbackReferencesMakeNoConnection_data() {
    AddReferenceColumns();
    // %1 stands for the listener's URL.
    AddReferenceRow("img src", "", "", "<img src=\"%1/picture.png\">");
    AddReferenceRow("img src with size", "", "", "<img width=20 height=20 src=\"%1/sized.png\">");
    AddReferenceRow("link stylesheet",
                    "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1/style.css\">", "", "");
    AddReferenceRow("style import", "<style>@import url(\"%1/imported.css\");</style>", "", "");
    AddReferenceRow("iframe", "", "", "<iframe src=\"%1/frame.html\"></iframe>");
    AddReferenceRow("script src", "<script src=\"%1/script.js\"></script>", "", "");
    AddReferenceRow("body background", "", " background=\"%1/back.png\"", "");
    AddReferenceRow("css background-image", "", "",
                    "<p style=\"background-image: url(%1/cssback.png)\">styled</p>");
    AddReferenceRow("meta refresh", "<meta http-equiv=\"refresh\" content=\"0; url=%1/next\">", "",
                    "");
    AddReferenceRow("object and embed", "", "",
                    "<object data=\"%1/object.bin\"></object><embed src=\"%1/embed.bin\">");
}

void CapturePageTest::loopbackReferencesMakeNoConnection() {
    LoopbackListener listener;
    WriteCapture(HttpReply("Content-Type: text/html\r\n", ReferencePage(Url(listener))));
    bool bConnected = false;

    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        dlg.View()
            ->viewport()
            ->grab();  // lays the page out and paints it: then resources are asked for
        bConnected = QTest::qWaitFor([&] { return HasConnection(listener); }, kQuietWindowMs);
    });

    QVERIFY(shown.bResult);
    QVERIFY2(shown.strText.contains(QLatin1String(kMarker)), qPrintable(shown.strText));
    QVERIFY(!bConnected);
    QVERIFY(!HasConnection(listener));
    // The listener does notice a peer, so the checks above could fail.
    const uitest::LoopbackClient probe(listener.Port());
    QVERIFY(probe.IsConnected());
    QVERIFY(QTest::qWaitFor([&] { return HasConnection(listener); }, kProbeDeadlineMs));
}

void CapturePageTest::clickOnLinkFollowsNothing() {
    LoopbackListener listener;
    WriteCapture(
        ("<p>before <a href=\"" + Url(listener) + "/next\">follow me</a> after</p>").toUtf8());
    int nClicks = 0;
    bool bConnected = false;
    QString strTextAfter;
    QUrl sourceAfter;

    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        CCapturePageView* pView = dlg.View();
        QSignalSpy clicks(pView, &QTextBrowser::anchorClicked);
        QTextCursor link = pView->document()->find(QStringLiteral("follow me"));
        link.setPosition(link.selectionStart() + 3);
        QTest::mouseClick(pView->viewport(), Qt::LeftButton, {}, pView->cursorRect(link).center());
        bConnected = QTest::qWaitFor([&] { return HasConnection(listener); }, kQuietWindowMs);
        nClicks = static_cast<int>(clicks.count());
        strTextAfter = pView->toPlainText();
        sourceAfter = pView->source();
    });

    QVERIFY(shown.bResult);
    QCOMPARE(nClicks, 1);  // the click did land on the link
    QVERIFY(!bConnected);
    QVERIFY(!HasConnection(listener));
    QCOMPARE(strTextAfter, shown.strText);  // still the same page
    QVERIFY(sourceAfter.isEmpty());
}

void CapturePageTest::localFileReferencesAreNotRead_data() {
    AddReferenceColumns();
    QTest::addColumn<QString>("image");  // an image reference to look up in the document, or ""
    // %1 stands for the directory of the referenced files.
    AddReferenceRow("img src file URL", "", "", "<img src=\"file://%1/picture.png\">")
        << QStringLiteral("file://%1/picture.png");
    AddReferenceRow("img src absolute path", "", "", "<img src=\"%1/picture.png\">")
        << QStringLiteral("%1/picture.png");
    AddReferenceRow("img src relative path", "", "", "<img src=\"picture.png\">")
        << QStringLiteral("picture.png");
    AddReferenceRow("link stylesheet file URL",
                    "<link rel=\"stylesheet\" type=\"text/css\" href=\"file://%1/style.css\">", "",
                    "")
        << QString();
    AddReferenceRow("style import", "<style>@import url(\"%1/style.css\");</style>", "", "")
        << QString();
    AddReferenceRow("body background", "", " background=\"%1/picture.png\"", "") << QString();
    AddReferenceRow("table background", "", "",
                    "<table background=\"%1/picture.png\"><tr><td>cell</td></tr></table>")
        << QString();
    AddReferenceRow("css background-image", "", "",
                    "<p style=\"background-image: url(%1/picture.png)\">styled</p>")
        << QString();
    AddReferenceRow("iframe file URL", "", "", "<iframe src=\"file://%1/frame.html\"></iframe>")
        << QString();
}

void CapturePageTest::localFileReferencesAreNotRead() {
    QFETCH(QString, image);
    QTemporaryDir filesDir;
    QVERIFY(filesDir.isValid());
    const QString dir = filesDir.path();
    QImage picture(kPicturePixels, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(dir + QStringLiteral("/picture.png")));
    for (const char* name : {"/style.css", "/frame.html"}) {
        QFile file(dir + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("p { color: red }");
    }
    ScopedCwd cwd(dir);  // where a relative reference would be looked for
    WriteCapture(HttpReply("Content-Type: text/html\r\n", ReferencePage(dir)));
    OpenWatch watch(dir);
    if (!watch.IsWatching()) {
        QSKIP("inotify is not available here");
    }
    QStringList opened;
    QVariant imageResource;

    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        dlg.View()
            ->viewport()
            ->grab();  // lays the page out and paints it: then resources are asked for
        // The names gathered while waiting are checked below.
        static_cast<void>(QTest::qWaitFor([&] { return !(opened += watch.TakeOpened()).isEmpty(); },
                                          kQuietWindowMs));
        if (!image.isEmpty()) {
            imageResource = dlg.View()->document()->resource(
                QTextDocument::ImageResource,
                QUrl(QString(image).replace(QLatin1String("%1"), dir)));
        }
        opened += watch.TakeOpened();
    });

    QVERIFY(shown.bResult);
    QVERIFY2(shown.strText.contains(QLatin1String(kMarker)), qPrintable(shown.strText));
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(' '))));
    if (!image.isEmpty()) {
        QVERIFY(imageResource.value<QImage>().size() != kPicturePixels);
    }
    // The watch does notice a read, so the check above could fail.
    QFile probe(dir + QStringLiteral("/style.css"));
    QVERIFY(probe.open(QIODevice::ReadOnly));
    QVERIFY(QTest::qWaitFor([&] { return !watch.TakeOpened().isEmpty(); }, kProbeDeadlineMs));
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
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.show();

    const ShownPage shown = ShowPage(&owner);

    // The page window opens anyway, with one line that says why there is no page.
    QVERIFY(shown.bResult);
    QVERIFY(shown.bDialogSeen);
    QVERIFY(!shown.bForcedClose);
    QCOMPARE(shown.strText, message + CapturePath());
    QCOMPARE(shown.strTitle, QStringLiteral("Korvanel - capture.html"));
    QCOMPARE(shown.pParent, &owner);
    QCOMPARE(owner.windowTitle(), QStringLiteral("owner"));
    QVERIFY(owner.findChildren<CCapturePageDlg*>().isEmpty());
    QCOMPARE(QFileInfo::exists(CapturePath()), bExisted);  // not created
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

    const ShownPage shown = ShowPage(nullptr);

    QVERIFY(shown.bDialogSeen);
    QCOMPARE(shown.strText, QStringLiteral("the user's own capture"));
}

// A capture folder that is not the user's own, that others may write into, or that is reached
// through a link another user could have put there: the page window says so, naming the folder,
// and shows nothing from it, not even a file of the user's own.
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

    const ShownPage shown = ShowPage(nullptr);

    QVERIFY(shown.bDialogSeen);
    QVERIFY(!shown.bForcedClose);
    QCOMPARE(shown.strText, QString::fromUtf8(kNotPrivateMessage) + named);
    QCOMPARE(shown.strTitle, QStringLiteral("Korvanel - ") + capture.mid(1));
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

    const ShownPage shown = ShowPage(nullptr);

    QVERIFY(shown.bDialogSeen);
    QCOMPARE(shown.strText, QStringLiteral("the user's own capture"));
}

// Rows of hostile pages: head, body attributes and body, where %1 stands for the loopback
// listener's URL, %2 for the same server named by host name, %3 for the FIFO's file: URL and %4
// for its plain path; and the text of a link to click, or "".
void CapturePageTest::hostilePageRunsFetchesAndOpensNothing_data() {
    AddReferenceColumns();
    QTest::addColumn<QString>("click");
    AddReferenceRow("inline scripts", "<script>document.write('SCRIPT' + '-RAN');</script>",
                    " onload=\"document.body.innerHTML = 'SCRIPT' + '-RAN'\"",
                    "<script type=\"text/javascript\">document.title = 'SCRIPT' + '-RAN';"
                    "location = '%1/ran';</script><noscript>no script here</noscript>")
        << QString();
    AddReferenceRow("script sources",
                    "<script src=\"%2/a.js\"></script><script src=\"%3\"></script>", "",
                    "<script src=\"%4\"></script>")
        << QString();
    AddReferenceRow("img: by host name, loopback, FIFO URL and path", "", "",
                    "<img src=\"%2/a.png\"><img src=\"%1/b.png\"><img src=\"%3\">"
                    "<img src=\"%4\"><img srcset=\"%1/c.png 1x, %3 2x\">")
        << QString();
    AddReferenceRow(
        "link stylesheet and icon",
        "<link rel=\"stylesheet\" href=\"%2/s.css\"><link rel=\"stylesheet\" href=\"%3\">"
        "<link rel=\"icon\" href=\"%1/favicon.ico\"><link rel=\"preload\" href=\"%4\">",
        "", "")
        << QString();
    // A page may hold its style sheet links in its body; the text after them is still shown.
    AddReferenceRow("link stylesheet in the body", "", "",
                    "<p>before the link</p><link rel=\"stylesheet\" href=\"%3\">")
        << QString();
    AddReferenceRow("link in the body with < in a quoted value", "", "",
                    "<p>before the link</p><link title=\"a<b\" rel=\"stylesheet\" href=\"%3\">"
                    "<link title='c<d' href=\"%1/s.css\">")
        << QString();
    // Browsers ignore a head start tag inside the body.
    AddReferenceRow("stray head start tag in the body", "", "",
                    "<p>before the head</p><head><link rel=\"stylesheet\" href=\"%3\">")
        << QString();
    AddReferenceRow("style @import and @font-face",
                    "<style>@import url(\"%2/i.css\"); @import \"%3\";"
                    "@font-face { font-family: f; src: url(%4); } p { font-family: f; }</style>",
                    "", "")
        << QString();
    AddReferenceRow("iframes", "", "",
                    "<iframe src=\"%2/f.html\"></iframe><iframe src=\"%3\"></iframe>")
        << QString();
    AddReferenceRow("frames", "", "",
                    "<frameset cols=\"50%,50%\"><frame src=\"%1/f.html\"><frame src=\"%3\">"
                    "</frameset>")
        << QString();
    AddReferenceRow("object and embed", "", "",
                    "<object data=\"%2/o.bin\"></object><object data=\"%3\"></object>"
                    "<embed src=\"%4\"><embed src=\"%1/e.swf\">")
        << QString();
    AddReferenceRow("media, input image and svg image", "", "",
                    "<video src=\"%1/v.mp4\" poster=\"%3\"></video>"
                    "<audio><source src=\"%4\"></audio><input type=\"image\" src=\"%3\">"
                    "<svg><image href=\"%2/i.png\"/></svg>")
        << QString();
    AddReferenceRow("backgrounds from the FIFO", "", " background=\"%3\"",
                    "<table background=\"%4\"><tr><td>cell</td></tr></table>"
                    "<p style=\"background-image: url(%3)\">styled</p>")
        << QString();
    AddReferenceRow("base element before relative references", "<base href=\"%1/\">", "",
                    "<img src=\"relative.png\"><a href=\"relative.html\">relative</a>")
        << QString();
    AddReferenceRow("refresh to the FIFO", "<meta http-equiv=\"refresh\" content=\"0; url=%3\">",
                    "", "")
        << QString();
    AddReferenceRow("clicked file: link to the FIFO", "", "",
                    "<p><a href=\"%3\">open the fifo</a></p>")
        << QStringLiteral("open the fifo");
    AddReferenceRow("clicked plain path to the FIFO", "", "",
                    "<p><a href=\"%4\">open the path</a></p>")
        << QStringLiteral("open the path");
    AddReferenceRow("clicked link by host name", "", "",
                    "<p><a href=\"%2/next\">go by name</a></p>")
        << QStringLiteral("go by name");
}

// Fills the placeholders of a hostile row's page (see its _data).
QByteArray HostilePage(const LoopbackListener& listener, const FifoProbe& fifo) {
    QString page = QString::fromUtf8(ReferencePage(QStringLiteral("%1")));
    return page.replace(QLatin1String("%1"), Url(listener))
        .replace(QLatin1String("%2"), NamedUrl(listener))
        .replace(QLatin1String("%3"), fifo.Url())
        .replace(QLatin1String("%4"), fifo.Path())
        .toUtf8();
}

// While a page is shown: lays it out and paints it, clicks the link whose text is `click` (if
// any), and watches the listener for kQuietWindowMs. Returns whether a connection came.
bool ExerciseShownPage(CCapturePageDlg& dlg, const LoopbackListener& listener,
                       const QString& click) {
    CCapturePageView* pView = dlg.View();
    pView->viewport()->grab();  // lays the page out and paints it: then resources are asked for
    if (!click.isEmpty()) {
        QTextCursor link = pView->document()->find(click);
        if (!link.isNull()) {
            link.setPosition(link.selectionStart() + 2);
            QTest::mouseClick(pView->viewport(), Qt::LeftButton, {},
                              pView->cursorRect(link).center());
        }
    }
    return QTest::qWaitFor([&] { return HasConnection(listener); }, kQuietWindowMs);
}

void CapturePageTest::hostilePageRunsFetchesAndOpensNothing() {
    QFETCH(QString, click);
    LoopbackListener listener;
    FifoProbe fifo;
    QVERIFY(fifo.IsMade());
    WriteCapture(HttpReply("Content-Type: text/html\r\n", HostilePage(listener, fifo)));
    bool bConnected = false;
    bool bClickLanded = click.isEmpty();
    QString strTextAfter;

    fifo.Start();
    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        QSignalSpy clicks(dlg.View(), &QTextBrowser::anchorClicked);
        bConnected = ExerciseShownPage(dlg, listener, click);
        bClickLanded = bClickLanded || clicks.count() == 1;
        strTextAfter = dlg.View()->toPlainText();
    });
    fifo.Stop();

    QVERIFY(shown.bResult);
    QVERIFY(!shown.bForcedClose);
    QVERIFY2(shown.strText.contains(QLatin1String(kMarker)), qPrintable(shown.strText));
    QVERIFY2(!shown.strText.contains(QLatin1String(kScriptMark)), qPrintable(shown.strText));
    QVERIFY2(!shown.strTitle.contains(QLatin1String(kScriptMark)), qPrintable(shown.strTitle));
    QCOMPARE(strTextAfter, shown.strText);  // nothing changed the page while it was shown
    QVERIFY(bClickLanded);
    QVERIFY(!bConnected);
    QVERIFY(!HasConnection(listener));
    QVERIFY(fifo.Looks() > 0);
    QVERIFY(!fifo.WasOpened());
    QCOMPARE(fifo.OtherError(), 0);

    // Both watches do notice: a reader of the FIFO, and a peer of the listener.
    fifo.Start();
    const int reader = open(QFile::encodeName(fifo.Path()).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QVERIFY(QTest::qWaitFor([&] { return fifo.WasOpened(); }, kProbeDeadlineMs));
    fifo.Stop();
    close(reader);
    const uitest::LoopbackClient probe(listener.Port());
    QVERIFY(probe.IsConnected());
    QVERIFY(QTest::qWaitFor([&] { return HasConnection(listener); }, kProbeDeadlineMs));
}

void CapturePageTest::largeHostilePageShowsItsStart() {
    LoopbackListener listener;
    FifoProbe fifo;
    QVERIFY(fifo.IsMade());
    // References at the start, 20 MB of paragraphs, and references and a script at the end.
    const QByteArray references =
        (QStringLiteral("<img src=\"%1/a.png\"><img src=\"%2\"><iframe src=\"%2\"></iframe>")
             .arg(Url(listener), fifo.Url()))
            .toUtf8();
    const QByteArray head = (QStringLiteral("<head><link rel=\"stylesheet\" href=\"%1/s.css\">"
                                            "<style>@import url(\"%2\");</style></head>")
                                 .arg(Url(listener), fifo.Url()))
                                .toUtf8();
    QByteArray body =
        "<html>" + head + "<body>" + references + "<p>" + QByteArray(kMarker) + "</p>";
    const QByteArray paragraph = "<p>filler text of a large reply, line after line</p>\n";
    body.reserve(kLargeBodyBytes + 4096);
    while (body.size() < kLargeBodyBytes) {
        body += paragraph;
    }
    body += references + "<script>document.write('SCRIPT' + '-RAN');</script><p>" +
            QByteArray(kLargeBodyEnd) + "</p></body></html>";
    QVERIFY(body.size() > kLargeBodyBytes);
    WriteCapture(HttpReply("Content-Type: text/html\r\n", body));
    bool bConnected = false;

    fifo.Start();
    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        // The end of the page scrolled into view and painted.
        dlg.View()->moveCursor(QTextCursor::End);
        dlg.View()->ensureCursorVisible();
        bConnected = ExerciseShownPage(dlg, listener, QString());
    });
    fifo.Stop();

    QVERIFY(shown.bResult);
    QVERIFY(shown.bDialogSeen);
    QVERIFY2(shown.strText.contains(QLatin1String(kMarker)), qPrintable(shown.strText.left(500)));
    // The page is too large to lay out whole: its start shows, and the note says where it ends.
    QVERIFY(!shown.strText.contains(QLatin1String(kLargeBodyEnd)));
    QVERIFY2(shown.strNote.contains(QStringLiteral("个字符之后的内容")), qPrintable(shown.strNote));
    QVERIFY(!shown.strText.contains(QLatin1String(kScriptMark)));
    QVERIFY(!bConnected);
    QVERIFY(!HasConnection(listener));
    QVERIFY(fifo.Looks() > 0);
    QVERIFY(!fifo.WasOpened());
    QCOMPARE(fifo.OtherError(), 0);
}

void CapturePageTest::heavyPageShowsWhileWindowAnswers_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("noted");  // a part of the note of what was left out
    QTest::addColumn<QString>("shownStart");

    const auto repeat = [](const char* piece, qsizetype count) {
        return QByteArray(piece).repeated(count);
    };
    const auto nested = [&](int depth) {
        return repeat("<table><tr><td>", depth) + "x" + repeat("</td></tr></table>", depth);
    };
    const QString tail = QStringLiteral("个字符之后的内容");
    const QString tables = QStringLiteral("表格的排版");
    const QString sizes = QStringLiteral("过大的字号和尺寸");
    QTest::newRow("22 nested tables in 797 bytes")
        << nested(22) + QByteArray(797 - nested(22).size() - 45, ' ') << tables << "x";
    QTest::newRow("30 nested tables") << nested(30) << tables << "x";
    QTest::newRow("32 MB of <p>x</p>") << repeat("<p>x</p>", 4 * 1024 * 1024 - 8) << tail << "x";
    QTest::newRow("1 MB of x with no space") << QByteArray(1024 * 1024, 'x') << tail << "xxx";
    QTest::newRow("3 million &amp;") << repeat("&amp;", 3000000) << tail << "&&&";
    QTest::newRow("1000 x 1000 table")
        << "<table>" + ("<tr>" + repeat("<td>x</td>", 1000) + "</tr>").repeated(1000) + "</table>"
        << tables << "x";
    QTest::newRow("1000 rows with colspan=10000")
        << "<table>" + repeat("<tr><td colspan=10000>x</td></tr>", 1000) + "</table>" << sizes
        << "x";
    QTest::newRow("2000 x font-size:20000px")
        << repeat("<p style=\"font-size:20000px\">x</p>", 2000) << sizes << "x";
    QTest::newRow("100,000 nested div") << repeat("<div>", 100000) + "x" + repeat("</div>", 100000)
                                        << QStringLiteral("嵌套过深的标签") << "x";
    QTest::newRow("a million img")
        << repeat("<img>", 1000000) << QStringLiteral("张之后的图片") << "";
}

// Each page that once held the window for a minute or more: the page shows with its note, and a
// timer on the window thread keeps firing meanwhile (the bound is generous: it catches a
// freeze; bench/capture_page_bench measures the time).
void CapturePageTest::heavyPageShowsWhileWindowAnswers() {
    QFETCH(QByteArray, body);
    QFETCH(QString, noted);
    QFETCH(QString, shownStart);
    WriteCapture(HttpReply("Content-Type: text/html\r\n", body));
    body = QByteArray();
    QElapsedTimer sinceTick;
    qint64 worstGapMs = 0;
    QTimer tick;
    tick.setInterval(kPollIntervalMs);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart()); });
    QString strPainted;

    sinceTick.start();
    tick.start();
    const ShownPage shown = ShowPage(nullptr, CloseBy::Escape, [&](CCapturePageDlg& dlg) {
        dlg.View()->viewport()->grab();  // laid out and painted
        strPainted = dlg.View()->toPlainText();
    });
    tick.stop();

    QVERIFY(shown.bResult);
    QVERIFY(shown.bDialogSeen);
    QVERIFY(!shown.bForcedClose);
    QVERIFY2(shown.strNote.contains(noted), qPrintable(shown.strNote));
    const QString strText = shown.strText.simplified().remove(QChar(0x200b));
    QVERIFY2(
        strText.startsWith(
            (QStringLiteral("HTTP/1.1 200 OK Content-Type: text/html ") + shownStart).trimmed()),
        qPrintable(strText.left(200)));
    QCOMPARE(strPainted, shown.strText);
    QVERIFY2(worstGapMs < kWindowAnswerMs, qPrintable(QString::number(worstGapMs)));
}

int main(int argc, char** argv) {
    // The test never uses a real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    CapturePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "capture_page_test.moc"

// SPDX-License-Identifier: MIT
// Korvanel's page viewer: shows the capture of the latest reply, read from standard input, as
// a browser shows a page, in a process of its own that the main window starts and never waits
// for. It ends when its window closes, when the program that started it is gone, or when it
// holds more memory than its limit with its page dropped.

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QRect>
#include <QScreen>
#include <QTextStream>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "CaptureText.h"
#include "EngineGuard.h"
#include "PageViewer.h"

namespace {

constexpr int kPageWidth = 800;
constexpr int kPageHeight = 600;
constexpr qint64 kDefaultMemoryLimitMiB = 1024;
constexpr char kTitlePrefix[] = "Korvanel - ";
constexpr char kCutNote[] = "(只显示了前 %1 MB)";

// "x,y,w,h" as a rectangle; an empty one when the text is not that.
QRect ParseGeometry(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        return {};
    }
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) {
            return {};
        }
    }
    return QRect(values[0], values[1], values[2], values[3]);
}

}  // namespace

int main(int argc, char** argv) {
    korvanel::viewer::EndWithStarter();
    // Nothing from outside may undo the viewer's settings: the engine gets the allowed part of
    // its environment, and none of the arguments, which the engine would read as its switches.
    korvanel::viewer::ConfineEngineEnvironment();
    // Where the engine cannot sandbox (as root, or without user namespaces), it would refuse to
    // start; say so once and go without.
    const QString sandboxOff = korvanel::viewer::SandboxUnavailableReason();
    if (!sandboxOff.isEmpty()) {
        std::fputs(sandboxOff.toLocal8Bit().constData(), stderr);
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    int applicationArgc = 1;
    char* applicationArgv[] = {argv[0], nullptr};
    korvanel::viewer::RegisterPageScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(applicationArgc, applicationArgv);
    QCoreApplication::setApplicationName(QStringLiteral("korvanel-page-viewer"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows a reply captured by Korvanel, read from standard input."));
    parser.addHelpOption();
    const QCommandLineOption titleOption(QStringLiteral("title"),
                                         QStringLiteral("The file name in the window's title."),
                                         QStringLiteral("name"));
    const QCommandLineOption messageOption(
        QStringLiteral("message"), QStringLiteral("Show this one-line message, read no input."),
        QStringLiteral("text"));
    const QCommandLineOption ownerOption(
        QStringLiteral("transient-for"),
        QStringLiteral("The window to stay over (a native window id)."), QStringLiteral("id"));
    const QCommandLineOption geometryOption(
        QStringLiteral("over"),
        QStringLiteral("The owner's frame x,y,w,h: the window opens over it, no larger."),
        QStringLiteral("x,y,w,h"));
    const QCommandLineOption memoryOption(
        QStringLiteral("memory-limit-mb"),
        QStringLiteral("Past this many MiB held by the viewer with its engine, the page gives way"
                       " to a message; still past it 10 s later, the viewer ends."),
        QStringLiteral("mib"), QString::number(kDefaultMemoryLimitMiB));
    const QCommandLineOption printOption(
        QStringLiteral("print-text"),
        QStringLiteral("Once the page is shown, write its text to standard output and end."));
    parser.addOptions(
        {titleOption, messageOption, ownerOption, geometryOption, memoryOption, printOption});
    parser.process(arguments);

    QByteArray html;
    QString title = QString::fromLatin1(kTitlePrefix) + parser.value(titleOption);
    if (parser.isSet(messageOption)) {
        html = korvanel::viewer::MessagePage(parser.value(messageOption));
    } else {
        // What could be read is shown, also when a read failed.
        const korvanel::CaptureBytes capture = korvanel::ReadCaptureBytes(STDIN_FILENO);
        if (capture.bCut) {
            title +=
                QString::fromUtf8(kCutNote).arg(korvanel::kMaxCapturePageBytes / (1024 * 1024));
        }
        html = korvanel::DecodeCapture(capture.bytes).strText.toUtf8();
    }

    bool ok = false;
    const qint64 memoryLimit = parser.value(memoryOption).toLongLong(&ok) * 1024 * 1024;
    korvanel::viewer::CPageViewer viewer(
        title, std::move(html), ok && memoryLimit > 0 ? memoryLimit : kDefaultMemoryLimitMiB << 20,
        sandboxOff.isEmpty());
    QSize size(kPageWidth, kPageHeight);
    const QRect owner = ParseGeometry(parser.value(geometryOption));
    if (owner.isValid()) {
        size = size.boundedTo(owner.size());
        viewer.resize(size);
        viewer.move(owner.center() - QPoint(size.width() / 2, size.height() / 2));
    } else {
        viewer.resize(size);
    }
    if (parser.isSet(ownerOption)) {
        const WId id = parser.value(ownerOption).toULongLong(&ok);
        viewer.winId();  // makes the native window, whose owner is set next
        if (ok && id != 0 && viewer.windowHandle() != nullptr) {
            viewer.windowHandle()->setTransientParent(QWindow::fromWinId(id));
        }
    }
    if (parser.isSet(printOption)) {
        QObject::connect(&viewer, &korvanel::viewer::CPageViewer::pageShown, &app,
                         [](bool loaded, const QString& text) {
                             QTextStream(stdout) << text;
                             std::fflush(stdout);
                             std::_Exit(loaded ? EXIT_SUCCESS : EXIT_FAILURE);
                         });
    }
    viewer.show();
    const int status = app.exec();
    std::fflush(nullptr);
    // The engine's own teardown waits for its processes; they end by themselves with this one.
    std::_Exit(status);
}

// SPDX-License-Identifier: MIT
// Times opening hostile captures as a page: for each case, the time from 从文件打开's call to
// the page painted, the longest wait between firings of a 10 ms timer on the window thread
// meanwhile, and the peak resident memory (VmHWM) above the idle process's.
//
// Usage: capture_page_bench            every case, each in a fresh process of its own
//        capture_page_bench FILE       one capture file (what the parent runs)
//
// Targets: the page painted within 2 s, the window thread never held for more than that, and
// at most 256 MB above the idle program.

#include "CapturePage.h"
#include "CaptureReader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kTickMs = 10;
constexpr double kTargetSeconds = 2.0;
constexpr long kTargetMegabytes = 256;

// The process's peak resident memory in KiB, 0 when unknown.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

QByteArray Repeat(const QByteArray& piece, qsizetype count) {
    return piece.repeated(count);
}

QByteArray NestedTables(int depth) {
    return Repeat("<table><tr><td>", depth) + "x" + Repeat("</td></tr></table>", depth);
}

struct Case {
    const char* name;
    std::function<QByteArray()> make;
};

// The captures of the freezes once found, each behind a reply head as a server sends it.
std::vector<Case> Cases() {
    return {
        {"22 nested tables", [] { return NestedTables(22); }},
        {"30 nested tables", [] { return NestedTables(30); }},
        {"32 MB of <p>x</p>", [] { return Repeat("<p>x</p>", 4 * 1024 * 1024); }},
        {"1 MB of x", [] { return QByteArray(1024 * 1024, 'x'); }},
        {"3 million &amp;", [] { return Repeat("&amp;", 3000000); }},
        {"1000 x 1000 table",
         [] {
             return "<table>" + Repeat("<tr>" + Repeat("<td>x</td>", 1000) + "</tr>", 1000) +
                    "</table>";
         }},
        {"1000 rows colspan=10000",
         [] { return "<table>" + Repeat("<tr><td colspan=10000>x</td></tr>", 1000) + "</table>"; }},
        {"2000 x font-size:20000px",
         [] { return Repeat("<p style=\"font-size:20000px\">x</p>", 2000); }},
        {"100000 nested div",
         [] { return Repeat("<div>", 100000) + "x" + Repeat("</div>", 100000); }},
        {"a million img", [] { return Repeat("<img>", 1000000); }},
        {"20 MB of text paragraphs",
         [] { return Repeat("<p>filler text of a large reply, line after line</p>\n", 400000); }},
    };
}

// Opens the capture at path as the window does and prints "seconds gap-ms megabytes".
int MeasureOne(int argc, char** argv) {
    QApplication app(argc, argv);
    qputenv("KORVANEL_CAPTURE_FILE", QFile::encodeName(QString::fromLocal8Bit(argv[1])));
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    QApplication::processEvents();
    const long idleKiB = PeakResidentKiB();

    // The reader alone first: reading, decoding and bounding, without the layout.
    QElapsedTimer readerClock;
    readerClock.start();
    static_cast<void>(korvanel::ReadCapturePage(argv[1]));
    const qint64 readerMs = readerClock.elapsed();

    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 worstGapMs = 0;
    qint64 openMs = -1;
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worstGapMs = std::max(worstGapMs, sinceTick.restart());
        if (openMs >= 0) {
            return;
        }
        for (QWidget* pWidget : QApplication::topLevelWidgets()) {
            auto* pDlg = qobject_cast<CCapturePageDlg*>(pWidget);
            if (pDlg != nullptr && pDlg->isVisible()) {
                pDlg->View()->viewport()->grab();  // laid out and painted
                openMs = clock.elapsed();
                pDlg->reject();
            }
        }
    });
    clock.start();
    sinceTick.start();
    tick.start();
    ShowCaptureFileAsHtml(&owner);
    tick.stop();
    std::printf("%.3f %lld %ld %.3f\n", static_cast<double>(openMs) / 1000.0,
                static_cast<long long>(worstGapMs), (PeakResidentKiB() - idleKiB) / 1024,
                static_cast<double>(readerMs) / 1000.0);
    return openMs >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        return MeasureOne(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }
    std::printf(
        "| Capture | Open to painted (s) | Reader alone (s) | Worst timer gap (ms) | "
        "Peak above idle (MB) | Met |\n|---|---|---|---|---|---|\n");
    bool bAllMet = true;
    for (const Case& entry : Cases()) {
        const QString path = dir.filePath(QStringLiteral("capture.html"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 1;
        }
        file.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n" + entry.make());
        file.close();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {path});
        child.waitForFinished(-1);
        double seconds = 0;
        long long gapMs = 0;
        long megabytes = 0;
        double readerSeconds = 0;
        const QByteArray out = child.readAllStandardOutput();
        const bool bRan =
            child.exitCode() == 0 && std::sscanf(out.constData(), "%lf %lld %ld %lf", &seconds,
                                                 &gapMs, &megabytes, &readerSeconds) == 4;
        const bool bMet = bRan && seconds <= kTargetSeconds && megabytes <= kTargetMegabytes;
        bAllMet = bAllMet && bMet;
        std::printf("| %s | %.3f | %.3f | %lld | %ld | %s |\n", entry.name, seconds, readerSeconds,
                    gapMs, megabytes, bRan ? (bMet ? "yes" : "not met") : "did not run");
        std::fflush(stdout);
    }
    return bAllMet ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// Times showing hostile captures in the page viewer, started by the real main window (offscreen)
// as 从文件打开 starts it: for each page, the time from the click to the viewer's page laid out,
// the longest wait between firings of a 5 ms timer on the main window's thread meanwhile, and
// the peak resident memory of the viewer with its engine's processes. Also the main window's
// own start: the time to the dialog shown and its resident memory then.
//
// Usage: page_viewer_bench VIEWER     VIEWER: the built korvanel-page-viewer
//
// Prints one line per page: name=... shown_s=... gap_ms=... peak_mb=...; and a line
// start_s=... idle_rss_mb=... for the main window. Targets: the gap at most 25 ms.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "PageViewerProcess.h"
#include "VodiRidareDlg.h"

namespace {

constexpr int kTickMs = 5;
constexpr int kSampleMs = 20;
constexpr qint64 kPageLimitMs = 120000;

QByteArray Repeat(const QByteArray& piece, qsizetype count) {
    return piece.repeated(count);
}

struct Case {
    const char* name;
    std::function<QByteArray()> make;
};

// The pages that once froze the window, each behind a reply head, and a large ordinary one.
std::vector<Case> Cases() {
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    return {
        {"rule *{margin,padding:2000px;font-size:200px} + 12000 p",
         [=] {
             return head + "<style>*{margin:2000px;padding:2000px;font-size:200px}</style>" +
                    Repeat("<p>x</p>", 12000);
         }},
        {"12000 p style=margin:1999px",
         [=] { return head + Repeat("<p style=\"margin:1999px\">x</p>", 12000); }},
        {"12000 style attributes",
         [=] {
             return head + Repeat(
                               "<p style=\"color:red;margin:10px;padding:3px;border:1px "
                               "solid;font-size:20px;line-height:30px;\">x</p>",
                               12000);
         }},
        {"100000 style elements",
         [=] { return head + Repeat("<style>p{color:red}</style>", 100000) + "<p>x</p>"; }},
        {"10 M tabs in pre",
         [=] { return head + "<pre>" + QByteArray(10000000, '\t') + "</pre>"; }},
        {"rowspan=colspan=20 grid 20x100",
         [=] {
             return head + "<table>" +
                    Repeat("<tr>" + Repeat("<td rowspan=20 colspan=20>x</td>", 20) + "</tr>", 100) +
                    "</table>";
         }},
        {"250000 huge numeric entities",
         [=] { return head + Repeat("&#99999999999999999999;", 250000); }},
        {"e + 250000 combining marks",
         [=] { return head + "<p>e" + Repeat("\xcc\x81", 250000) + "</p>"; }},
        {"32 MB of paragraphs", [=] { return head + Repeat("<p>paragraph</p>", 2000000); }},
    };
}

// The resident memory in bytes of every process that descends from this one.
qint64 DescendantsResident() {
    std::map<qint64, std::vector<qint64>> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            children[fields[1].toLongLong()].push_back(pid);
        }
    }
    qint64 total = 0;
    std::vector<qint64> pending = children[getpid()];
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
        if (statm.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = statm.readAll().split(' ');
            total += fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
        }
        const auto found = children.find(pid);
        if (found != children.end()) {
            pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
    }
    return total;
}

qint64 OwnResident() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: page_viewer_bench VIEWER\n");
        return 2;
    }
    const QString viewer = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("my.html"));
    const QString shownFile = dir.filePath(QStringLiteral("shown.txt"));
    qputenv("KORVANEL_CAPTURE_FILE", QFile::encodeName(capture));
    // The settings the window keeps stay out of the user's own too.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    // The viewer as the window starts it, writing its page's text once laid out, then ending.
    const QString wrapper = dir.filePath(QStringLiteral("viewer.sh"));
    {
        QFile script(wrapper);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec \"" + QFile::encodeName(viewer) +
                     "\" \"$@\" --print-text > \"" + QFile::encodeName(shownFile) +
                     "\" 2>/dev/null\n");
        script.close();
        QFile::setPermissions(
            wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    CPageViewerProcess::SetProgram(wrapper);

    CVodiRidareDlg dlg;
    dlg.show();
    QCoreApplication::processEvents();
    std::printf("main window: start_s=%.3f idle_rss_mb=%.1f\n",
                static_cast<double>(sinceStart.nsecsElapsed()) / 1e9,
                static_cast<double>(OwnResident()) / 1048576.0);
    std::fflush(stdout);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worstGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - last);
        last = now;
    });
    tick.start(kTickMs);

    for (const Case& c : Cases()) {
        {
            QFile file(capture);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            file.write(c.make());
        }
        QFile::remove(shownFile);
        clock.start();
        last = 0;
        worstGap = 0;
        // The memory is sampled off the window's thread, whose timer gaps are measured.
        std::atomic<bool> sampling{true};
        std::atomic<qint64> peak{0};
        std::thread sampler([&] {
            while (sampling.load()) {
                peak = std::max(peak.load(), DescendantsResident());
                std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
            }
        });
        dlg.OnOpenFromFile();
        // Shown: the viewer wrote the page's text and ended.
        while (dlg.m_pPageViewer->IsOpen() && clock.elapsed() < kPageLimitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
        }
        const double shown = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        const bool ok = QFileInfo(shownFile).size() > 0;
        sampling = false;
        sampler.join();
        // A viewer still at work is ended, and gone, before the next page.
        dlg.m_pPageViewer->Close();
        while (dlg.m_pPageViewer->IsOpen()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
        }
        std::printf("name=\"%s\" shown_s=%.2f gap_ms=%lld peak_mb=%.0f%s\n", c.name, shown,
                    static_cast<long long>(worstGap), static_cast<double>(peak.load()) / 1048576.0,
                    ok ? "" : " failed=1");
        std::fflush(stdout);
    }
    return 0;
}

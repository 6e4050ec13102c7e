// SPDX-License-Identifier: MIT
// Times the main window's start with a large request kept in its settings file: the real dialog,
// offscreen, from its construction to its first paint, and the peak resident memory it added;
// also the settings file read alone.
//
// Usage: settings_start_bench MIB SHAPE    SHAPE: lines (100-byte lines ended by CR LF) or
//                                          line (one line without a break)
//
// Prints one line: mib=... shape=... load_s=... start_s=... peak_mb=... file_mb=...

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SettingsFile.h"
#include "VodiRidareDlg.h"

namespace {

// The peak resident memory of this process so far, in bytes (VmHWM).
long long PeakResident() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return 0;
}

// A request of about `bytes` bytes: a head, then a body in the shape asked for.
std::u16string LargeRequest(std::size_t bytes, bool bLines) {
    std::u16string request = u"POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::u16string line = std::u16string(98, u'x') + u"\r\n";
    while (request.size() < bytes) {
        if (bLines) {
            request += line;
        } else {
            request.append(1024, u'y');
        }
    }
    return request;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_start_bench MIB lines|line\n");
        return 2;
    }
    const long mib = std::strtol(argv[1], nullptr, 10);
    const bool bLines = std::strcmp(argv[2], "lines") == 0;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("KORVANEL_CAPTURE_FILE", QFile::encodeName(dir.filePath(QStringLiteral("my.html"))));

    // The file as a window's save writes it, a little under the file's limit at 16 MiB.
    korvanel::Settings settings;
    const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
    settings.request = LargeRequest(bytes - (bytes >> 5), bLines);
    const std::string folder = korvanel::SettingsFolderPath();
    if (korvanel::SaveSettings(folder, settings) != korvanel::SettingsSaveResult::kSaved) {
        std::fprintf(stderr, "the settings file could not be written\n");
        return 1;
    }
    const std::string file = folder + "/" + korvanel::kSettingsFileName;
    const double fileMb = static_cast<double>(QFile(QString::fromStdString(file)).size()) / 1048576;

    QElapsedTimer clock;
    clock.start();
    const korvanel::SettingsLoad load = korvanel::LoadSettings(folder);
    const double loadSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    if (load.state != korvanel::SettingsLoadState::kLoaded) {
        std::fprintf(stderr, "the settings file was not read\n");
        return 1;
    }

    const long long peakBefore = PeakResident();
    clock.restart();
    {
        CVodiRidareDlg dlg;
        dlg.show();
        QCoreApplication::processEvents();
        const double startSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        std::printf("mib=%ld shape=%s load_s=%.3f start_s=%.3f peak_mb=%.1f file_mb=%.1f\n", mib,
                    bLines ? "lines" : "line", loadSeconds, startSeconds,
                    static_cast<double>(PeakResident() - peakBefore) / 1048576.0, fileMb);
        std::fflush(stdout);
    }
    std::_Exit(0);
}

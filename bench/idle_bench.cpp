// SPDX-License-Identifier: MIT
// The CPU time the program uses while it waits: the real main window is shown offscreen and,
// with --listen, starts listening on a port of the system's choice (listen port "0") with no
// peer coming; then the event loop runs for the given seconds with no request running.
// Usage: idle_bench [--listen] [--seconds N]
// Prints one line of name=value fields: the process's CPU seconds (user + system, all threads)
// over the wait, by the process clock and by /proc/self/stat; exits 1 when listening failed.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include "DialogTemplate.h"
#include "StatusWording.h"
#include "VodiRidareDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 5;
constexpr int kMaxSeconds = 600;
// The start-up's own work (first paint, layout) is left to finish before measuring.
constexpr int kSettleMs = 500;
constexpr auto kShowLimit = 10s;
constexpr int kStepMs = 10;
constexpr char16_t kListenPort[] = u"0";
constexpr int kWaitSeconds = 10;
// utime and stime are the 14th and 15th fields of /proc/<pid>/stat.
constexpr int kUtimeField = 14;

// The process's CPU time in seconds, all threads, by the process clock.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// utime + stime of the process in seconds as /proc/self/stat counts them (in clock ticks), or
// a negative value when they cannot be read.
double StatCpuSeconds() {
    std::ifstream file("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // The command name, field 2, may hold spaces; the fields after it are plain numbers.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return -1;
    }
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    unsigned long long ticks = 0;
    // Field 3 is the first one after the name.
    for (int index = 3; index <= kUtimeField + 1 && fields >> field; ++index) {
        if (index >= kUtimeField) {
            ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs the event loop for `ms` milliseconds.
void RunEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Processes events until `condition` holds or `limit` has passed; returns the condition.
template <class Condition>
bool ProcessEventsUntil(Condition condition, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kStepMs);
    }
    return condition();
}

}  // namespace

int main(int argc, char** argv) {
    bool listenFirst = false;
    int seconds = kDefaultSeconds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--listen") {
            listenFirst = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
        } else {
            seconds = 0;
            break;
        }
    }
    if (seconds <= 0 || seconds > kMaxSeconds) {
        std::fprintf(stderr, "usage: %s [--listen] [--seconds N (1..%d)]\n", argv[0], kMaxSeconds);
        return 2;
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string capture = "/tmp/korvanel-idle-bench-" + std::to_string(getpid()) + ".html";
    setenv("KORVANEL_CAPTURE_FILE", capture.c_str(), 0);
    // The settings the window keeps stay out of the user's own too.
    const std::string config = "/tmp/korvanel-idle-bench-config-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);

    CVodiRidareDlg dlg;
    dlg.show();
    if (!ProcessEventsUntil(
            [&] { return dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed(); },
            kShowLimit)) {
        std::fprintf(stderr, "idle_bench: the window did not show\n");
        return 1;
    }

    if (listenFirst) {
        qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_LISTEN_PORT))
            ->setText(QString::fromUtf16(kListenPort));
        qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_WAIT_SECONDS))
            ->setText(QString::number(kWaitSeconds));
        qobject_cast<QAbstractButton*>(GetDlgItem(&dlg, IDC_LISTEN))->click();
        const std::u16string listening =
            korvanel::FormatStatus(korvanel::kStatusListening, 0, kWaitSeconds);
        const QString expected =
            QString::fromUtf16(listening.data(), static_cast<qsizetype>(listening.size()));
        if (!ProcessEventsUntil([&] { return dlg.StatusText() == expected; }, kShowLimit)) {
            std::fprintf(stderr, "idle_bench: listening did not start (status: %s)\n",
                         dlg.StatusText().toUtf8().constData());
            return 1;
        }
    }

    RunEventLoopFor(kSettleMs);
    const double cpuBefore = ProcessCpuSeconds();
    const double statBefore = StatCpuSeconds();
    const auto wallBefore = Clock::now();
    RunEventLoopFor(seconds * 1000);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double stat = StatCpuSeconds() - statBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();

    std::printf("mode=%s wall_s=%.2f cpu_s=%.4f stat_cpu_s=%.2f\n",
                listenFirst ? "listening" : "idle", wall, cpu, stat);
    std::fflush(nullptr);
    // As the program does: the window closes, cutting the listen worker off, and the process
    // ends without waiting for it.
    dlg.close();
    unlink(capture.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    std::_Exit(EXIT_SUCCESS);
}

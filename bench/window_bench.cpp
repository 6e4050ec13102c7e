// SPDX-License-Identifier: MIT
// A client request through the real main window: a loopback peer sends SIZE MiB of random bytes
// and closes; the dialog is shown, pointed at the peer and its Submit button clicked, as a
// person would. Measures, on the window thread, the time from the first byte shown (the response
// view's first text or the first "receiving" status) to the final status, the longest wait
// between firings of a 10 ms timer while the reply arrives, and the peak memory above the idle
// window's. With --batch it also times the same response view taking the whole dump of the reply
// in one piece (setPlainText, and one cursor insert), for comparison.
// Usage: window_bench SIZE_MIB [--batch] [--limit SECONDS]
// Prints one line of name=value fields; exits 1 when the request did not end as it should.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "DialogTemplate.h"
#include "HexDump.h"
#include "ReceivedData.h"
#include "StatusTexts.h"
#include "VodiRidareDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPeerHost[] = "127.0.0.1";
constexpr std::size_t kMaxMebibytes = 64;
constexpr int kTickIntervalMs = 10;
// A wait between timer firings longer than this counts as the window not responding.
constexpr auto kLongGap = 50ms;
// How long a whole run may take, unless --limit says otherwise.
constexpr auto kDefaultRunLimit = 300s;
// How long the window may take to show, and the peer to see the request's head.
constexpr auto kShowLimit = 10s;
constexpr int kPeerPollMs = 50;
constexpr std::size_t kPeerSendBlock = 1 << 16;
constexpr std::uint32_t kPayloadSeed = 20240601;
constexpr char kRequestHeadEnd[] = "\r\n\r\n";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The process's CPU time in seconds, all threads: less disturbed than wall time by other
// programs on a shared machine.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The process's peak resident set (VmHWM) in KiB, or 0 when it cannot be read.
long ReadPeakRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(kPayloadSeed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// The dump of `bytes` as a client worker renders it when every chunk is a full 1024 bytes.
QString DumpOf(const std::string& bytes) {
    constexpr std::size_t kChunkChars =
        korvanel::HexDumpRows(korvanel::kReceiveChunkSize) * korvanel::kHexDumpRowLength;
    std::string dump;
    dump.reserve((bytes.size() / korvanel::kReceiveChunkSize + 1) * kChunkChars);
    korvanel::ReceiveBuffer buffer;
    char rows[kChunkChars];
    for (std::size_t at = 0; at < bytes.size(); at += korvanel::kReceiveChunkSize) {
        const std::size_t n = std::min(korvanel::kReceiveChunkSize, bytes.size() - at);
        std::memcpy(buffer.bytes.data(), bytes.data() + at, n);
        dump.append(rows, korvanel::FormatHexDumpInto(rows, n, buffer.bytes.data()));
        buffer.Clear();
    }
    return QString::fromLatin1(dump.data(), static_cast<qsizetype>(dump.size()));
}

// A one-connection peer on 127.0.0.1: takes one client, reads its request up to the blank line
// that ends the head, sends the payload and closes. Every wait ends at the deadline.
class LoopbackSender {
public:
    LoopbackSender(const std::string& payload, Clock::time_point deadline)
        : m_payload(payload), m_deadline(deadline) {
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listenFd < 0 ||
            bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listenFd, 1) != 0 ||
            getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("peer");
            std::exit(EXIT_FAILURE);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackSender() {
        m_stop = true;
        m_thread.join();
        close(m_listenFd);
    }
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    std::uint16_t Port() const { return m_port; }
    bool SentAll() const { return m_sentAll.load(); }

private:
    bool GoOn() const { return !m_stop.load() && Clock::now() < m_deadline; }

    // Waits until `fd` is ready for `events`; false once the run is over.
    bool WaitFor(int fd, short events) const {
        while (GoOn()) {
            pollfd p{fd, events, 0};
            if (poll(&p, 1, kPeerPollMs) == 1) {
                return true;
            }
        }
        return false;
    }

    void Serve() {
        if (!WaitFor(m_listenFd, POLLIN)) {
            return;
        }
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        // The request is read first: closing on unread bytes would reset the connection.
        std::string head;
        while (head.find(kRequestHeadEnd) == std::string::npos && WaitFor(fd, POLLIN)) {
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(fd);
                return;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
        std::size_t sent = 0;
        while (sent < m_payload.size() && WaitFor(fd, POLLOUT)) {
            const std::size_t block = std::min(kPeerSendBlock, m_payload.size() - sent);
            const ssize_t n = send(fd, m_payload.data() + sent, block, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        m_sentAll = sent == m_payload.size();
        close(fd);
    }

    const std::string& m_payload;
    const Clock::time_point m_deadline;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sentAll{false};
    std::thread m_thread;
};

// What the window thread saw of one request.
struct RequestTimes {
    bool started = false;  // a byte has been shown
    bool done = false;     // the final status with the full count has been shown
    Clock::time_point clicked;
    Clock::time_point first;
    Clock::time_point end;
    // Process CPU seconds at the first byte shown and at the final status.
    double firstCpu = 0;
    double endCpu = 0;
    // The longest wait between timer firings while the reply arrives (from the first byte
    // shown to the final status), when it ended, and the longest since the click.
    Clock::duration worstGap{};
    Clock::time_point worstGapEnd;
    Clock::duration worstGapSinceClick{};
    // How many waits while the reply arrived were longer than the responsiveness bound.
    int longGaps = 0;
};

// Shows `dlg` and processes events until its window is exposed; false after the limit.
bool ShowAndSettle(CVodiRidareDlg& dlg) {
    dlg.show();
    const auto deadline = Clock::now() + kShowLimit;
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickIntervalMs);
        if (dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed()) {
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

// Clicks Submit and runs the event loop until the final status for `size` bytes or the
// deadline, timing the request as the window thread sees it.
RequestTimes RunRequest(CVodiRidareDlg& dlg, std::size_t size, Clock::time_point deadline) {
    auto* view = qobject_cast<QPlainTextEdit*>(GetDlgItem(&dlg, IDC_RESPONSE));
    auto* statusBar = qobject_cast<QStatusBar*>(GetDlgItem(&dlg, IDC_STATUSBAR));
    auto* submit = qobject_cast<QAbstractButton*>(GetDlgItem(&dlg, IDC_SUBMIT));
    const std::u16string_view receiving =
        korvanel::kStatusReceiving.substr(0, korvanel::kStatusReceiving.find(u"%d"));
    const QString receivingPrefix =
        QString::fromUtf16(receiving.data(), static_cast<qsizetype>(receiving.size()));
    const std::u16string done =
        korvanel::FormatStatus(korvanel::kStatusReceiveDone, static_cast<std::int64_t>(size));
    const QString doneText = QString::fromUtf16(done.data(), static_cast<qsizetype>(done.size()));

    RequestTimes times;
    QEventLoop loop;
    const auto markShown = [&] {
        if (!times.started) {
            times.started = true;
            times.first = Clock::now();
            times.firstCpu = ProcessCpuSeconds();
        }
    };
    const QMetaObject::Connection viewChanged =
        QObject::connect(view, &QPlainTextEdit::textChanged, [&] {
            if (!view->document()->isEmpty()) {
                markShown();
            }
        });
    const QMetaObject::Connection statusChanged =
        QObject::connect(statusBar, &QStatusBar::messageChanged, [&](const QString& text) {
            if (text.startsWith(receivingPrefix)) {
                markShown();
            } else if (text == doneText && !times.done) {
                times.done = true;
                times.end = Clock::now();
                times.endCpu = ProcessCpuSeconds();
                loop.quit();
            }
        });

    Clock::time_point lastTick;
    const auto noteGap = [&](Clock::time_point now) {
        const Clock::duration gap = now - lastTick;
        times.worstGapSinceClick = std::max(times.worstGapSinceClick, gap);
        if (times.started && gap > kLongGap) {
            ++times.longGaps;
        }
        if (times.started && gap > times.worstGap) {
            times.worstGap = gap;
            times.worstGapEnd = now;
        }
        lastTick = now;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickIntervalMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        noteGap(now);
        if (now >= deadline) {
            loop.quit();
        }
    });

    times.clicked = Clock::now();
    lastTick = times.clicked;
    ticker.start();
    submit->click();
    if (!times.done && Clock::now() < deadline) {
        loop.exec();
    }
    ticker.stop();
    if (times.done) {
        noteGap(times.end);
    }
    QObject::disconnect(viewChanged);
    QObject::disconnect(statusChanged);
    return times;
}

// Seconds that `view` takes to show `dump` given in one piece, with its last line in sight and
// the events that this causes processed; by one cursor insert or by setPlainText. The process
// CPU seconds spent meanwhile go to `cpuSeconds`.
double TimeBatch(QPlainTextEdit& view, const QString& dump, bool cursorInsert, double& cpuSeconds) {
    view.clear();
    QCoreApplication::processEvents();
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    if (cursorInsert) {
        QTextDocument* document = view.document();
        const bool undo = document->isUndoRedoEnabled();
        document->setUndoRedoEnabled(false);
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText(dump);
        document->setUndoRedoEnabled(undo);
    } else {
        view.setPlainText(dump);
    }
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    return seconds;
}

struct Options {
    std::size_t mebibytes = 0;
    bool batch = false;
    std::chrono::seconds limit = kDefaultRunLimit;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--batch") {
            options.batch = true;
        } else if (arg == "--limit" && i + 1 < argc) {
            options.limit = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
        } else if (options.mebibytes == 0) {
            options.mebibytes = std::strtoul(arg.c_str(), nullptr, 10);
        } else {
            return false;
        }
    }
    return options.mebibytes > 0 && options.mebibytes <= kMaxMebibytes && options.limit.count() > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s SIZE_MIB (1..%zu) [--batch] [--limit SECONDS]\n", argv[0],
                     kMaxMebibytes);
        return 2;
    }
    const std::size_t size = options.mebibytes << 20;
    const auto deadline = Clock::now() + options.limit;

    // Offscreen unless told otherwise, and the capture file out of the home directory.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string capture = "/tmp/korvanel-window-bench-" + std::to_string(getpid()) + ".html";
    setenv("KORVANEL_CAPTURE_FILE", capture.c_str(), 0);
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);

    // The payload is made before the idle measurement, so that it counts as idle memory.
    const std::string payload = RandomBytes(size);
    LoopbackSender peer(payload, deadline);

    CVodiRidareDlg dlg;
    if (!ShowAndSettle(dlg)) {
        std::fprintf(stderr, "window_bench: the window did not show\n");
        return 1;
    }
    qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_HOST))->setText(QString::fromLatin1(kPeerHost));
    qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_PORT))->setText(QString::number(peer.Port()));
    QCoreApplication::processEvents();
    const long idleKiB = ReadPeakRssKiB();

    const RequestTimes times = RunRequest(dlg, size, deadline);
    const long peakKiB = ReadPeakRssKiB();

    auto* view = qobject_cast<QPlainTextEdit*>(GetDlgItem(&dlg, IDC_RESPONSE));
    const int viewRows = view->document()->blockCount() - 1;
    // Rows of 64 characters, each ending in a line break, then the empty last line.
    const bool viewWhole = viewRows >= static_cast<int>(korvanel::HexDumpRows(size)) &&
                           view->document()->characterCount() == viewRows * 65 + 1;
    const bool ok = times.done && times.started && peer.SentAll() && viewWhole;

    std::printf("size=%zu ok=%d", size, ok ? 1 : 0);
    if (ok) {
        const double seconds = Seconds(times.end - times.first);
        std::printf(" first_s=%.3f shown_to_done_s=%.3f mbps=%.2f cpu_s=%.3f",
                    Seconds(times.first - times.clicked), seconds,
                    static_cast<double>(size) / seconds / 1e6, times.endCpu - times.firstCpu);
        std::printf(
            " worst_gap_ms=%.1f worst_gap_at_s=%.3f long_gaps=%d worst_gap_since_click_ms=%.1f",
            Seconds(times.worstGap) * 1e3, Seconds(times.worstGapEnd - times.first), times.longGaps,
            Seconds(times.worstGapSinceClick) * 1e3);
        std::printf(
            " idle_hwm_kib=%ld peak_hwm_kib=%ld bytes_per_byte=%.2f view_rows=%d", idleKiB, peakKiB,
            static_cast<double>(peakKiB - idleKiB) * 1024.0 / static_cast<double>(size), viewRows);
    }
    if (ok && options.batch) {
        const QString dump = DumpOf(payload);
        double setCpu = 0;
        double insertCpu = 0;
        const double setSeconds = TimeBatch(*view, dump, false, setCpu);
        const double insertSeconds = TimeBatch(*view, dump, true, insertCpu);
        const double best = std::min(setSeconds, insertSeconds);
        std::printf(" batch_set_s=%.3f batch_insert_s=%.3f batch_mbps=%.2f", setSeconds,
                    insertSeconds, static_cast<double>(size) / best / 1e6);
        std::printf(" batch_set_cpu_s=%.3f batch_insert_cpu_s=%.3f", setCpu, insertCpu);
    }
    std::printf("\n");
    // As the program does: a worker that still runs (after the limit) is cut off from the
    // window, and the process ends without waiting for it or for the peer.
    dlg.close();
    unlink(capture.c_str());
    std::fflush(nullptr);
    std::_Exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}

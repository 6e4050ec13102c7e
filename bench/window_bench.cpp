// SPDX-License-Identifier: MIT
// A client request through the real main window: a loopback peer sends SIZE MiB of random bytes
// and closes; the dialog is shown, pointed at the peer and its Submit button clicked, as a
// person would. Measures, on the window thread, the time from the peer's first byte to the
// final status, the longest wait between firings of a 10 ms timer while the reply arrives, and
// the peak memory above the idle window's; then the time that the response view takes to move
// to the middle of the text and paint it.
// The peer sends a block of 1 MiB of random bytes (from a fixed seed) over and over: the only
// copy of the reply that the process holds is the window's, the block is made before the idle
// memory is read, and it costs the peer no more than the receive path's peer.
// With --busy a thread of the process spins for the whole request, taking a core from the
// window, the worker and the peer. With --text the view shows the reply as text from before the
// click. With --switch, once the reply is in, the time that a switch of the mode takes to paint,
// both ways; with --find, the time that the find bar takes to look through the whole text for
// bytes it does not hold, and the longest wait between firings of the 10 ms timer meanwhile.
// Usage: window_bench SIZE_MIB [--busy] [--text] [--switch] [--find] [--limit SECONDS]
// Prints one line of name=value fields; exits 1 when the request did not end as it should.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DialogTemplate.h"
#include "HexDump.h"
#include "ResponseFindBar.h"
#include "ResponseView.h"
#include "StatusWording.h"
#include "VodiRidareDlg.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kPeerHost[] = "127.0.0.1";
constexpr std::size_t kMaxMebibytes = 256;
constexpr int kTickIntervalMs = 10;
// A wait between timer firings longer than this counts as the window not responding.
constexpr auto kLongGap = 25ms;
// How long a whole run may take, unless --limit says otherwise.
constexpr auto kDefaultRunLimit = 300s;
// How long the window may take to show, and the peer to see the request's head.
constexpr auto kShowLimit = 10s;
// How long the view may take to show the last rows once the final status is there.
constexpr auto kSettleLimit = 5s;
constexpr int kPeerPollMs = 50;
constexpr std::size_t kPeerBlock = 1 << 20;
constexpr std::size_t kPeerSendStep = 1 << 16;
constexpr std::uint64_t kPayloadSeed = 20240601;
constexpr char kRequestHeadEnd[] = "\r\n\r\n";
// Each row of the text: 64 characters, then CR LF.
constexpr std::uint64_t kRowChars = 66;
// How often the move to the middle of the text is timed; the best counts.
constexpr int kScrollTrials = 5;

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

// `size` random bytes from the payload's seed (SplitMix64).
std::vector<char> RandomBlock(std::size_t size) {
    std::vector<char> block(size);
    std::uint64_t state = kPayloadSeed;
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(block.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    return block;
}

// A one-connection peer on 127.0.0.1: takes one client, reads its request up to the blank line
// that ends the head, sends `size` bytes (its block over and over) and closes. Every wait ends at
// the deadline.
class LoopbackSender {
public:
    LoopbackSender(std::size_t size, Clock::time_point deadline)
        : m_nSize(size), m_deadline(deadline), m_block(RandomBlock(kPeerBlock)) {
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
    // When the first byte of the reply went out, and the process's CPU seconds then; valid once
    // Started().
    bool Started() const { return m_started.load(); }
    Clock::time_point FirstSent() const { return m_firstSent; }
    double FirstSentCpu() const { return m_firstSentCpu; }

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
        m_firstSent = Clock::now();
        m_firstSentCpu = ProcessCpuSeconds();
        m_started = true;
        while (sent < m_nSize && WaitFor(fd, POLLOUT)) {
            const std::size_t at = sent % m_block.size();
            const std::size_t n = std::min({kPeerSendStep, m_block.size() - at, m_nSize - sent});
            const ssize_t done = send(fd, m_block.data() + at, n, MSG_NOSIGNAL);
            if (done <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(done);
        }
        m_sentAll = sent == m_nSize;
        close(fd);
    }

    const std::size_t m_nSize;
    const Clock::time_point m_deadline;
    // What is sent: made before the idle memory is read.
    const std::vector<char> m_block;
    int m_listenFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sentAll{false};
    std::atomic<bool> m_started{false};
    Clock::time_point m_firstSent;
    double m_firstSentCpu = 0;
    std::thread m_thread;
};

// A thread that spins until it is destroyed: a program that keeps one core busy.
class BusyLoop {
public:
    BusyLoop()
        : m_thread([this] {
              while (!m_stop.load(std::memory_order_relaxed)) {
                  m_nSpins.fetch_add(1, std::memory_order_relaxed);
              }
          }) {}
    ~BusyLoop() {
        m_stop = true;
        m_thread.join();
    }
    BusyLoop(const BusyLoop&) = delete;
    BusyLoop& operator=(const BusyLoop&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_nSpins{0};
    std::thread m_thread;
};

// What the window thread saw of one request.
struct RequestTimes {
    bool started = false;  // a byte has been shown
    bool done = false;     // the final status with the full count has been shown
    Clock::time_point clicked;
    Clock::time_point first;
    Clock::time_point end;
    // Process CPU seconds at the final status.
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
    auto* view = qobject_cast<ResponseView*>(GetDlgItem(&dlg, IDC_RESPONSE));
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
        }
    };
    const QMetaObject::Connection viewChanged = QObject::connect(
        view, &ResponseView::textChanged, [&](std::uint64_t, std::uint64_t, std::uint64_t added) {
            if (added > 0) {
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

// Processes events until `view` shows the text up to at least `rows` rows from its beginning
// (rows dropped past the text's budget count), or the limit; true when it does.
bool SettleView(const ResponseView& view, std::uint64_t rows) {
    const auto deadline = Clock::now() + kSettleLimit;
    while (view.End() < rows * kRowChars && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickIntervalMs);
    }
    return view.End() >= rows * kRowChars;
}

// Processes events until the text mode's view shows the bytes up to `size`, or the limit.
bool SettleTextView(const ResponseView& view, std::uint64_t size) {
    const auto deadline = Clock::now() + kSettleLimit;
    while (view.End() < size && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, kTickIntervalMs);
    }
    return view.End() == size;
}

// How long a switch of the mode takes to paint, the worst of kScrollTrials each way.
struct SwitchTimes {
    double toTextMs = 0;
    double toHexMs = 0;
};

SwitchTimes TimeSwitches(ResponseView& view) {
    SwitchTimes times;
    for (int trial = 0; trial < 2 * kScrollTrials; ++trial) {
        QCoreApplication::processEvents();
        const bool toText = view.Mode() == ResponseView::ViewMode::kHex;
        QElapsedTimer timer;
        timer.start();
        view.SetMode(toText ? ResponseView::ViewMode::kText : ResponseView::ViewMode::kHex);
        view.viewport()->repaint();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        double& worst = toText ? times.toTextMs : times.toHexMs;
        worst = std::max(worst, ms);
    }
    return times;
}

// A search of the whole text for bytes it does not hold, as the find bar runs it.
struct FindTimes {
    bool ended = false;
    bool notFound = false;
    double seconds = 0;
    Clock::duration worstGap{};
};

FindTimes TimeFind(ResponseView& view) {
    FindTimes times;
    view.OpenFindBar();
    ResponseFindBar* bar = view.FindBar();
    bar->Field()->setText(view.Mode() == ResponseView::ViewMode::kText
                              ? QStringLiteral("KORVANEL-ABSENT-NEEDLE")
                              : QStringLiteral("4b 4f 52 56 41 4e 45 4c 2d 41 42 53"));
    QCoreApplication::processEvents();
    Clock::time_point lastTick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickIntervalMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        times.worstGap = std::max(times.worstGap, now - lastTick);
        lastTick = now;
    });
    ticker.start();
    const auto start = Clock::now();
    lastTick = start;
    bar->Find(ResponseFindBar::kForward);
    const auto deadline = start + kSettleLimit;
    while (bar->Searching() && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        kTickIntervalMs);
    }
    const auto end = Clock::now();
    times.worstGap = std::max(times.worstGap, end - lastTick);
    ticker.stop();
    times.ended = !bar->Searching();
    times.notFound = bar->Message() == QStringLiteral("未找到");
    times.seconds = Seconds(end - start);
    return times;
}

// How long the view takes to move to the middle of its text and paint it there.
struct ScrollTimes {
    double bestMs = 0;
    double worstMs = 0;
    std::uint64_t middleLine = 0;  // the first line on screen after the last move
};

// Moves `view` from its end to the middle of its text and paints it, kScrollTrials times (a
// line further each time, so that no trial finds the rows of the one before on screen).
ScrollTimes TimeScrollToMiddle(ResponseView& view) {
    QScrollBar* bar = view.verticalScrollBar();
    ScrollTimes times;
    for (int trial = 0; trial < kScrollTrials; ++trial) {
        bar->setValue(bar->maximum());
        view.viewport()->repaint();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bar->setValue(bar->maximum() / 2 + trial);
        view.viewport()->repaint();
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        times.bestMs = trial == 0 ? ms : std::min(times.bestMs, ms);
        times.worstMs = std::max(times.worstMs, ms);
        times.middleLine = view.FirstVisibleLine();
    }
    return times;
}

struct Options {
    std::size_t mebibytes = 0;
    bool busy = false;
    bool text = false;
    bool switchModes = false;
    bool find = false;
    std::chrono::seconds limit = kDefaultRunLimit;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--busy") {
            options.busy = true;
        } else if (arg == "--text") {
            options.text = true;
        } else if (arg == "--switch") {
            options.switchModes = true;
        } else if (arg == "--find") {
            options.find = true;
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
        std::fprintf(stderr,
                     "usage: %s SIZE_MIB (1..%zu) [--busy] [--text] [--switch] [--find] "
                     "[--limit SECONDS]\n",
                     argv[0], kMaxMebibytes);
        return 2;
    }
    const std::size_t size = options.mebibytes << 20;
    const auto deadline = Clock::now() + options.limit;

    // Offscreen unless told otherwise, and the capture file out of the home directory.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string capture = "/tmp/korvanel-window-bench-" + std::to_string(getpid()) + ".html";
    setenv("KORVANEL_CAPTURE_FILE", capture.c_str(), 0);
    // The settings the window keeps stay out of the user's own too.
    const std::string config = "/tmp/korvanel-window-bench-config-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::setlocale(LC_ALL, "");
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);

    LoopbackSender peer(size, deadline);
    CVodiRidareDlg dlg;
    if (!ShowAndSettle(dlg)) {
        std::fprintf(stderr, "window_bench: the window did not show\n");
        return 1;
    }
    qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_HOST))->setText(QString::fromLatin1(kPeerHost));
    qobject_cast<QLineEdit*>(GetDlgItem(&dlg, IDC_PORT))->setText(QString::number(peer.Port()));
    auto* view = qobject_cast<ResponseView*>(GetDlgItem(&dlg, IDC_RESPONSE));
    if (options.text) {
        view->SetMode(ResponseView::ViewMode::kText);
    }
    QCoreApplication::processEvents();
    const long idleKiB = ReadPeakRssKiB();

    RequestTimes times;
    {
        std::unique_ptr<BusyLoop> busy;
        if (options.busy) {
            busy = std::make_unique<BusyLoop>();
        }
        times = RunRequest(dlg, size, deadline);
    }
    const std::uint64_t rows = korvanel::HexDumpRows(size);
    // At least a row for every 16 bytes (a short receive may end a row early), every row whole;
    // past the text's budget the oldest rows have gone. The text mode shows every byte.
    const bool viewWhole =
        options.text ? times.done && SettleTextView(*view, size)
                     : times.done && SettleView(*view, rows) &&
                           (view->End() - view->Begin()) % kRowChars == 0 &&
                           view->TextRange(view->End() - 2, view->End()) == QStringLiteral("\r\n");
    const long peakKiB = ReadPeakRssKiB();
    const bool ok = times.done && times.started && peer.SentAll() && peer.Started() && viewWhole;

    std::printf("size=%zu ok=%d busy=%d text=%d accessible=%d", size, ok ? 1 : 0,
                options.busy ? 1 : 0, options.text ? 1 : 0, QAccessible::isActive() ? 1 : 0);
    if (!ok) {
        std::printf(" done=%d shown=%d sent_all=%d view_end_chars=%llu", times.done ? 1 : 0,
                    times.started ? 1 : 0, peer.SentAll() ? 1 : 0,
                    static_cast<unsigned long long>(view->End()));
    }
    if (ok) {
        const double seconds = Seconds(times.end - peer.FirstSent());
        std::printf(" first_s=%.3f first_to_done_s=%.3f shown_to_done_s=%.3f mbps=%.2f cpu_s=%.3f",
                    Seconds(times.first - times.clicked), seconds, Seconds(times.end - times.first),
                    static_cast<double>(size) / seconds / 1e6, times.endCpu - peer.FirstSentCpu());
        std::printf(
            " worst_gap_ms=%.1f worst_gap_at_s=%.3f long_gaps=%d worst_gap_since_click_ms=%.1f",
            Seconds(times.worstGap) * 1e3, Seconds(times.worstGapEnd - times.first), times.longGaps,
            Seconds(times.worstGapSinceClick) * 1e3);
        std::printf(" idle_hwm_kib=%ld peak_hwm_kib=%ld bytes_per_byte=%.3f", idleKiB, peakKiB,
                    static_cast<double>(peakKiB - idleKiB) * 1024.0 / static_cast<double>(size));
        if (options.text) {
            std::printf(" view_bytes=%llu dropped_bytes=%llu",
                        static_cast<unsigned long long>(view->End() - view->Begin()),
                        static_cast<unsigned long long>(view->Begin()));
        } else {
            std::printf(" view_rows=%llu dropped_rows=%llu",
                        static_cast<unsigned long long>((view->End() - view->Begin()) / kRowChars),
                        static_cast<unsigned long long>(view->Begin() / kRowChars));
        }
        const ScrollTimes scroll = TimeScrollToMiddle(*view);
        std::printf(" scroll_ms=%.3f scroll_worst_ms=%.3f scroll_line=%llu", scroll.bestMs,
                    scroll.worstMs, static_cast<unsigned long long>(scroll.middleLine));
        if (options.switchModes) {
            const SwitchTimes switches = TimeSwitches(*view);
            std::printf(" switch_to_text_ms=%.3f switch_to_hex_ms=%.3f", switches.toTextMs,
                        switches.toHexMs);
        }
        if (options.find) {
            const FindTimes find = TimeFind(*view);
            std::printf(" find_ended=%d find_not_found=%d find_s=%.3f find_gap_ms=%.1f",
                        find.ended ? 1 : 0, find.notFound ? 1 : 0, find.seconds,
                        Seconds(find.worstGap) * 1e3);
        }
    }
    std::printf("\n");
    // As the program does: a worker that still runs (after the limit) is cut off from the
    // window, and the process ends without waiting for it or for the peer.
    dlg.close();
    unlink(capture.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(config, ignored);
    std::fflush(nullptr);
    std::_Exit(ok ? EXIT_SUCCESS : EXIT_FAILURE);
}

// The client worker's receive path without a window: a loopback peer sends SIZE MiB and
// closes, the worker reports to a window that does nothing. Prints MB/s from the first chunk
// shown to the final status. Usage: receive_bench [MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ClientRequest.h"
#include "ResponseText.h"
#include "StatusTexts.h"
#include "WindowOps.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimingWindow : public korvanel::WindowOps {
public:
    void SetStatusText(const korvanel::WorkerLink*, std::u16string_view text) override {
        if (text.starts_with(u"接收数据完成")) {
            done = Clock::now();
        }
    }
    void ShowResponseText(const korvanel::WorkerLink*,
                          const korvanel::ResponseText& text) override {
        if (!started) {
            started = true;
            first = Clock::now();
        }
        shownChars = text.Appended();
    }
    void EnableSubmit(const korvanel::WorkerLink*, bool) override {}
    void RunOnWindowThread(const korvanel::WorkerLink*, const std::function<void()>& fn) override {
        fn();
    }

    bool started = false;
    Clock::time_point first;
    Clock::time_point done;
    std::size_t shownChars = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t total = mebibytes << 20;

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listener");
        return 1;
    }
    std::thread peer([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> block(1 << 16);
        for (std::size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 7);
        }
        for (std::size_t sent = 0; sent < total;) {
            const ssize_t n =
                send(fd, block.data(), std::min(block.size(), total - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
        close(fd);
    });

    auto window = std::make_shared<TimingWindow>();
    auto run = std::make_shared<korvanel::WorkerRun>();
    run->endpoint = std::make_unique<korvanel::SocketEndpoint>();
    run->endpoint->addr = address;
    const char* capture = std::getenv("KORVANEL_CAPTURE_FILE");
    korvanel::ClientJob job{run, window, u"", std::nullopt, capture ? capture : "", [] {}};
    korvanel::ClientRequestThread(std::move(job));
    peer.join();
    close(listener);

    const double seconds = std::chrono::duration<double>(window->done - window->first).count();
    std::printf("received %zu bytes, %zu characters shown, %.3f s, %.1f MB/s\n",
                static_cast<std::size_t>(korvanel::g_nTotalReceived.load()), window->shownChars,
                seconds, static_cast<double>(total) / seconds / 1e6);
    return static_cast<std::size_t>(korvanel::g_nTotalReceived.load()) == total ? 0 : 1;
}

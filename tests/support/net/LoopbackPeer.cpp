/*
 * Runs a scripted TCP peer on its own thread: PeerServer accepts connections one after another and
 * hands each descriptor to LoopbackPeer::Handle, which sends the reply, reads what the script asks
 * for and ends the connection in the chosen way. The owning thread steers the serving thread
 * through two event descriptors, one for stopping and one for releasing a scripted reset. Blocking
 * steps of a connection go through PeerServer::WaitFor, so a stop or the connection's deadline
 * ends them. Received bytes are shared under a mutex.
 */
#include "LoopbackPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "NetTestSupport.h"

namespace korvanel::test {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kReadStep = 64 * 1024;

// Adds one to the event counter, which makes the descriptor readable until somebody reads it.
void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

PeerServer::PeerServer(Setup setup, std::function<void(int fd)> handle)
    : m_setup(setup),
      m_handle(std::move(handle)),
      m_listener(16, m_setup.receiveBuffer),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_resetFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Started in the body, once the listener and both event descriptors exist, since Serve uses
    // them straight away.
    m_thread = std::thread([this] { Serve(); });
}

PeerServer::~PeerServer() {
    // The stop event is never read back, so it stays set for every later wait. The descriptors are
    // closed only after the join, because the thread polls them until it returns.
    Signal(m_stopFd);
    m_thread.join();
    close(m_stopFd);
    close(m_resetFd);
}

void PeerServer::ResetNow() {
    Signal(m_resetFd);
}

// Counts connections whose handler has returned, not those merely accepted.
bool PeerServer::WaitForFinished(int connections, milliseconds timeout) const {
    return WaitUntil([&] { return m_nFinished.load() >= connections; }, timeout);
}

void PeerServer::Serve() {
    for (int i = 0; i < m_setup.connections; ++i) {
        const int fd = m_listener.Accept(m_setup.limit, m_stopFd);
        // A failed, timed-out or stopped accept ends the whole service, even if the setup allows
        // more connections.
        if (fd < 0) {
            return;
        }
        ++m_nAccepted;
        m_handle(fd);
        ++m_nFinished;
    }
}

bool PeerServer::WaitFor(int fd, short events, SteadyDeadline deadline) const {
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, events, 0}};
        // The remaining time is worked out anew on each pass, so an interrupted poll does not
        // lengthen the wait.
        const int ready = poll(fds, 2, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A stop wins even when fd is ready too. An error or hang-up on fd also counts as ready,
        // and the caller's next recv or send then reports it.
        return ready > 0 && fds[0].revents == 0;
    }
}

bool PeerServer::WaitForReset(SteadyDeadline deadline) const {
    if (!WaitFor(m_resetFd, POLLIN, deadline)) {
        return false;
    }
    // Reading sets the counter back to zero, so the next connection needs a ResetNow of its own.
    // Two calls made before this read merge into one: it yields 2 and leaves 0.
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = read(m_resetFd, &value, sizeof value);
    return true;
}

void PeerServer::WaitForStop(SteadyDeadline deadline) const {
    WaitFor(m_stopFd, POLLIN, deadline);
}

bool PeerServer::Stopped() const {
    pollfd stop{m_stopFd, POLLIN, 0};
    return poll(&stop, 1, 0) > 0;
}

LoopbackPeer::LoopbackPeer(PeerScript script)
    : m_script(std::move(script)),
      m_server({.connections = m_script.connections,
                .receiveBuffer = m_script.receiveBuffer,
                .limit = m_script.limit},
               [this](int fd) { Handle(fd); }) {}

std::string LoopbackPeer::Received() const {
    const std::lock_guard lock(m_mutex);
    return m_received;
}

// Reads until `total` bytes have come; npos means until the client ends the connection. For 100000
// bytes the first recv asks for 65536 at most and, if that is filled, the next for 34464, so
// nothing past `total` is taken.
LoopbackPeer::ReadEnd LoopbackPeer::ReadUntil(int fd, std::size_t total, SteadyDeadline deadline) {
    std::string buffer(kReadStep, '\0');
    std::size_t got = 0;
    while (got < total) {
        if (!m_server.WaitFor(fd, POLLIN, deadline)) {
            // Also the result when the deadline passes.
            return ReadEnd::kStopped;
        }
        const ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), total - got), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return errno == ECONNRESET ? ReadEnd::kReset : ReadEnd::kClosed;
        }
        if (n == 0) {
            return ReadEnd::kClosed;
        }
        const std::lock_guard lock(m_mutex);
        m_received.append(buffer, 0, static_cast<std::size_t>(n));
        got += static_cast<std::size_t>(n);
    }
    return ReadEnd::kDone;
}

void LoopbackPeer::Handle(int fd) {
    // One deadline covers sending, reading and the ending together.
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + m_script.limit;
    std::size_t sent = 0;
    bool open = true;
    while (open && sent < m_script.reply.size()) {
        if (!m_server.WaitFor(fd, POLLOUT, deadline)) {
            open = false;
            break;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test process.
        const ssize_t n =
            send(fd, m_script.reply.data() + sent, m_script.reply.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            open = false;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (open && m_script.waitForBytes > 0) {
        const ReadEnd end = ReadUntil(fd, m_script.waitForBytes, deadline);
        open = end == ReadEnd::kDone;
        // A reset seen here clears `open`, so the ending below cannot count it a second time.
        m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
    }
    if (open) {
        switch (m_script.end) {
            case PeerEnd::kClose:
            case PeerEnd::kStaySilent: {
                // Closing only the sending side ends the reply for the client while its bytes are
                // still read. Staying silent is the same wait without that end mark.
                if (m_script.end == PeerEnd::kClose) {
                    shutdown(fd, SHUT_WR);
                }
                const ReadEnd end = ReadUntil(fd, std::string::npos, deadline);
                m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
                break;
            }
            case PeerEnd::kReset:
                if (m_server.WaitForReset(deadline)) {
                    // Lingering with zero time makes the close below send a reset instead of an
                    // orderly end. If the wait ended by stop or deadline, the close stays an
                    // ordinary one.
                    const linger abortive{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                }
                break;
            case PeerEnd::kReadNothing:
                m_server.WaitForStop(deadline);
                break;
        }
    }
    // The handler owns the descriptor, and every path through it arrives here.
    if (close(fd) != 0) {
        ++m_nCloseErrors;
    }
}

}  // namespace korvanel::test

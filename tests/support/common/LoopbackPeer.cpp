// SPDX-License-Identifier: MIT
#include "LoopbackPeer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "PollUntil.h"

namespace korvanel::test {

namespace {

using std::chrono::milliseconds;

// Runs a scripted TCP peer on a background thread: the server half accepts connections one after
// another and passes each to a handler, which plays the script on it and closes it. Two eventfds
// carry control into that thread, one for stopping and one for a requested reset. Socket waits go
// through WaitFor, which polls the stop descriptor beside the socket, so destroying the peer
// interrupts them. Bytes from the client collect in one string under a mutex, while the counters
// are atomics that a test may read at any time.
constexpr std::size_t kReadStep = 64 * 1024;
// How often a peer that holds a connection unread looks at it.
constexpr milliseconds kHoldStep{50};

// Adds 1 to the eventfd's counter, which leaves the descriptor readable until someone reads it.
void Signal(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

}  // namespace

// The thread starts in the body, once the listener and both eventfds exist, because Serve() uses
// them at once.
PeerServer::PeerServer(Setup setup, std::function<void(int fd)> handle)
    : m_setup(setup),
      m_handle(std::move(handle)),
      m_listener(16, m_setup.receiveBuffer, m_setup.family),
      m_stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_resetFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_thread = std::thread([this] { Serve(); });
}

// The stop descriptor is never read, so after this signal it stays readable and ends the current
// wait and any later one. The descriptors are closed only after the join, since the thread polls
// them until then.
PeerServer::~PeerServer() {
    Signal(m_stopFd);
    m_thread.join();
    close(m_stopFd);
    close(m_resetFd);
}

void PeerServer::ResetNow() {
    Signal(m_resetFd);
}

// Counts from construction, not from this call: after two finished connections, waiting for 2
// returns true at once.
bool PeerServer::WaitForFinished(int connections, milliseconds timeout) const {
    return PollUntil([&] { return m_nFinished.load() >= connections; }, timeout);
}

void PeerServer::Serve() {
    for (int i = 0; i < m_setup.connections; ++i) {
        const int fd = m_listener.Accept(m_setup.limit, m_stopFd);
        // A timeout ends serving for good, even when fewer than the scripted number of connections
        // came. Each Accept gets the full limit anew.
        if (fd < 0) {
            return;
        }
        ++m_nAccepted;
        m_handle(fd);
        // Raised after the handler has returned, so whoever sees the new count knows that its work
        // on this connection is over.
        ++m_nFinished;
    }
}

bool PeerServer::WaitFor(int fd, short events, SteadyDeadline deadline) const {
    for (;;) {
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {fd, events, 0}};
        const int ready = poll(fds, 2, PollTimeoutMs(deadline));
        if (ready < 0 && errno == EINTR) {
            // The deadline is absolute, so a retry after a signal waits only for the time that is
            // left.
            continue;
        }
        // Stop wins when both descriptors are ready. An error or hangup on `fd` also counts as
        // ready, since poll reports those unasked; the caller's next recv or send then tells what
        // happened.
        return ready > 0 && fds[0].revents == 0;
    }
}

bool PeerServer::WaitForReset(SteadyDeadline deadline) const {
    if (!WaitFor(m_resetFd, POLLIN, deadline)) {
        return false;
    }
    std::uint64_t value = 0;
    // Reading sets the counter back to 0, so several ResetNow() calls made before this point
    // release one wait only. A call made before the wait began is not lost, as the counter keeps
    // it.
    [[maybe_unused]] const ssize_t n = read(m_resetFd, &value, sizeof value);
    return true;
}

void PeerServer::WaitForStop(SteadyDeadline deadline) const {
    // The stop descriptor fills both poll slots here; the result is false either way and says
    // nothing, so callers ask Stopped() afterwards.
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

LoopbackPeer::ReadEnd LoopbackPeer::ReadUntil(int fd, std::size_t total, SteadyDeadline deadline) {
    std::string buffer(kReadStep, '\0');
    std::size_t got = 0;
    while (got < total) {
        if (!m_server.WaitFor(fd, POLLIN, deadline)) {
            return ReadEnd::kStopped;
        }
        // The cap keeps bytes beyond `total` in the socket for the next step: with a total of
        // 100000 and 65536 already read, the next call asks for at most 34464.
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

// Searching from `from` keeps text sent on an earlier connection from matching, as all connections
// share m_received.
LoopbackPeer::ReadEnd LoopbackPeer::ReadUntilText(int fd, const std::string& text, std::size_t from,
                                                  SteadyDeadline deadline) {
    const auto seen = [&] {
        const std::lock_guard lock(m_mutex);
        return m_received.find(text, from) != std::string::npos;
    };
    while (!seen()) {
        // One byte at a time past what is known, so that nothing after the text is taken.
        const ReadEnd end = ReadUntil(fd, 1, deadline);
        if (end != ReadEnd::kDone) {
            return end;
        }
    }
    return ReadEnd::kDone;
}

bool LoopbackPeer::SendAll(int fd, const std::string& bytes, SteadyDeadline deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!m_server.WaitFor(fd, POLLOUT, deadline)) {
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would kill the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    return true;
}

void LoopbackPeer::HoldUnread(int fd, SteadyDeadline deadline) {
    while (!m_server.Stopped() && std::chrono::steady_clock::now() < deadline) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) == 0) {
            m_nUnread = static_cast<std::size_t>(waiting);
        }
        const SteadyDeadline step =
            std::min(deadline, std::chrono::steady_clock::now() + kHoldStep);
        // POLLIN would be ready at once while bytes lie unread, so only the client's hangup is
        // watched. Otherwise the step runs out after 50 ms and the unread count is refreshed.
        if (m_server.WaitFor(fd, POLLRDHUP, step)) {
            // The client has gone: nothing more to watch, the connection is still held.
            m_server.WaitForStop(deadline);
            return;
        }
    }
}

void LoopbackPeer::Handle(int fd) {
    // One deadline covers all steps of this connection together. A step that fails clears `open`,
    // which skips the rest but still reaches the close below.
    const SteadyDeadline deadline = std::chrono::steady_clock::now() + m_script.limit;
    bool open = true;
    if (!m_script.replyAfter.empty()) {
        const std::size_t from = Received().size();
        const ReadEnd end = ReadUntilText(fd, m_script.replyAfter, from, deadline);
        open = end == ReadEnd::kDone;
        m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
    }
    if (open && m_script.replyDelay.count() > 0) {
        // Serves as a sleep that the peer's destruction can cut short.
        m_server.WaitForStop(
            std::min(deadline, std::chrono::steady_clock::now() + m_script.replyDelay));
        open = !m_server.Stopped();
    }
    open = open && SendAll(fd, m_script.reply, deadline);
    if (open && m_script.waitForBytes > 0) {
        // Counts only bytes read from here on; those taken while looking for replyAfter are not
        // included.
        const ReadEnd end = ReadUntil(fd, m_script.waitForBytes, deadline);
        open = end == ReadEnd::kDone;
        m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
    }
    if (open) {
        switch (m_script.end) {
            case PeerEnd::kClose:
            case PeerEnd::kStaySilent: {
                if (m_script.end == PeerEnd::kClose) {
                    // Ends only the sending side, so what the client still sends is read below.
                    shutdown(fd, SHUT_WR);
                }
                const ReadEnd end = ReadUntil(fd, std::string::npos, deadline);
                m_nClientResets += end == ReadEnd::kReset ? 1 : 0;
                break;
            }
            case PeerEnd::kReset:
                if (m_server.WaitForReset(deadline)) {
                    // Linger on with 0 seconds makes the close below send a reset. If the wait
                    // failed, the close is an ordinary one.
                    const linger abortive{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
                }
                break;
            case PeerEnd::kReadNothing:
                HoldUnread(fd, deadline);
                break;
            case PeerEnd::kRepeat:
                // SendAll returns true at once for an empty string, so without the first test an
                // empty reply would loop forever.
                while (!m_script.reply.empty() && SendAll(fd, m_script.reply, deadline)) {
                }
                break;
        }
    }
    if (close(fd) != 0) {
        ++m_nCloseErrors;
    }
}

}  // namespace korvanel::test

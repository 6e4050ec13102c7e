#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "LoopbackPeer.h"

namespace korvanel::test {

// A deterministic stream of pseudo-random bytes of every value (NUL, CR, LF and 0x80 up
// included), addressable by position so that a sender and a checker can each make any part
// of it on their own: writes the `n` bytes from `position` of the stream `seed` to `out`.
void FillPattern(std::uint64_t seed, std::uint64_t position, char* out, std::size_t n);

// The `n` bytes from `position` of the stream `seed`, as a string.
std::string PatternText(std::uint64_t seed, std::uint64_t position, std::size_t n);

// What a streaming peer does once it has sent its bytes.
enum class StreamEnd {
    kClose,          // shut its side down, then read until the client closes
    kResetAtOnce,    // close abortively at once: bytes still in flight may be lost
    kResetWhenTold,  // wait for ResetNow(), then close abortively
    kTrickle,        // go on sending one byte of the stream every trickle interval, forever
    kHold,           // read nothing; hold the connection until the client goes away
};

struct StreamScript {
    std::uint64_t seed = 1;
    std::uint64_t bytes = 0;       // sent as fast as the client takes them
    std::size_t requestBytes = 0;  // bytes read from the client before sending starts
    StreamEnd end = StreamEnd::kClose;
    std::chrono::milliseconds trickleInterval{1500};
    int connections = 1;                      // connections served, one after another
    int receiveBuffer = 0;                    // SO_RCVBUF of the listener, 0 for the default
    std::chrono::milliseconds limit{120000};  // bound on each connection
};

// A peer on 127.0.0.1 that streams the pattern `seed` to each client it accepts, from
// position 0, generating it as it goes so that a stream of gigabytes costs no memory. Every
// wait is bounded by the script's limit and ends when the peer is destroyed.
class StreamPeer {
  public:
    explicit StreamPeer(StreamScript script);
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    std::uint16_t Port() const { return m_listener.Port(); }

    // Lets a kResetWhenTold connection reset now.
    void ResetNow();
    // Bytes of the stream handed to the system on the current (or last) connection.
    std::uint64_t Sent() const { return m_nSent.load(); }
    int Accepted() const { return m_nAccepted.load(); }
    int Finished() const { return m_nFinished.load(); }
    // The request bytes read on the last connection (at most the script's requestBytes).
    std::string Request() const;

    // Waits until the current connection has sent at least `bytes`; false at the timeout.
    bool WaitForSent(std::uint64_t bytes, std::chrono::milliseconds timeout) const;
    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const;

  private:
    void Serve();
    void Handle(int fd);
    // Waits for `events` on `fd` (or on the reset signal when `fd` is -1) until `deadline`;
    // false on the peer's destruction or at the deadline.
    bool WaitFor(int fd, short events, SteadyDeadline deadline) const;
    // True once the peer is being destroyed.
    bool Stopped() const;
    // Sends all of `bytes`; false when the client went away or a wait ended.
    bool SendAll(int fd, const char* bytes, std::size_t length, SteadyDeadline deadline);
    // Reads and drops what the client sends until it closes, fails or a wait ends.
    void Drain(int fd, SteadyDeadline deadline) const;
    // Sends one byte of the stream every trickle interval until the client goes away.
    void Trickle(int fd, SteadyDeadline deadline);

    StreamScript m_script;
    LoopbackListener m_listener;
    int m_stopFd = -1;
    int m_resetFd = -1;
    std::atomic<std::uint64_t> m_nSent{0};
    std::atomic<int> m_nAccepted{0};
    std::atomic<int> m_nFinished{0};
    mutable std::mutex m_mutex;
    std::string m_request;
    std::thread m_thread;
};

}  // namespace korvanel::test

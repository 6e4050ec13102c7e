// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/LoopbackPeer.h"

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
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    std::uint16_t Port() const { return m_server.Port(); }

    // Lets a kResetWhenTold connection reset now.
    void ResetNow() { m_server.ResetNow(); }
    // Bytes of the stream handed to the system on the current (or last) connection.
    std::uint64_t Sent() const { return m_nSent.load(); }
    int Accepted() const { return m_server.Accepted(); }
    int Finished() const { return m_server.Finished(); }
    // The request bytes read on the last connection (at most the script's requestBytes).
    std::string Request() const;

    // Waits until the current connection has sent at least `bytes`; false at the timeout.
    bool WaitForSent(std::uint64_t bytes, std::chrono::milliseconds timeout) const;
    bool WaitForFinished(int connections, std::chrono::milliseconds timeout) const {
        return m_server.WaitForFinished(connections, timeout);
    }

private:
    void Handle(int fd);
    // Sends all of `bytes`; false when the client went away or a wait ended.
    bool SendAll(int fd, const char* bytes, std::size_t length, SteadyDeadline deadline);
    // Reads and drops what the client sends until it closes, fails or a wait ends.
    void Drain(int fd, SteadyDeadline deadline) const;
    // Sends one byte of the stream every trickle interval until the client goes away.
    void Trickle(int fd, SteadyDeadline deadline);

    StreamScript m_script;
    std::atomic<std::uint64_t> m_nSent{0};
    mutable std::mutex m_mutex;
    std::string m_request;
    PeerServer m_server;
};

}  // namespace korvanel::test

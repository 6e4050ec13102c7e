// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvanel {

// What one receive from a source gave.
struct ReceiveResult {
    enum class Outcome { kData, kWouldBlock, kClosed };
    Outcome outcome = Outcome::kClosed;
    std::size_t n = 0;  // bytes taken, for kData
    short events = 0;   // what to wait for on the descriptor (poll flags), for kWouldBlock
};

// Where a receive loop takes its bytes from: a socket, or a TLS session over one.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Takes up to `into.size()` bytes that are ready, without waiting; the caller runs it
    // under its worker link's lock. The peer's close and every error are kClosed.
    virtual ReceiveResult Receive(std::span<std::uint8_t> into) = 0;
    // The descriptor whose readiness a kWouldBlock waits for.
    virtual int Fd() const = 0;
};

// A connected socket, read as it is.
class SocketSource final : public ByteSource {
public:
    explicit SocketSource(int fd) : m_fd(fd) {}
    ReceiveResult Receive(std::span<std::uint8_t> into) override;
    int Fd() const override { return m_fd; }

private:
    int m_fd;
};

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvanel {

class WorkerLink;

// What one receive from a stream gave.
struct ReceiveResult {
    enum class Outcome { kData, kWouldBlock, kClosed };
    Outcome outcome = Outcome::kClosed;
    std::size_t n = 0;  // bytes taken, for kData
    short events = 0;   // what to wait for on the descriptor (poll flags), for kWouldBlock
};

// What one send to a stream did.
struct SendResult {
    enum class Outcome { kSent, kWouldBlock, kFailed };
    Outcome outcome = Outcome::kFailed;
    std::size_t n = 0;  // bytes taken, for kSent
    short events = 0;   // what to wait for on the descriptor (poll flags), for kWouldBlock
};

// The byte stream a worker talks through: a connected socket, or a TLS session over one.
// Neither side waits: the caller runs each call under its worker link's lock and waits on Fd()
// for what a kWouldBlock names, through the link.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Takes up to `into.size()` bytes that are ready. The peer's close and every error are
    // kClosed.
    virtual ReceiveResult Receive(std::span<std::uint8_t> into) = 0;
    // Hands on as many of `bytes` as the stream takes now, never raising SIGPIPE. The peer's reset
    // and every error are kFailed.
    virtual SendResult Send(std::span<const std::uint8_t> bytes) = 0;
    // The descriptor whose readiness a kWouldBlock waits for.
    virtual int Fd() const = 0;
};

// A connected socket, read and written as it is.
class SocketSource final : public ByteSource {
public:
    explicit SocketSource(int fd) : m_fd(fd) {}
    ReceiveResult Receive(std::span<std::uint8_t> into) override;
    SendResult Send(std::span<const std::uint8_t> bytes) override;
    int Fd() const override { return m_fd; }

private:
    int m_fd;
};

// Sends all of `bytes` through `stream` within `seconds`; returns true only when every byte
// went out in time. Each send waits until the descriptor is writable (or ready for what the
// stream asked for); a hang-up or an error reported there fails the call, so an empty text is
// true on a writable socket only. Never blocks past the limit; a negative limit or a stream
// without a descriptor fails at once. Every send runs under `link`'s lock, and a stop of
// `link` ends the call at once with false.
bool SendWithTimeout(ByteSource& stream, std::string_view bytes, std::int32_t seconds,
                     WorkerLink& link);

}  // namespace korvanel

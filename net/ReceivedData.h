#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvanel {

class CaptureWriter;
class ResponseText;
class WindowOps;
class WorkerLink;

// A receive takes at most this many bytes; the buffer has one more, always zero.
inline constexpr std::size_t kReceiveChunkSize = 1024;

// A worker's receive buffer. Every byte past a chunk's end is zero, which the last row of
// the chunk's dump shows.
struct ReceiveBuffer {
    std::array<std::uint8_t, kReceiveChunkSize + 1> bytes{};

    void Clear() { bytes.fill(0); }
};

// What a worker does with one received chunk of `n` bytes (1..1024) at the start of
// `buffer`, in this order: append the raw bytes to the capture file (when `capture` is given:
// client requests only), count them, append their dump to `responseText`, clear the buffer,
// and show the whole response text for `run`. The worker then sets its status text.
void HandleReceivedChunk(ReceiveBuffer& buffer, std::size_t n, CaptureWriter* capture,
                         const std::function<void(std::size_t)>& count, ResponseText& responseText,
                         WindowOps& window, const WorkerLink* run);

// Why a receive loop ended.
enum class ReceiveEnd { kSilence, kClosed, kStopped };

// Receives chunks of at most 1024 bytes on `fd` into `buffer` and hands each to `onChunk`
// (its length), until nothing arrives for `silenceMs` (a negative wait ends at once), the
// peer closes, a receive fails, or the run is stopped. A chunk already waiting is taken
// without waiting first. Every receive is made under the run's lock.
ReceiveEnd ReceiveChunks(WorkerLink& run, int fd, long long silenceMs, ReceiveBuffer& buffer,
                         const std::function<void(std::size_t)>& onChunk);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace korvanel {

class ByteSource;
class ResponseText;
class WindowOps;
class WorkerLink;

// A chunk of received data is at most this many bytes.
inline constexpr std::size_t kReceiveChunkSize = 1024;

// A receive takes up to this many bytes that are already waiting, and hands them on as
// chunks of at most kReceiveChunkSize: the same chunks as receives of one chunk each would
// give, for one system call instead of up to 64.
inline constexpr std::size_t kReceiveBatchSize = 64 * kReceiveChunkSize;

// The bytes of one receive.
struct ReceiveBatch {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kReceiveBatchSize);
};

// What a worker does with one received chunk (1..1024 bytes), in this order: count the bytes,
// append their dump to `responseText`, and show the whole response text for `run`. The worker
// then reports its count. A client request has written the chunk to its capture file
// before (ReceiveChunks' `onReceived`). Returns false, showing nothing, when the response text
// could not take the chunk for want of memory.
bool HandleReceivedChunk(std::span<const std::uint8_t> chunk,
                         const std::function<void(std::size_t)>& count,
                         const std::shared_ptr<ResponseText>& responseText, WindowOps& window,
                         const WorkerLink* run);

// What takes each chunk of a receive; false when it could not, which ends the receive.
using ChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

// Hands `received` to `onChunk` in order as chunks of kReceiveChunkSize bytes, the last one
// shorter; nothing when it is empty. Returns false as soon as `onChunk` does, handing on no
// further chunk.
bool SplitIntoChunks(std::span<const std::uint8_t> received, const ChunkHandler& onChunk);

// Why a receive loop ended.
enum class ReceiveEnd { kSilence, kClosed, kStopped, kNoMemory };

// Receives from `source` into `batch` until no byte has come within `firstByteMs` of the
// start, or nothing arrives for `silenceMs` once bytes have come (a negative wait ends at
// once), the peer closes, a receive fails, or the run is stopped. Each receive's bytes go to
// `onReceived` (when given), then chunk by chunk, in order, to `onChunk`; a chunk that it
// cannot take ends the loop with kNoMemory. Bytes already waiting are taken without waiting
// first. Every receive is made under the run's lock.
ReceiveEnd ReceiveChunks(WorkerLink& run, ByteSource& source, long long firstByteMs,
                         long long silenceMs, ReceiveBatch& batch, const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived = {});
// The same with one wait, `silenceMs`, for the first byte and after each receive.
ReceiveEnd ReceiveChunks(WorkerLink& run, ByteSource& source, long long silenceMs,
                         ReceiveBatch& batch, const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived = {});
// The same on the plain socket `fd`.
ReceiveEnd ReceiveChunks(WorkerLink& run, int fd, long long silenceMs, ReceiveBatch& batch,
                         const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived = {});

}  // namespace korvanel

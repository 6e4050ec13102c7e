// SPDX-License-Identifier: MIT
#include "ReceivedData.h"

#include <algorithm>
#include <chrono>

#include "ByteSource.h"
#include "ResponseText.h"
#include "WindowOps.h"
#include "WorkerLink.h"

namespace korvanel {

// Receives bytes for a worker run and passes them on in small chunks for display. The
// ReceiveChunks overloads all end in the one with two waits, which tries a receive first and waits
// only when nothing is there. Each batch goes through SplitIntoChunks to the caller's handler,
// which for the listen worker calls HandleReceivedChunk. A false from the response text travels
// back up the same path and ends the loop as kNoMemory.
bool HandleReceivedChunk(std::span<const std::uint8_t> chunk,
                         const std::function<void(std::size_t)>& count,
                         const std::shared_ptr<ResponseText>& responseText, WindowOps& window,
                         const WorkerLink* run) {
    // Counting comes first, so a total reported after a failed append still includes the chunk
    // that could not be shown.
    count(chunk.size());
    if (!responseText->AppendChunk(chunk.data(), chunk.size())) {
        return false;
    }
    window.ShowResponseText(run, responseText);
    return true;
}

// The chunks are views into `received`, not copies: 2500 bytes give 1024, 1024 and 452.
bool SplitIntoChunks(std::span<const std::uint8_t> received, const ChunkHandler& onChunk) {
    for (std::size_t at = 0; at < received.size(); at += kReceiveChunkSize) {
        if (!onChunk(received.subspan(at, std::min(kReceiveChunkSize, received.size() - at)))) {
            return false;
        }
    }
    return true;
}

ReceiveEnd ReceiveChunks(WorkerLink& run, ByteSource& source, long long firstByteMs,
                         long long silenceMs, ReceiveBatch& batch, const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived) {
    if (firstByteMs < 0) {
        return ReceiveEnd::kSilence;
    }
    // Until the first byte the wait counts from the start, however often the source wakes
    // without data (a TLS record that carries none); after it, from each receive.
    const auto firstByteDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(firstByteMs);
    bool bReceived = false;
    for (;;) {
        ReceiveResult result;
        // ReleaseRun stops the run under the same lock, so a stop falls before or after a receive,
        // not in the middle of one.
        if (!run.RunUnlessStopped([&] { result = source.Receive(batch.bytes); })) {
            return ReceiveEnd::kStopped;
        }
        if (result.outcome == ReceiveResult::Outcome::kData) {
            bReceived = true;
            const std::span<const std::uint8_t> received(batch.bytes.data(), result.n);
            // Runs before the split, so `onReceived` gets the whole batch even if a later chunk
            // finds no memory.
            if (onReceived) {
                onReceived(received);
            }
            if (!SplitIntoChunks(received, onChunk)) {
                return ReceiveEnd::kNoMemory;
            }
            continue;
        }
        if (result.outcome == ReceiveResult::Outcome::kClosed) {
            return ReceiveEnd::kClosed;
        }
        // Nothing waiting: wait for the next chunk, as long as the wait allows.
        long long waitMs = silenceMs;
        // With a first wait of 5000 ms, a wake without data after 3000 ms leaves 2000 ms; past the
        // deadline the wait is 0, not negative.
        if (!bReceived) {
            waitMs =
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           firstByteDeadline - std::chrono::steady_clock::now())
                                           .count());
        }
        switch (run.Wait(source.Fd(), result.events, waitMs)) {
            case WorkerLink::WaitResult::kReady:
                // Leaves only the switch; the loop then tries the receive again.
                break;
            case WorkerLink::WaitResult::kStopped:
                return ReceiveEnd::kStopped;
            case WorkerLink::WaitResult::kTimeout:
            // A failed wait ends the loop just as silence does, so callers cannot tell them apart.
            case WorkerLink::WaitResult::kFailed:
                return ReceiveEnd::kSilence;
        }
    }
}

ReceiveEnd ReceiveChunks(WorkerLink& run, ByteSource& source, long long silenceMs,
                         ReceiveBatch& batch, const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived) {
    return ReceiveChunks(run, source, silenceMs, silenceMs, batch, onChunk, onReceived);
}

ReceiveEnd ReceiveChunks(WorkerLink& run, int fd, long long silenceMs, ReceiveBatch& batch,
                         const ChunkHandler& onChunk,
                         const std::function<void(std::span<const std::uint8_t>)>& onReceived) {
    // A local is enough, because the loop has finished with the source when the call returns.
    SocketSource source(fd);
    return ReceiveChunks(run, source, silenceMs, batch, onChunk, onReceived);
}

}  // namespace korvanel

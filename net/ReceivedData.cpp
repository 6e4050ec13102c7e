#include "ReceivedData.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "CaptureFile.h"
#include "HexDump.h"
#include "ResponseText.h"
#include "WindowOps.h"
#include "WorkerLink.h"

namespace korvanel {

void HandleReceivedChunk(ReceiveBuffer& buffer, std::size_t n, CaptureWriter* capture,
                         const std::function<void(std::size_t)>& count, ResponseText& responseText,
                         WindowOps& window, const WorkerLink* run) {
    // The file gets the bytes as they came, before the dump rewrites the buffer.
    if (capture != nullptr) {
        capture->Append(buffer.bytes.data(), n);
    }
    count(n);
    // The rows go straight to the end of the text: they are ASCII, so nothing is converted.
    const std::size_t length = HexDumpRows(n) * kHexDumpRowLength;
    FormatHexDumpInto(responseText.Reserve(length), n, buffer.bytes.data());
    responseText.Commit(length);
    buffer.Clear();
    window.ShowResponseText(run, responseText);
}

ReceiveEnd ReceiveChunks(WorkerLink& run, int fd, long long silenceMs, ReceiveBuffer& buffer,
                         const std::function<void(std::size_t)>& onChunk) {
    if (silenceMs < 0) {
        return ReceiveEnd::kSilence;
    }
    for (;;) {
        ssize_t n = -1;
        int error = 0;
        if (!run.Run([&] {
                n = recv(fd, buffer.bytes.data(), kReceiveChunkSize, MSG_DONTWAIT);
                error = errno;
            })) {
            return ReceiveEnd::kStopped;
        }
        if (n > 0) {
            onChunk(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            return ReceiveEnd::kClosed;
        }
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            return ReceiveEnd::kClosed;
        }
        // Nothing waiting: wait for the next chunk, as long as the silence allows.
        switch (run.Wait(fd, POLLIN, silenceMs)) {
            case WorkerLink::WaitResult::kReady:
                break;
            case WorkerLink::WaitResult::kStopped:
                return ReceiveEnd::kStopped;
            case WorkerLink::WaitResult::kTimeout:
            case WorkerLink::WaitResult::kFailed:
                return ReceiveEnd::kSilence;
        }
    }
}

}  // namespace korvanel

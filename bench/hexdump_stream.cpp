// Streams a file through the hex dump as the client worker does: 1024-byte chunks read into a
// zero-filled receive buffer, each rendered and written out, the buffer cleared again.
// Usage: hexdump_stream FILE > rows
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "HexDump.h"
#include "ReceivedData.h"

namespace {

constexpr std::size_t kOutputBatch = 1 << 20;

bool WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr std::size_t kChunkRows = korvanel::HexDumpRows(korvanel::kReceiveChunkSize);
    std::vector<char> out(kOutputBatch + kChunkRows * korvanel::kHexDumpRowLength);
    std::size_t used = 0;
    korvanel::ReceiveBuffer buffer;
    for (;;) {
        const ssize_t n = read(fd, buffer.bytes.data(), korvanel::kReceiveChunkSize);
        if (n <= 0) {
            break;
        }
        used += korvanel::FormatHexDumpInto(out.data() + used, static_cast<std::size_t>(n),
                                            buffer.bytes.data());
        buffer.Clear();
        if (used >= kOutputBatch) {
            if (!WriteAll(out.data(), used)) {
                return 1;
            }
            used = 0;
        }
    }
    close(fd);
    return WriteAll(out.data(), used) ? 0 : 1;
}

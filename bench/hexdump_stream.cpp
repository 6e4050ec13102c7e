// SPDX-License-Identifier: MIT
// Streams a file through the hex dump as the client worker does: 1024-byte chunks copied into
// a receive buffer, each rendered and written out (a last row that a chunk does not fill ends in
// blank cells). The file itself is read in large blocks, as a socket's data arrives
// in its buffer. Usage: hexdump_stream FILE > rows
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "HexDump.h"
#include "ReceivedData.h"

namespace {

constexpr std::size_t kOutputBatch = 1 << 20;
constexpr std::size_t kInputBlock = 1 << 20;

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
    std::vector<std::uint8_t> block(kInputBlock);
    // A receive buffer: the chunk at its start.
    std::array<std::uint8_t, korvanel::kReceiveChunkSize> buffer{};
    for (;;) {
        const ssize_t got = read(fd, block.data(), block.size());
        if (got <= 0) {
            break;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const std::size_t n =
                std::min(korvanel::kReceiveChunkSize, static_cast<std::size_t>(got) - at);
            std::memcpy(buffer.data(), block.data() + at, n);
            at += n;
            used += korvanel::FormatHexDumpInto(out.data() + used, n, buffer.data());
            if (used >= kOutputBatch) {
                if (!WriteAll(out.data(), used)) {
                    return 1;
                }
                used = 0;
            }
        }
    }
    close(fd);
    return WriteAll(out.data(), used) ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// Fuzzes the hex dump (FormatHexDumpInto) and the handling of received chunks.
//
// Input: two bytes (low byte first) choose the receive size, 1 + value % 4096; the rest is the
// data that arrives, received that many bytes at a time (the last receive may be shorter) and
// split into chunks the way a worker's receive loop splits them. A shorter input checks the
// empty dump.
//
// Every dump is checked against the row layout byte by byte (blank cells past a chunk's end),
// every rewritten chunk against its character column, the split into chunks of at most 1024 bytes,
// and the chunk handling against what it must leave behind: the count, the response text, the view
// and the raw bytes in the capture file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiText.h"
#include "CaptureFile.h"
#include "FuzzSupport.h"
#include "HexDump.h"
#include "ReceivedData.h"
#include "ResponseText.h"
#include "WindowOps.h"

namespace {

using korvanel::kHexDumpBytesPerRow;
using korvanel::kHexDumpRowLength;
using korvanel::kReceiveChunkSize;

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::size_t kHeaderBytes = 2;
// Receives take up to four chunks at a time.
constexpr std::size_t kMaxReceive = 4 * kReceiveChunkSize;
// Data past this many bytes is not handed over: longer inputs find nothing new.
constexpr std::size_t kMaxReceived = 16 * kReceiveChunkSize;
constexpr std::size_t kCharColumn = 48;
constexpr std::size_t kCrColumn = 64;
constexpr std::size_t kLfColumn = 65;

// How a byte shows in the character column.
std::uint8_t Shown(std::uint8_t b) {
    return b >= 0x20 && b <= 0x7E ? b : static_cast<std::uint8_t>('.');
}

// The window as a chunk handler sees it: it records what the response view was given.
class RecordingWindow final : public korvanel::WindowOps {
public:
    void Report(const korvanel::WorkerLink*, const korvanel::TransferFact&) override {}
    // Reads the whole text it is given, as the response view does when it paints.
    void ShowResponseText(const korvanel::WorkerLink*,
                          const std::shared_ptr<const korvanel::ResponseText>& text) override {
        m_shown = text->Text();
        ++m_showCount;
    }
    void ShowTlsState(const korvanel::WorkerLink*,
                      const std::optional<korvanel::TlsState>&) override {}
    void EnableSubmit(const korvanel::WorkerLink*, bool) override {}
    void RunOnWindowThread(const korvanel::WorkerLink*, const std::function<void()>& fn) override {
        fn();
    }

    std::string m_shown;
    std::size_t m_showCount = 0;
};

// A capture file of this process's own, in a private folder (as the folder of a capture must be),
// removed at exit.
const std::string& CapturePath() {
    static const std::string path = [] {
        char dir[] = "/tmp/korvanel-hexdump-fuzz.XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::perror("hexdump_fuzz: mkdtemp");
            std::abort();
        }
        static std::string dirPath = dir;
        std::atexit([] {
            unlink((dirPath + "/capture.html").c_str());
            rmdir(dirPath.c_str());
        });
        return dirPath + "/capture.html";
    }();
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char block[4096];
    for (;;) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got <= 0) {
            break;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    return bytes;
}

// Checks `dump` against the rows that the chunk `raw` of `n` bytes must give: each byte's hex
// group and character, and a blank cell for every position of the last row past the chunk.
void CheckDump(std::string_view dump, const std::uint8_t* raw, std::size_t n) {
    const std::size_t rows = n / kHexDumpBytesPerRow + (n % kHexDumpBytesPerRow != 0 ? 1 : 0);
    KORVANEL_FUZZ_CHECK(dump.size() == rows * kHexDumpRowLength,
                        "chunk of %zu bytes: %zu characters, expected %zu rows of 66", n,
                        dump.size(), rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::string_view row = dump.substr(r * kHexDumpRowLength, kHexDumpRowLength);
        for (std::size_t j = 0; j < kHexDumpBytesPerRow; ++j) {
            const std::size_t at = r * kHexDumpBytesPerRow + j;
            if (at >= n) {
                KORVANEL_FUZZ_CHECK(row.substr(3 * j, 3) == "   " && row[kCharColumn + j] == ' ',
                                    "row %zu, position %zu past the chunk of %zu bytes is not "
                                    "blank: \"%s\"",
                                    r, j, n, korvanel::fuzz::DescribeBytes(row).c_str());
                continue;
            }
            const std::uint8_t b = raw[at];
            KORVANEL_FUZZ_CHECK(row[3 * j] == kDigits[b >> 4] &&
                                    row[3 * j + 1] == kDigits[b & 0xF] && row[3 * j + 2] == ' ',
                                "row %zu, byte %zu (0x%02X): hex group \"%s\"", r, j, b,
                                korvanel::fuzz::DescribeBytes(row.substr(3 * j, 3)).c_str());
            KORVANEL_FUZZ_CHECK(static_cast<std::uint8_t>(row[kCharColumn + j]) == Shown(b),
                                "row %zu, byte %zu (0x%02X): character 0x%02X", r, j, b,
                                static_cast<unsigned char>(row[kCharColumn + j]));
        }
        KORVANEL_FUZZ_CHECK(row[kCrColumn] == '\r' && row[kLfColumn] == '\n',
                            "row %zu does not end in CR LF: \"%s\"", r,
                            korvanel::fuzz::DescribeBytes(row).c_str());
    }
}

// Checks that a buffer of `n` bytes that held `raw` was rewritten to its character column.
void CheckRewritten(const std::uint8_t* data, const std::uint8_t* raw, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        KORVANEL_FUZZ_CHECK(data[i] == Shown(raw[i]),
                            "chunk of %zu bytes: buffer byte %zu is 0x%02X, expected 0x%02X "
                            "(was 0x%02X)",
                            n, i, data[i], Shown(raw[i]), raw[i]);
    }
}

// The dump function on a copy of the chunk, the input and the output each in a heap block of
// exactly the size that its contract names (the chunk's bytes alone, and its rows), so that a
// read or a write past it is caught. Returns the dump.
std::string CheckFormatting(std::span<const std::uint8_t> chunk) {
    const std::uint8_t* raw = chunk.data();
    const std::size_t n = chunk.size();
    const std::size_t rows = korvanel::HexDumpRows(n);

    std::vector<std::uint8_t> data(raw, raw + n);
    std::vector<char> out(rows * kHexDumpRowLength);
    const std::size_t written = korvanel::FormatHexDumpInto(out.data(), n, data.data());
    KORVANEL_FUZZ_CHECK(written == out.size(), "FormatHexDumpInto wrote %zu of %zu characters",
                        written, out.size());
    const std::string dump(out.data(), out.size());
    CheckDump(dump, raw, n);
    CheckRewritten(data.data(), raw, n);
    return dump;
}

// The chunk handling as a worker runs it, with the checks of what it leaves behind. Kept to
// the one call so that it follows the handler's signature easily.
void CheckChunkHandling(std::span<const std::uint8_t> chunk, std::string_view dump,
                        std::string& expectedText,
                        const std::shared_ptr<korvanel::ResponseText>& responseText,
                        RecordingWindow& window) {
    expectedText += dump;
    const std::uint64_t appendedBefore = responseText->Appended();
    const std::size_t shownBefore = window.m_showCount;
    std::size_t counted = 0;
    std::size_t countCalls = 0;
    const auto count = [&](std::size_t bytes) {
        counted += bytes;
        ++countCalls;
    };

    const bool handled = korvanel::HandleReceivedChunk(chunk, count, responseText, window, nullptr);
    KORVANEL_FUZZ_CHECK(handled, "a chunk of %zu bytes was refused", chunk.size());

    KORVANEL_FUZZ_CHECK(countCalls == 1 && counted == chunk.size(),
                        "counted %zu bytes in %zu calls for %zu", counted, countCalls,
                        chunk.size());
    KORVANEL_FUZZ_CHECK(responseText->Size() == expectedText.size() &&
                            responseText->TextSince(appendedBefore) == dump,
                        "the text added for a chunk of %zu bytes is not its dump (%zu "
                        "characters in all, expected %zu)",
                        chunk.size(), responseText->Size(), expectedText.size());
    KORVANEL_FUZZ_CHECK(window.m_showCount == shownBefore + 1 && window.m_shown == expectedText,
                        "the view was not given the whole response text once (%zu times)",
                        window.m_showCount - shownBefore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderBytes) {
        std::uint8_t untouched = 0x5A;
        const std::string dump;
        const std::size_t written = korvanel::FormatHexDumpInto(nullptr, 0, &untouched);
        KORVANEL_FUZZ_CHECK(written == 0 && untouched == 0x5A, "a length of 0 gave %zu characters",
                            written);
        std::u16string responseText = u"before";
        korvanel::AppendAnsiText(dump, responseText);
        KORVANEL_FUZZ_CHECK(responseText == u"before", "appending no dump changed the text");
        return 0;
    }
    const std::size_t receiveSize =
        1 + static_cast<std::size_t>(data[0] | (data[1] << 8)) % kMaxReceive;
    const std::uint8_t* received = data + kHeaderBytes;
    const std::size_t receivedSize = std::min(size - kHeaderBytes, kMaxReceived);

    unlink(CapturePath().c_str());
    const korvanel::CaptureFolder folder(CapturePath());
    korvanel::CaptureWriter capture(folder);
    const auto responseText = std::make_shared<korvanel::ResponseText>();
    std::string expectedText;
    RecordingWindow window;
    for (std::size_t at = 0; at < receivedSize; at += receiveSize) {
        const std::span<const std::uint8_t> bytes(received + at,
                                                  std::min(receiveSize, receivedSize - at));
        // The capture file gets each receive whole, before its chunks are shown.
        capture.Append(bytes.data(), bytes.size());
        std::size_t split = 0;
        korvanel::SplitIntoChunks(bytes, [&](std::span<const std::uint8_t> chunk) {
            KORVANEL_FUZZ_CHECK(
                chunk.data() == bytes.data() + split && !chunk.empty() &&
                    chunk.size() == std::min(kReceiveChunkSize, bytes.size() - split),
                "a receive of %zu bytes split wrongly at %zu (%zu bytes)", bytes.size(), split,
                chunk.size());
            split += chunk.size();
            const std::string dump = CheckFormatting(chunk);
            CheckChunkHandling(chunk, dump, expectedText, responseText, window);
            return true;
        });
        KORVANEL_FUZZ_CHECK(split == bytes.size(), "a receive of %zu bytes handed on %zu",
                            bytes.size(), split);
    }

    KORVANEL_FUZZ_CHECK(responseText->Text() == expectedText,
                        "the response text is not the dumps of the chunks one after another");
    // The file holds every byte exactly as it came, nothing else.
    const std::string captured = ReadWholeFile(CapturePath());
    KORVANEL_FUZZ_CHECK(
        captured == std::string_view(reinterpret_cast<const char*>(received), receivedSize),
        "the capture file holds %zu bytes, expected the %zu received", captured.size(),
        receivedSize);
    return 0;
}

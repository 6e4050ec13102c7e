#include "ReceivedData.h"

#include <string_view>

#include "AnsiText.h"
#include "CaptureFile.h"
#include "HexDump.h"
#include "WindowOps.h"

namespace korvanel {

void HandleReceivedChunk(ReceiveBuffer& buffer, std::size_t n, const std::string* capturePath,
                         const std::function<void(std::size_t)>& count,
                         std::u16string& responseText, WindowOps& window, const WorkerLink* run) {
    // The file gets the bytes as they came, before the dump rewrites the buffer.
    if (capturePath != nullptr) {
        AppendCaptureFile(*capturePath, buffer.bytes.data(), n);
    }
    count(n);
    char dump[HexDumpRows(kReceiveChunkSize) * kHexDumpRowLength];
    const std::size_t length = FormatHexDumpInto(dump, n, buffer.bytes.data());
    AppendAnsiText(std::string_view(dump, length), responseText);
    buffer.Clear();
    window.ShowResponseText(run, responseText);
}

}  // namespace korvanel

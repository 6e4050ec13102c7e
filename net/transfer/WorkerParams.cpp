// SPDX-License-Identifier: MIT
#include "WorkerParams.h"

#include <algorithm>
#include <utility>

#include "AnsiText.h"
#include "NumberText.h"

namespace korvanel {

namespace {

constexpr std::u16string_view kPostMethod = u"POST";

}  // namespace

ClientParams ReadClientParams(const ClientRequestTexts& texts) {
    ClientParams params;
    // A host written in letters beyond ASCII is read as UTF-8, whatever the locale, so that its
    // name gets its IDNA form; an ASCII one is the same bytes either way.
    const bool ascii =
        std::all_of(texts.host.begin(), texts.host.end(), [](char16_t c) { return c < 0x80; });
    const std::string host = ascii ? ToAnsi(texts.host) : ToUtf8(texts.host);
    // A text that no name could match needs no reading: it is settled as a failed lookup.
    params.bUnmatchable = host.find('\0') != std::string::npos;
    if (!params.bUnmatchable) {
        params.host = ParseHostText(host);
    }
    params.port = params.host.target.port.value_or(ReadPort(texts.port));
    EscapedBytes request = RequestBytes(texts.request, texts.bEscapes);
    if (request.fault) {
        params.escapeFault = EscapeFaultAt{EscapedText::kRequest, *request.fault};
    }
    params.request = std::move(request.bytes);
    if (texts.method == kPostMethod) {
        EscapedBytes data = RequestBytes(texts.data, texts.bEscapes);
        if (data.fault && !params.escapeFault) {
            params.escapeFault = EscapeFaultAt{EscapedText::kData, *data.fault};
        }
        params.data = std::move(data.bytes);
    }
    const std::int32_t waitSeconds =
        std::max(ReadDecimal(texts.waitSeconds), kLeastFirstByteWaitSeconds);
    params.firstByteWaitMs = static_cast<long long>(waitSeconds) * 1000;
    return params;
}

ListenParams ReadListenParams(std::u16string_view listenPort, std::u16string_view waitSeconds) {
    return {ReadPort(listenPort), ReadDecimal(waitSeconds)};
}

std::string RequestBytes(std::u16string_view text) {
    return ToWireBytes(text);
}

EscapedBytes RequestBytes(std::u16string_view text, bool bEscapes) {
    if (bEscapes) {
        return ReadEscapes(text);
    }
    return {RequestBytes(text), std::nullopt};
}

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "WorkerParams.h"

#include <algorithm>

#include "AnsiText.h"
#include "NumberText.h"

namespace korvanel {

namespace {

constexpr std::u16string_view kPostMethod = u"POST";

}  // namespace

std::atomic<std::int64_t> g_nTotalReceived{0};

ClientParams ReadClientParams(const ClientRequestTexts& texts) {
    ClientParams params;
    const std::string host = ToAnsi(texts.host);
    // A text that no name could match needs no reading: it is settled as a failed lookup.
    params.bUnmatchable = host.find('\0') != std::string::npos;
    // When this is skipped, params.host stays unparsed and the port comes from the port field.
    if (!params.bUnmatchable) {
        params.host = ParseHostText(host);
    }
    // A port in the host text wins: 8080 there and 80 in the port field give 8080.
    params.port = params.host.target.port.value_or(ReadPort(texts.port));
    params.request = RequestBytes(texts.request);
    // The match is exact, so "post" leaves params.data untouched.
    if (texts.method == kPostMethod) {
        params.data = RequestBytes(texts.data);
    }
    const std::int32_t waitSeconds =
        std::max(ReadDecimal(texts.waitSeconds), kLeastFirstByteWaitSeconds);
    // Widened before multiplying: 3,000,000 seconds make 3,000,000,000 ms, past the 32-bit limit
    // of 2,147,483,647.
    params.firstByteWaitMs = static_cast<long long>(waitSeconds) * 1000;
    return params;
}

ListenParams ReadListenParams(std::u16string_view listenPort, std::u16string_view waitSeconds) {
    // Unlike the client's wait, this one gets no lower bound here.
    return {ReadPort(listenPort), ReadDecimal(waitSeconds)};
}

std::string RequestBytes(std::u16string_view text) {
    return ToWireBytes(text);
}

}  // namespace korvanel

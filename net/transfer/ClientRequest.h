// SPDX-License-Identifier: MIT
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TlsSession.h"
#include "TransferState.h"
#include "WorkerParams.h"

namespace korvanel {

class WindowOps;

// Silence that ends a reply once its first byte has come, and the limit for each of the
// request's sends.
inline constexpr int kReplySilenceMs = 2000;
inline constexpr std::int32_t kRequestSendLimitSeconds = 1;

// Everything one client worker needs, copied when it starts.
struct ClientJob {
    RunHandle run;
    std::shared_ptr<WindowOps> window;
    std::string request;              // the request's bytes (ClientParams)
    std::optional<std::string> data;  // sent after the request when set
    std::string capturePath;
    std::function<void()> onEnd;      // the end of the request, run on the window thread
    std::optional<TlsOptions> tls{};  // a TLS session between connect and send, when set
    long long firstByteWaitMs = kLeastFirstByteWaitSeconds * 1000LL;  // for the reply's start
};

// Submit in client mode, on the window thread: reads the texts (ReadClientParams), resolves the
// host, prepares an endpoint and starts ClientRequestThread, beginning the request in `state`
// (SetClientEndpoint, BeginClientRequest) in a run of its own, which counts its bytes from 0. A
// host field that names no host (ParseHostText) ends at once with a HostFault, and a malformed
// escape with an EscapeFaultAt, connecting nowhere. An address
// written as digits is settled at once; a name is looked up with state.m_lookUpHost on a thread of
// its own while the request runs with Submit disabled, and the rest follows on the window thread
// when the answer comes, unless Stop came first. The lookup's end is reported (LookedUp); a
// failed one ends the request. Returns the port written in the host field, which the request uses
// in place of the port field; nothing when there is none.
std::optional<std::uint16_t> StartClientRequest(TransferState& state,
                                                const ClientRequestTexts& texts,
                                                const std::shared_ptr<WindowOps>& window,
                                                const std::string& capturePath);

// The worker: connects, runs the TLS handshake when the job asks for it, sends, awaits the
// reply's first byte for the job's wait, then receives until two seconds of silence or the
// peer's close (or a TLS close or error), reporting its facts through the window operations and
// counting the bytes received in its run. Ends once, or not at all after a stop.
void ClientRequestThread(ClientJob job);

// Stop, on the window thread: ends a running request at once, enables Submit and reports that
// the request was stopped, with the bytes its run had received; does nothing when no request
// runs.
void StopClientRequest(TransferState& state, WindowOps& window);

}  // namespace korvanel

#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "SocketEndpoint.h"
#include "TlsSession.h"
#include "WorkerLink.h"
#include "WorkerParams.h"

namespace korvanel {

class WindowOps;

// Silence that ends a reply, and the limit for each of the request's sends.
inline constexpr int kReplySilenceMs = 2000;
inline constexpr std::int32_t kRequestSendLimitSeconds = 1;

// One run of a client request: the tie to its worker and the endpoint it owns. The endpoint
// is released once, under the link's lock, by whichever comes first: the worker's end or Stop.
struct ClientRun {
    WorkerLink link;
    std::unique_ptr<SocketEndpoint> endpoint;
};
using ClientThreadHandle = std::shared_ptr<ClientRun>;

// The window's state that a client request reads and writes (members of the dialog).
struct ClientRequestMembers {
    SocketEndpoint*& m_pClientEndpoint;
    ClientThreadHandle& m_hClientThread;
    bool& m_bRequestRunning;
    WorkerParams& m_params;
};

// The texts of the window that a request uses, as they stood when Submit was pressed.
struct ClientRequestTexts {
    std::u16string host;
    std::u16string port;
    std::u16string request;
    std::u16string data;
    std::u16string method;
};

// Everything one client worker needs, copied when it starts.
struct ClientJob {
    std::shared_ptr<ClientRun> run;
    std::shared_ptr<WindowOps> window;
    std::u16string request;
    std::optional<std::u16string> data;
    std::string capturePath;
    std::function<void()> onEnd;      // the end of the request, run on the window thread
    std::optional<TlsOptions> tls{};  // a TLS session between connect and send, when set
};

// Submit in client mode, on the window thread: resolves the host (blocking), prepares an
// endpoint and starts ClientRequestThread. A failed lookup ends here with its status text.
void StartClientRequest(ClientRequestMembers dlg, const ClientRequestTexts& texts,
                        const std::shared_ptr<WindowOps>& window, const std::string& capturePath);

// The worker: connects, runs the TLS handshake when the job asks for it, sends, receives until
// two seconds of silence or the peer's close (or a TLS close or error), reporting through the
// window operations. Ends once, or not at all after a stop.
void ClientRequestThread(ClientJob job);

// Stop, on the window thread: ends a running request at once and enables Submit; does
// nothing when no request runs.
void StopClientRequest(ClientRequestMembers dlg, WindowOps& window);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#pragma once

// What the transfers tell the window, as values: the window (ui/StatusWording) words each fact
// as the status bar shows it. The engine makes no text of its own.

#include <cstdint>
#include <string>
#include <variant>

#include "CaptureFile.h"
#include "Escapes.h"
#include "HostTarget.h"
#include "TlsSession.h"

namespace korvanel {

// A step that a transfer has reached.
enum class Phase {
    kConnecting,      // a client request connects to the address found
    kTlsHandshaking,  // its TLS handshake began
    kTlsVerified,     // the handshake is done and the certificate was checked
    kTlsUnverified,   // the handshake is done, the certificate not checked (+insecure)
    kRequestSent,     // the request went out whole
    kDataSent,        // the data after it went out whole
    kNewConnection,   // a listening period accepted a peer
    kListenEnded,     // the listening period was ended
};

// A host name's lookup ended: whether an address was found, and the IDNA form that was looked
// up when the name was written in letters beyond ASCII (empty otherwise).
struct LookedUp {
    bool bFound = false;
    std::string idnaName;

    bool operator==(const LookedUp&) const = default;
};

// The host field names no host to connect to: the request ends before it begins.
struct HostFault {
    HostTextError error = HostTextError::kNone;

    bool operator==(const HostFault&) const = default;
};

// A malformed escape in the request or the data text: nothing is sent.
struct EscapeFaultAt {
    EscapedText which = EscapedText::kRequest;
    EscapeFault fault;

    bool operator==(const EscapeFaultAt&) const = default;
};

// A client request's TLS handshake failed: at the certificate check (`bVerification`) or
// otherwise, for `error`'s reason. The request ends with it.
struct TlsFailed {
    bool bVerification = false;
    TlsError error;

    bool operator==(const TlsFailed&) const = default;
};

// The bytes a client request has received so far: a count, which the next one updates.
struct BytesReceived {
    std::int64_t total = 0;

    bool operator==(const BytesReceived&) const = default;
};

// The bytes a listening period has received so far: from the peer now connected, and from every
// peer of the period. A count, which the next one updates.
struct PeerBytesReceived {
    std::int64_t connection = 0;
    std::int64_t total = 0;

    bool operator==(const PeerBytesReceived&) const = default;
};

// How a client request ended.
enum class RequestEnd {
    kDone,           // the reply ended (silence, the peer's close, an error)
    kOutOfMemory,    // the response text had no memory for the next chunk
    kStopped,        // Stop (停止)
    kConnectFailed,  // no connection was made
    kSendFailed,     // the request or the data did not go out whole
};

// A client request ended: how, the bytes it had received (kDone, kOutOfMemory, kStopped) and
// what became of its capture (kDone, kOutOfMemory).
struct RequestEnded {
    RequestEnd how = RequestEnd::kDone;
    std::int64_t received = 0;
    CaptureOutcome capture;

    bool operator==(const RequestEnded&) const = default;
};

// A listening period began on `port`, each peer given `waitSeconds` of silence.
struct Listening {
    std::uint16_t port = 0;
    std::int32_t waitSeconds = 0;

    bool operator==(const Listening&) const = default;
};

// The listener could not be bound or could not listen: no period begins.
struct ListenFailed {
    bool operator==(const ListenFailed&) const = default;
};

// How a peer's connection stopped being shown while the period goes on.
enum class ConnectionEnd {
    kOutOfMemory,  // the response text had no memory for the next chunk
};

// A peer's connection ended, with the bytes of the period so far.
struct ConnectionEnded {
    ConnectionEnd how = ConnectionEnd::kOutOfMemory;
    std::int64_t total = 0;

    bool operator==(const ConnectionEnded&) const = default;
};

// The reply to the peer went out whole within its limit (`bSent`), or did not.
struct PeerReplied {
    bool bSent = false;

    bool operator==(const PeerReplied&) const = default;
};

// One fact for the status bar. A new kind of fact is one more alternative here and one more
// case where the window words it.
using TransferFact = std::variant<Phase, LookedUp, HostFault, EscapeFaultAt, TlsFailed,
                                  BytesReceived, PeerBytesReceived, RequestEnded, Listening,
                                  ListenFailed, ConnectionEnded, PeerReplied>;

// Whether `fact` is a count: it only updates the one before it, and a later count of the same
// display frame may take its place unseen. Every other fact is shown.
inline bool IsCount(const TransferFact& fact) {
    return std::holds_alternative<BytesReceived>(fact) ||
           std::holds_alternative<PeerBytesReceived>(fact);
}

// The state of a client request's TLS session, for the status bar's TLS field: OpenSSL's name of
// the protocol, whether the certificate was checked, and whether the connection then ended
// without the peer's TLS close.
struct TlsState {
    std::string protocol;
    bool bVerified = false;
    bool bCutShort = false;

    bool operator==(const TlsState&) const = default;
};

}  // namespace korvanel

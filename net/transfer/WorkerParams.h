// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Escapes.h"
#include "HostTarget.h"
#include "TransferFacts.h"

namespace korvanel {

// The first byte of a reply is awaited for the wait-time field's seconds, never less than these.
inline constexpr std::int32_t kLeastFirstByteWaitSeconds = 2;

// The dialog's strings that a client request reads, as they stood when Submit was pressed.
struct ClientRequestTexts {
    std::u16string host;
    std::u16string port;
    std::u16string request;
    std::u16string data;
    std::u16string method;
    std::u16string waitSeconds;  // the wait-time field: how long the first byte is awaited
    bool bEscapes = false;       // the escapes option: the request and data read with escapes
};

// What a client request takes from those strings. The worker gets copies, so no later edit
// changes what a running request sends.
struct ClientParams {
    HostText host;                    // the host field read: the target, or why it names none
    bool bUnmatchable = false;        // the host field holds a NUL: no name can match it
    std::uint16_t port = 0;           // the port written in the host field, else the port field's
    std::string request;              // the request's bytes, as they go on the wire
    std::optional<std::string> data;  // the data's bytes, only when the method is exactly "POST"
    long long firstByteWaitMs = kLeastFirstByteWaitSeconds * 1000LL;  // for the reply's start
    // With escapes on, the first malformed escape in what would be sent (the request, then the
    // data for POST); the request then sends nothing.
    std::optional<EscapeFaultAt> escapeFault;
};

// Builds a client request's parameters from the dialog's strings: the one place where what the
// user typed becomes what the request connects to and sends.
ClientParams ReadClientParams(const ClientRequestTexts& texts);

// What a listening period takes from the dialog's strings.
struct ListenParams {
    std::uint16_t port = 0;         // the listen-port field (low 16 bits)
    std::int32_t nWaitSeconds = 0;  // the wait-time field: each connection's silence limit
};

// Builds a listening period's parameters from the listen-port and wait-time fields.
ListenParams ReadListenParams(std::u16string_view listenPort, std::u16string_view waitSeconds);

// The bytes that go on the wire for a text typed in the dialog: the request, the data, and the
// reply to the peer.
std::string RequestBytes(std::u16string_view text);

// The same, read with escapes when `bEscapes` is set (ReadEscapes): the bytes, or the first
// malformed escape and no bytes. Without escapes there is never a fault.
EscapedBytes RequestBytes(std::u16string_view text, bool bEscapes);

}  // namespace korvanel

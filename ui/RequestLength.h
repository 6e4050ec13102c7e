// SPDX-License-Identifier: MIT
#pragma once

// GET's Len as free functions of the request text: the main dialog's OnGetLen shows their
// result, and they can be fuzzed without a window.

#include <QString>

#include <optional>

namespace korvanel {

// The number of UTF-16 code units that follow the first blank line ("\r\n\r\n") of
// `request`: the body length of the request as typed. None when there is no blank line.
std::optional<qsizetype> RequestBodyLength(const QString& request);

// The status text that GET's Len shows for `request`: the body length, or the message that
// the text is not an HTTP request.
QString GetLenStatusText(const QString& request);

}  // namespace korvanel

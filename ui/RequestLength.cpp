// SPDX-License-Identifier: MIT
#include "RequestLength.h"

#include <string_view>

#include "StatusWording.h"

namespace korvanel {

namespace {

// Splits a request as typed at its first blank line and words the count of UTF-16 units after it,
// or the lack of such a line, as a status text.
constexpr QStringView kRequestHeadEnd = u"\r\n\r\n";

}  // namespace

std::optional<qsizetype> RequestBodyLength(const QString& request) {
    // Positions and lengths in UTF-16 code units, as the text is held.
    const qsizetype headEnd = request.indexOf(kRequestHeadEnd);
    if (headEnd < 0) {
        return std::nullopt;
    }
    // For "GET / HTTP/1.1\r\n\r\nabc" this is 21 - 14 - 4 = 3; a request that ends with its blank
    // line gives 0, which is not the same as none.
    return request.size() - headEnd - kRequestHeadEnd.size();
}

QString GetLenStatusText(const QString& request) {
    const std::optional<qsizetype> following = RequestBodyLength(request);
    if (!following) {
        return QString(reinterpret_cast<const QChar*>(kStatusGetLenNotARequest.data()),
                       static_cast<qsizetype>(kStatusGetLenNotARequest.size()));
    }
    const std::u16string text = FormatStatus(kStatusGetLen, *following);
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

}  // namespace korvanel

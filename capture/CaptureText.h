// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A capture read as a browser handed the raw file reads it: the reply's heads as text, the page
// in the character set that the reply declares. Needs Qt Core only, so that the page viewer,
// the window, the tests and the fuzz target share it.

namespace korvanel {

// The most of a capture that is shown as a page; a longer one is shown cut at this size.
inline constexpr qsizetype kMaxCapturePageBytes = qsizetype{32} * 1024 * 1024;

// The first kMaxCapturePageBytes of a capture, read from a descriptor.
struct CaptureBytes {
    QByteArray bytes;      // what was read, at most kMaxCapturePageBytes
    bool bCut = false;     // there was more past the limit
    bool bFailed = false;  // a read failed; `bytes` holds what came before it
};

// Reads what is left of `fd` to its end, at most kMaxCapturePageBytes and one byte more to tell
// whether the capture is longer (in which case the bytes are cut at the limit).
CaptureBytes ReadCaptureBytes(int fd);

// A capture decoded as an HTML reader handed the raw file reads it.
struct DecodedCapture {
    QString strText;      // the whole capture: reply heads and chunk-size lines included
    QByteArray charset;   // the character set the page was decoded with, lower case
    qsizetype nHead = 0;  // characters of strText before the body (reply heads)
};

// Decodes a capture. A byte-order mark at the start of the body decides the character set
// first, then the charset that the final reply's Content-Type names, then a <meta>
// declaration in the body's first 4096 bytes (unless the set it names would not read the
// tag's letters, digits and markup as written), then UTF-8; a set this Qt cannot decode is read as
// Latin-1. The reply heads (a status line and header lines, interim replies included) are
// read as Latin-1, each byte one character, as HTTP defines them.
DecodedCapture DecodeCapture(const QByteArray& capture);

}  // namespace korvanel

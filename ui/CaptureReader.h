// SPDX-License-Identifier: MIT
#pragma once

#include "PageBounds.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

// Reading the capture file for the page view: the file's bytes, the character set of the reply
// in it, the text decoded, and the page bounded for the text browser. Needs Qt Core only.

namespace korvanel {

// The most of the capture file that the page view reads; a longer file is shown cut at this size.
inline constexpr qsizetype kMaxCapturePageBytes = qsizetype{32} * 1024 * 1024;

// What reading the capture file gave.
enum class CaptureFileState {
    kRead,              // bytes holds the file (its first kMaxCapturePageBytes)
    kMissing,           // nothing at the path (or a symbolic link, which is never a capture), a
                        // missing folder, or an empty path
    kFolderNotPrivate,  // the capture's folder is not the user's own and private, or is reached
                        // through a link that another user could have put there
    kNotWritten,        // what stands at the path is not the user's regular file (another
                        // user's file, a folder, a device, a pipe), so no request wrote it
    kUnreadable,        // no permission to read, the folder cannot be reached, or a read failed
};

struct CaptureFileBytes {
    CaptureFileState state = CaptureFileState::kMissing;
    QByteArray bytes;
    bool bCut = false;   // the file is longer than kMaxCapturePageBytes
    std::string folder;  // the capture's folder as the path names it
};

// Reads the capture file at path the way a request writes it: through its folder, opened and
// checked once (korvanel::CaptureFolder), and the file's name in it, never following a
// symbolic link and never waiting on a FIFO; only a regular file of the user's own is read.
// Nothing is created.
CaptureFileBytes ReadCaptureFile(const std::string& path);

// A capture decoded as an HTML reader handed the raw file reads it.
struct DecodedCapture {
    QString strText;      // the whole capture: reply heads and chunk-size lines included
    QByteArray charset;   // the character set the page was decoded with, lower case
    qsizetype nHead = 0;  // characters of strText before the body (reply heads)
};

// Decodes a capture. A byte-order mark at the start of the body decides the character set
// first, then the charset that the final reply's Content-Type names, then a <meta>
// declaration in the body's first 4096 bytes, then UTF-8; a set this Qt cannot decode is read
// as Latin-1. The reply heads (a status line and header lines, interim replies included) are
// read as Latin-1, each byte one character, as HTTP defines them.
DecodedCapture DecodeCapture(const QByteArray& capture);

// The page view's content.
struct CapturePage {
    QString strHtml;  // for the text browser: bounded, nothing in it runs or is fetched
    QString strNote;  // one line in Chinese of what was left out; empty when nothing was
    QByteArray charset;
};

// The page of a capture, as much of it as the bounds let through (bFileCut: the file was
// longer than what was read).
CapturePage PageOfCapture(QByteArray capture, bool bFileCut = false, const PageLimits& limits = {});

// The page of the capture file at path: its page when it can be read, otherwise a one-line
// message in Chinese with the path: that there is no capture yet, that it could not be written
// (something not the user's own stands there), or that it cannot be read; or, naming the folder,
// that the capture's folder is not private to the user.
CapturePage ReadCapturePage(const std::string& path);

// The one-line note for what BoundPage left out of a page under limits and whether the file was
// cut; empty when nothing was.
QString LeftOutNote(const BoundedPage& bounded, bool bFileCut, const PageLimits& limits = {});

}  // namespace korvanel

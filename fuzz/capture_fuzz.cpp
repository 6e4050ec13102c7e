// SPDX-License-Identifier: MIT
// Fuzzes the reading of a capture as a page (DecodeCapture) on any capture.
//
// Input: the capture file's bytes as a server could send them.
//
// The oracle checks what the reading promises, independently of how it gets there: the reply
// head comes through as Latin-1 byte for byte, and there is none without a status line; the
// character set named is one that Qt decodes; a capture of ASCII bytes alone reads as itself
// whenever the set chosen reads every ASCII byte as itself; a page of ASCII alone is never
// switched to a set that reads its markup otherwise (UTF-16 or EBCDIC, however spelled); and
// the same capture gives the same text.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "CaptureText.h"
#include "FuzzSupport.h"

namespace {

// Whether the charset reads these bytes as themselves.
bool ReadsAsItself(const QByteArray& charset, const QByteArray& bytes) {
    QStringDecoder decoder(charset.constData());
    return decoder.isValid() && decoder.decode(bytes) == QString::fromLatin1(bytes);
}

// Every byte from 0x01 to 0x7F: read as itself by the ASCII-compatible sets, not by UTF-16,
// UTF-32, EBCDIC, Shift_JIS (0x5C, 0x7E) or the sets that shift on escapes.
QByteArray AsciiRun() {
    QByteArray run;
    for (int b = 0x01; b < 0x80; ++b) {
        run.append(static_cast<char>(b));
    }
    return run;
}

// What a <meta> declaration is written with: any set that can declare itself so reads these as
// themselves.
constexpr char kMarkup[] =
    "<meta charset=\"text/html; \"'/> 0123456789 abcdefghijklmnopqrstuvwxyz "
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray capture(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const korvanel::DecodedCapture decoded = korvanel::DecodeCapture(capture);
    KORVANEL_FUZZ_CHECK(decoded.nHead >= 0 && decoded.nHead <= capture.size() &&
                            decoded.nHead <= decoded.strText.size(),
                        "a head of %lld characters", static_cast<long long>(decoded.nHead));
    KORVANEL_FUZZ_CHECK(
        decoded.strText.first(decoded.nHead) == QString::fromLatin1(capture.first(decoded.nHead)),
        "the reply head is not the capture's first bytes as Latin-1");
    KORVANEL_FUZZ_CHECK(!decoded.charset.isEmpty(), "no charset named");
    KORVANEL_FUZZ_CHECK(QStringDecoder(decoded.charset.constData()).isValid(),
                        "a charset Qt cannot decode: %s", decoded.charset.constData());
    if (!capture.startsWith("HTTP/")) {
        KORVANEL_FUZZ_CHECK(decoded.nHead == 0, "a head in a capture without a status line");
    }
    const bool bAscii = std::all_of(capture.begin(), capture.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\0';
    });
    if (bAscii && ReadsAsItself(decoded.charset, AsciiRun())) {
        KORVANEL_FUZZ_CHECK(decoded.strText == QString::fromLatin1(capture),
                            "ASCII read as something else in %s", decoded.charset.constData());
    }
    if (bAscii && !capture.startsWith("HTTP/")) {
        KORVANEL_FUZZ_CHECK(ReadsAsItself(decoded.charset, kMarkup),
                            "a page read as ASCII switched to %s", decoded.charset.constData());
    }

    const korvanel::DecodedCapture again = korvanel::DecodeCapture(capture);
    KORVANEL_FUZZ_CHECK(again.strText == decoded.strText && again.charset == decoded.charset &&
                            again.nHead == decoded.nHead,
                        "the same capture read otherwise");
    return 0;
}

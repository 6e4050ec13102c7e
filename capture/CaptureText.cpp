// SPDX-License-Identifier: MIT
#include "CaptureText.h"

#include <QByteArrayView>
#include <QStringConverter>
#include <QStringDecoder>

#include <unistd.h>

#include <cerrno>

namespace korvanel {

namespace {

constexpr char kStatusLinePrefix[] = "HTTP/";
constexpr char kContentTypeHeader[] = "content-type";
constexpr char kTransferEncodingHeader[] = "transfer-encoding";
constexpr char kChunkedCoding[] = "chunked";
constexpr char kCharsetParameter[] = "charset";
constexpr int kFirstInterimStatus = 100;
constexpr int kFirstFinalStatus = 200;

// How far into a page a <meta> charset declaration is looked for.
constexpr qsizetype kMetaScanBytes = 4096;
constexpr char kMetaTag[] = "<meta";
constexpr char kCommentOpen[] = "<!--";
constexpr char kCommentClose[] = "-->";
constexpr char kCharsetAttribute[] = "charset";
constexpr char kHttpEquivAttribute[] = "http-equiv";
constexpr char kContentAttribute[] = "content";
constexpr char kDefaultCharset[] = "utf-8";
constexpr char kLatin1Charset[] = "iso-8859-1";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether text holds prefix at pos (pos at most text's size).
bool StartsWithAt(const QByteArray& text, qsizetype pos, const char* prefix) {
    return QByteArrayView(text).sliced(pos).startsWith(prefix);
}

qsizetype SkipSpaces(const QByteArray& text, qsizetype pos) {
    while (pos < text.size() && IsSpace(text.at(pos))) {
        ++pos;
    }
    return pos;
}

// The charset parameter of a Content-Type value, lower case and unquoted; empty when it names
// none.
QByteArray CharsetFromContentType(const QByteArray& value) {
    const QByteArray text = value.toLower();
    for (qsizetype at = text.indexOf(kCharsetParameter); at >= 0;
         at = text.indexOf(kCharsetParameter, at + 1)) {
        qsizetype pos = SkipSpaces(text, at + qsizetype{sizeof kCharsetParameter} - 1);
        if (pos >= text.size() || text.at(pos) != '=') {
            continue;
        }
        pos = SkipSpaces(text, pos + 1);
        if (pos < text.size() && (text.at(pos) == '"' || text.at(pos) == '\'')) {
            const qsizetype end = text.indexOf(text.at(pos), pos + 1);
            const qsizetype stop = end < 0 ? text.size() : end;
            return text.mid(pos + 1, stop - pos - 1).trimmed();
        }
        qsizetype end = pos;
        while (end < text.size() && !IsSpace(text.at(end)) && text.at(end) != ';' &&
               text.at(end) != ',') {
            ++end;
        }
        return text.mid(pos, end - pos);
    }
    return {};
}

// What the head of one HTTP reply says about its body.
struct ReplyHead {
    int nStatus = 0;
    QByteArray strCharset;
    bool bChunked = false;
};

// The status code of a status line such as "HTTP/1.1 200 OK"; 0 when there is none.
int StatusCode(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) {
        return 0;
    }
    bool bOk = false;
    const int code = line.mid(SkipSpaces(line, space), 3).toInt(&bOk);
    return bOk ? code : 0;
}

// Reads the head of the reply that starts at from in capture (a status line and header lines,
// ended by an empty line, with CR LF or LF line ends) into head; returns the offset of the body,
// or -1 when the capture ends inside the head.
qsizetype ReadReplyHead(const QByteArray& capture, qsizetype from, ReplyHead& head) {
    bool bStatusLine = true;
    for (qsizetype pos = from;;) {
        const qsizetype eol = capture.indexOf('\n', pos);
        if (eol < 0) {
            return -1;
        }
        QByteArray line = capture.mid(pos, eol - pos);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        pos = eol + 1;
        if (bStatusLine) {
            head.nStatus = StatusCode(line);
            bStatusLine = false;
            continue;
        }
        if (line.isEmpty()) {
            return pos;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == kContentTypeHeader) {
            head.strCharset = CharsetFromContentType(value);
        } else if (name == kTransferEncodingHeader) {
            // chunked is always the last coding applied
            head.bChunked = value.toLower().endsWith(kChunkedCoding);
        }
    }
}

// The offset after the size line of a chunk that starts at pos in body (hexadecimal digits,
// perhaps extensions after ";"); pos itself when there is no such line there.
qsizetype AfterChunkSizeLine(const QByteArray& body, qsizetype pos) {
    const qsizetype eol = body.indexOf('\n', pos);
    if (eol < 0) {
        return pos;
    }
    qsizetype end = pos;
    while (end < eol && IsHexDigit(body.at(end))) {
        ++end;
    }
    if (end == pos) {
        return pos;
    }
    const qsizetype rest = SkipSpaces(body.left(eol), end);
    return rest == eol || body.at(rest) == ';' ? eol + 1 : pos;
}

// Attributes of one <meta> tag that can name a charset.
struct MetaAttributes {
    QByteArray strCharset;
    QByteArray strHttpEquiv;
    QByteArray strContent;
};

// Reads the attributes of a tag from pos (just after its name) in the lower-case text; returns
// the offset after the tag's closing '>' or the end of the text.
qsizetype ReadMetaAttributes(const QByteArray& text, qsizetype pos, MetaAttributes& attributes) {
    for (;;) {
        while (pos < text.size() && (IsSpace(text.at(pos)) || text.at(pos) == '/')) {
            ++pos;
        }
        if (pos >= text.size()) {
            return text.size();
        }
        if (text.at(pos) == '>') {
            return pos + 1;
        }
        const qsizetype nameStart = pos++;
        while (pos < text.size() && !IsSpace(text.at(pos)) && text.at(pos) != '/' &&
               text.at(pos) != '>' && text.at(pos) != '=') {
            ++pos;
        }
        const QByteArray name = text.mid(nameStart, pos - nameStart);
        pos = SkipSpaces(text, pos);
        QByteArray value;
        if (pos < text.size() && text.at(pos) == '=') {
            pos = SkipSpaces(text, pos + 1);
            if (pos < text.size() && (text.at(pos) == '"' || text.at(pos) == '\'')) {
                const qsizetype end = text.indexOf(text.at(pos), pos + 1);
                const qsizetype stop = end < 0 ? text.size() : end;
                value = text.mid(pos + 1, stop - pos - 1);
                pos = qMin(stop + 1, text.size());
            } else {
                const qsizetype valueStart = pos;
                while (pos < text.size() && !IsSpace(text.at(pos)) && text.at(pos) != '>') {
                    ++pos;
                }
                value = text.mid(valueStart, pos - valueStart);
            }
        }
        // the first of repeated attributes counts
        if (name == kCharsetAttribute && attributes.strCharset.isEmpty()) {
            attributes.strCharset = value.trimmed();
        } else if (name == kHttpEquivAttribute && attributes.strHttpEquiv.isEmpty()) {
            attributes.strHttpEquiv = value.trimmed();
        } else if (name == kContentAttribute && attributes.strContent.isEmpty()) {
            attributes.strContent = value;
        }
    }
}

// A charset declared in a <meta> tag: the name, lower case, and the tag's bytes as they stand
// in the page.
struct MetaDeclaration {
    QByteArray charset;
    QByteArrayView tag;
};

// The first <meta charset> or <meta http-equiv="Content-Type"> declaration outside comments in
// the page's first kMetaScanBytes; an empty charset when they declare none.
MetaDeclaration FindMetaDeclaration(QByteArrayView page) {
    const QByteArray text = page.first(qMin(page.size(), kMetaScanBytes)).toByteArray().toLower();
    const qsizetype metaLength = qsizetype{sizeof kMetaTag} - 1;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf('<', pos);
        if (open < 0) {
            break;
        }
        if (StartsWithAt(text, open, kCommentOpen)) {
            const qsizetype close =
                text.indexOf(kCommentClose, open + qsizetype{sizeof kCommentOpen} - 1);
            if (close < 0) {
                break;
            }
            pos = close + qsizetype{sizeof kCommentClose} - 1;
            continue;
        }
        const qsizetype afterName = open + metaLength;
        if (StartsWithAt(text, open, kMetaTag) && afterName < text.size() &&
            (IsSpace(text.at(afterName)) || text.at(afterName) == '/')) {
            MetaAttributes attributes;
            pos = ReadMetaAttributes(text, afterName, attributes);
            const QByteArrayView tag = page.sliced(open, pos - open);
            if (!attributes.strCharset.isEmpty()) {
                return {attributes.strCharset, tag};
            }
            if (attributes.strHttpEquiv == kContentTypeHeader) {
                if (QByteArray charset = CharsetFromContentType(attributes.strContent);
                    !charset.isEmpty()) {
                    return {charset, tag};
                }
            }
            continue;
        }
        pos = open + 1;
    }
    return {};
}

// Whether c is one of the characters a declaration is read by: a letter, a digit or the
// markup's own punctuation (Shift_JIS, for one, reads some control bytes as others).
bool IsDeclarationCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("<>=/\"'; -_.:").contains(c);
}

// Whether a declaration found by reading the page as ASCII can be in the charset it names: the
// charset reads the characters the declaration was read by as themselves. UTF-16, UTF-32 or
// EBCDIC, however spelled, cannot have declared themselves that way. A charset this Qt does
// not know passes here and is dealt with like any other unknown set.
bool CanDeclareItself(const MetaDeclaration& meta) {
    QStringDecoder decoder(meta.charset.constData());
    if (!decoder.isValid()) {
        return true;
    }
    QByteArray read;
    read.reserve(meta.tag.size());
    for (const char c : meta.tag) {
        if (IsDeclarationCharacter(c)) {
            read.append(c);
        }
    }
    return decoder.decode(read) == QString::fromLatin1(read);
}

// The name of an encoding with a byte-order mark, lower case.
QByteArray EncodingName(QStringConverter::Encoding encoding) {
    return QByteArray(QStringConverter::nameForEncoding(encoding)).toLower();
}

// prefix followed by page decoded, written in place: a large page is held once, not twice.
QString DecodeAfter(const QString& prefix, QStringDecoder& decoder, QByteArrayView page) {
    QString text = prefix;
    text.resize(prefix.size() + decoder.requiredSpace(page.size()));
    const QChar* end = decoder.appendToBuffer(text.data() + prefix.size(), page);
    text.resize(end - text.constData());
    text.squeeze();
    return text;
}

}  // namespace

DecodedCapture DecodeCapture(const QByteArray& capture) {
    DecodedCapture decoded;
    // The heads, and for a chunked body its first size line, are read as Latin-1; what follows
    // is the page.
    qsizetype pageStart = 0;
    QByteArray charset;
    if (capture.startsWith(kStatusLinePrefix)) {
        ReplyHead head;
        qsizetype body = 0;
        for (;;) {
            head = ReplyHead{};
            body = ReadReplyHead(capture, body, head);
            if (body < 0) {
                break;
            }
            const bool bInterim =
                head.nStatus >= kFirstInterimStatus && head.nStatus < kFirstFinalStatus;
            if (!bInterim || !StartsWithAt(capture, body, kStatusLinePrefix)) {
                break;
            }
        }
        if (body < 0) {
            // cut off inside a head: all of it is head
            decoded.strText = QString::fromLatin1(capture);
            decoded.nHead = decoded.strText.size();
            decoded.charset = kLatin1Charset;
            return decoded;
        }
        decoded.nHead = body;
        charset = head.strCharset;
        pageStart = head.bChunked ? AfterChunkSizeLine(capture, body) : body;
    }
    const QByteArrayView page = QByteArrayView(capture).sliced(pageStart);
    const QString prefix = QString::fromLatin1(QByteArrayView(capture).first(pageStart));

    if (const auto bom = QStringConverter::encodingForData(page)) {
        QStringDecoder decoder(*bom);  // drops the byte-order mark
        decoded.strText = DecodeAfter(prefix, decoder, page);
        decoded.charset = EncodingName(*bom);
        return decoded;
    }
    if (charset.isEmpty()) {
        if (const MetaDeclaration meta = FindMetaDeclaration(page); CanDeclareItself(meta)) {
            charset = meta.charset;
        }
    }
    if (charset.isEmpty()) {
        charset = kDefaultCharset;
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        charset = kLatin1Charset;
        decoder = QStringDecoder(QStringConverter::Latin1);
    }
    decoded.strText = DecodeAfter(prefix, decoder, page);
    decoded.charset = charset;
    return decoded;
}

CaptureBytes ReadCaptureBytes(int fd) {
    constexpr qsizetype kReadStep = qsizetype{1} << 20;
    CaptureBytes read;
    QByteArray& bytes = read.bytes;
    while (bytes.size() <= kMaxCapturePageBytes) {
        const qsizetype filled = bytes.size();
        const qsizetype step = qMin(kReadStep, kMaxCapturePageBytes + 1 - filled);
        bytes.resize(filled + step);
        const ssize_t n = ::read(fd, bytes.data() + filled, static_cast<size_t>(step));
        if (n < 0 && errno == EINTR) {
            bytes.resize(filled);
            continue;
        }
        bytes.resize(filled + qMax<qsizetype>(0, static_cast<qsizetype>(n)));
        if (n < 0) {
            read.bFailed = true;
            return read;
        }
        if (n == 0) {
            break;
        }
    }
    if (bytes.size() > kMaxCapturePageBytes) {
        bytes.truncate(kMaxCapturePageBytes);
        read.bCut = true;
    }
    return read;
}

}  // namespace korvanel

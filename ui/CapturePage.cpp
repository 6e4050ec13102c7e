#include "CapturePage.h"

#include "CaptureFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringConverter>
#include <QStringDecoder>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace {

constexpr char kPageTitlePrefix[] = "Korvanel - ";
constexpr char kLinkTag[] = "<link";
constexpr char kHeadTag[] = "<head";
constexpr char kLinkName[] = "link";
constexpr char kHeadName[] = "head";
constexpr int kPageWidth = 800;
constexpr int kPageHeight = 600;

constexpr qsizetype kReadStep = qsizetype{64} * 1024;

constexpr char kStatusLinePrefix[] = "HTTP/";
constexpr char kContentTypeHeader[] = "content-type";
constexpr char kTransferEncodingHeader[] = "transfer-encoding";
constexpr char kChunkedCoding[] = "chunked";
constexpr char kCharsetParameter[] = "charset";
constexpr int kFirstInterimStatus = 100;
constexpr int kFirstFinalStatus = 200;
// More hexadecimal digits than this cannot be a real chunk size (and would overflow).
constexpr qsizetype kMaxChunkSizeDigits = 15;

// How far into a page a <meta> charset declaration is looked for.
constexpr qsizetype kMetaScanBytes = 4096;
constexpr char kMetaTag[] = "<meta";
constexpr char kCommentOpen[] = "<!--";
constexpr char kCommentClose[] = "-->";
constexpr char kCharsetAttribute[] = "charset";
constexpr char kHttpEquivAttribute[] = "http-equiv";
constexpr char kContentAttribute[] = "content";
constexpr char kUtf16Prefix[] = "utf-16";
constexpr char kUtf32Prefix[] = "utf-32";
constexpr char kDefaultCharset[] = "UTF-8";

// Reads what is left of fd (expected: its size, a hint), up to kMaxCapturePageBytes in all;
// nullopt when a read fails.
std::optional<QByteArray> ReadUpToLimit(int fd, qsizetype expected) {
    QByteArray bytes;
    bytes.reserve(qBound(qsizetype{0}, expected, kMaxCapturePageBytes));
    while (bytes.size() < kMaxCapturePageBytes) {
        const qsizetype filled = bytes.size();
        const qsizetype step = qMin(kReadStep, kMaxCapturePageBytes - filled);
        bytes.resize(filled + step);
        const ssize_t n = read(fd, bytes.data() + filled, static_cast<size_t>(step));
        if (n < 0 && errno == EINTR) {
            bytes.resize(filled);
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        bytes.resize(filled + static_cast<qsizetype>(n));
        if (n == 0) {
            break;
        }
    }
    return bytes;
}

// Reads the regular file at path, at most kMaxCapturePageBytes of it; nullopt when the path is
// empty, the file cannot be opened, is not a regular file, or a read fails.
std::optional<QByteArray> ReadCaptureFile(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // O_NONBLOCK: a FIFO in the file's place must not make the window wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes = ReadUpToLimit(fd, static_cast<qsizetype>(st.st_size));
    }
    close(fd);
    return bytes;
}

// Whether text holds prefix at pos (pos at most text's size).
bool StartsWithAt(const QByteArray& text, qsizetype pos, const char* prefix) {
    return QByteArrayView(text).sliced(pos).startsWith(prefix);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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

// Joins the chunks of a chunked body. A body cut off part way keeps what arrived; one whose size
// line is not hexadecimal is not chunked after all and comes back as it is.
QByteArray JoinChunks(const QByteArray& body) {
    QByteArray joined;
    qsizetype pos = 0;
    while (pos < body.size()) {
        const qsizetype eol = body.indexOf('\n', pos);
        const qsizetype lineEnd = eol < 0 ? body.size() : eol;
        QByteArray sizeText = body.mid(pos, lineEnd - pos);
        if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) {
            sizeText.truncate(semicolon);  // chunk extensions carry nothing to show
        }
        sizeText = sizeText.trimmed();
        if (sizeText.isEmpty() || sizeText.size() > kMaxChunkSizeDigits) {
            return body;
        }
        for (const char c : sizeText) {
            if (!IsHexDigit(c)) {
                return body;
            }
        }
        if (eol < 0) {
            break;  // cut off inside a size line
        }
        pos = eol + 1;
        const qsizetype size = static_cast<qsizetype>(sizeText.toULongLong(nullptr, 16));
        if (size == 0) {
            break;  // the last chunk; trailers are not shown
        }
        if (size > body.size() - pos) {
            joined += body.mid(pos);
            break;
        }
        joined += body.mid(pos, size);
        pos += size;
        if (pos < body.size() && body.at(pos) == '\r') {
            ++pos;
        }
        if (pos < body.size()) {
            if (body.at(pos) != '\n') {
                return body;
            }
            ++pos;
        }
    }
    return joined;
}

// The page inside a capture, and in charset the charset that its reply names (or nothing). A
// capture that starts with an HTTP status line is a raw reply: its head is skipped, as are those
// of interim (1xx) replies before it, and a chunked body is joined. Any other capture is the page
// itself. A reply cut off inside its head has an empty page.
QByteArray PageOfCapture(const QByteArray& capture, QByteArray& charset) {
    charset.clear();
    if (!capture.startsWith(kStatusLinePrefix)) {
        return capture;
    }
    ReplyHead head;
    qsizetype body = 0;
    for (;;) {
        head = ReplyHead{};
        body = ReadReplyHead(capture, body, head);
        if (body < 0) {
            return {};
        }
        const bool bInterim =
            head.nStatus >= kFirstInterimStatus && head.nStatus < kFirstFinalStatus;
        if (!bInterim || !StartsWithAt(capture, body, kStatusLinePrefix)) {
            break;
        }
    }
    charset = head.strCharset;
    const QByteArray page = capture.mid(body);
    return head.bChunked ? JoinChunks(page) : page;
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

// The charset that the page's first kMetaScanBytes declare in a <meta charset> or a <meta
// http-equiv="Content-Type"> tag outside comments, lower case; empty when they declare none.
QByteArray MetaCharset(const QByteArray& page) {
    const QByteArray text = page.left(kMetaScanBytes).toLower();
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
            if (!attributes.strCharset.isEmpty()) {
                return attributes.strCharset;
            }
            if (attributes.strHttpEquiv == kContentTypeHeader) {
                if (QByteArray charset = CharsetFromContentType(attributes.strContent);
                    !charset.isEmpty()) {
                    return charset;
                }
            }
            continue;
        }
        pos = open + 1;
    }
    return {};
}

// Decodes a page: a byte-order mark decides first, then the charset that the reply names, then a
// <meta> declaration, then UTF-8. A charset that this Qt cannot decode (Qt decodes by name with
// ICU where it was built with it) is read as Latin-1, which keeps every byte as one character.
QString DecodePage(const QByteArray& page, const QByteArray& replyCharset) {
    if (const auto bom = QStringConverter::encodingForData(page)) {
        QStringDecoder decoder(*bom);  // drops the byte-order mark
        return decoder.decode(page);
    }
    QByteArray charset = replyCharset;
    if (charset.isEmpty()) {
        charset = MetaCharset(page);
        // A declaration that could be read as ASCII cannot be in UTF-16 or UTF-32.
        if (charset.startsWith(kUtf16Prefix) || charset.startsWith(kUtf32Prefix)) {
            charset = kDefaultCharset;
        }
    }
    if (charset.isEmpty()) {
        charset = kDefaultCharset;
    }
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) {
        decoder = QStringDecoder(QStringConverter::Latin1);
    }
    return decoder.decode(page);
}

// A transparent image of one pixel: what every image of a page is shown as.
const QImage& BlankImage() {
    static const QImage image = [] {
        QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }();
    return image;
}

// The name of the tag that starts at `at` (just after its "<" and any "/"), in lower case.
QString TagName(const QString& html, qsizetype at) {
    qsizetype end = at;
    while (end < html.size() && html.at(end).isLetterOrNumber()) {
        ++end;
    }
    return html.mid(at, end - at).toLower();
}

// The end of the tag that starts at `at`: the ">" that closes it, outside quoted values; -1
// when the page ends first.
qsizetype TagEnd(const QString& html, qsizetype at) {
    QChar quote;
    for (qsizetype pos = at; pos < html.size(); ++pos) {
        const QChar c = html.at(pos);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return pos;
        }
    }
    return -1;
}

// The page as the HTML reader shows it the way browsers do. The reader takes a <link> element
// for one that holds the rest of the page and a <head> tag in the body for the start of a
// head, and shows nothing after either; browsers take <link> as empty and ignore a misplaced
// <head>. So every <link> is written as an empty element ("<link ... />") and every <head>
// and </head> tag is left out (the reader hides a title, style sheets and scripts anywhere).
// One pass over the page, whatever its markup.
QString WithReadableHead(const QString& html) {
    if (!html.contains(QLatin1String(kLinkTag), Qt::CaseInsensitive) &&
        !html.contains(QLatin1String(kHeadTag), Qt::CaseInsensitive)) {
        return html;
    }
    QString page;
    page.reserve(html.size() + html.size() / 16);
    qsizetype from = 0;
    for (qsizetype lt = html.indexOf(u'<'); lt >= 0; lt = html.indexOf(u'<', from)) {
        const bool closing = lt + 1 < html.size() && html.at(lt + 1) == u'/';
        const QString name = TagName(html, lt + (closing ? 2 : 1));
        if (name != QLatin1String(kLinkName) && name != QLatin1String(kHeadName)) {
            page += QStringView(html).mid(from, lt + 1 - from);
            from = lt + 1;
            continue;
        }
        const qsizetype gt = TagEnd(html, lt);
        if (gt < 0) {
            break;
        }
        page += QStringView(html).mid(from, lt - from);
        if (name == QLatin1String(kLinkName) && !closing) {
            page += QStringView(html).mid(lt, gt - lt);
            if (html.at(gt - 1) != u'/') {
                page += QLatin1String(" /");
            }
            page += u'>';
        }
        from = gt + 1;
    }
    page += QStringView(html).mid(from);
    return page;
}

}  // namespace

CCapturePageView::CCapturePageView(QWidget* pParent) : QTextBrowser(pParent) {
    // A click on a link only emits anchorClicked, which nothing follows. The browser has no
    // script engine, so nothing in a page runs.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths({});
    setUndoRedoEnabled(false);
}

QVariant CCapturePageView::loadResource(int type, const QUrl& /*name*/) {
    // The value must not be null: on a null value the document, and for images its image
    // handler, would go on to read the resource from a local file themselves.
    switch (type) {
        case QTextDocument::ImageResource:
            return BlankImage();
        case QTextDocument::StyleSheetResource:
            return QVariant(QString());
        default:
            return QVariant(QByteArray());
    }
}

CCapturePageDlg::CCapturePageDlg(const QString& strFileName, const QString& strHtml,
                                 QWidget* pOwner)
    : QDialog(pOwner), m_pView(new CCapturePageView(this)) {
    setWindowTitle(QLatin1String(kPageTitlePrefix) + strFileName);
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pView);

    m_pView->setHtml(WithReadableHead(strHtml));
    m_pView->setFocus();
    resize(kPageWidth, kPageHeight);
}

bool ShowCaptureFileAsHtml(QWidget* owner) {
    const std::string path = korvanel::CaptureFilePath();
    const std::optional<QByteArray> capture = ReadCaptureFile(path);
    if (!capture) {
        return false;
    }
    QByteArray charset;
    const QByteArray page = PageOfCapture(*capture, charset);
    const QString strFileName = QFileInfo(QFile::decodeName(path.c_str())).fileName();

    CCapturePageDlg dlg(strFileName, DecodePage(page, charset), owner);
    dlg.exec();
    return true;
}

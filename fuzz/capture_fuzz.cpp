// SPDX-License-Identifier: MIT
// Fuzzes the capture page's reader (DecodeCapture, BoundPage, PageOfCapture) on any capture.
//
// Input: the capture file's bytes as a server could send them.
//
// The oracle checks what the reader promises, independently of how it gets there: the reply
// head comes through as Latin-1 byte for byte; the HTML handed to the browser holds no script,
// link, meta, base or head tag and no zero; start and end tags balance as a stack (every end tag
// closes the innermost open element, nothing is closed twice); tables nest no deeper than the
// limit, open elements no deeper than theirs, and there are no more start tags, images or text
// than the limits let through; colspan and rowspan are within theirs; the note is one line and
// is empty exactly when nothing was left out; and the same capture gives the same page.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "CaptureReader.h"
#include "FuzzSupport.h"
#include "PageBounds.h"

namespace {

// Small limits, so that short inputs reach every one of them.
korvanel::PageLimits SmallLimits() {
    korvanel::PageLimits limits;
    limits.nMaxElements = 40;
    limits.nMaxTags = 200;
    limits.nMaxText = 400;
    limits.nMaxDepth = 8;
    limits.nMaxTableDepth = 2;
    limits.nMaxTableCells = 12;
    limits.nMaxImages = 3;
    limits.nMaxSpan = 4;
    limits.nMaxWordLength = 10;
    limits.nMaxTitle = 20;
    limits.nMaxStyleText = 64;
    return limits;
}

std::string Describe(const QString& text) {
    return korvanel::fuzz::Describe(std::u16string_view(
        reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())));
}

bool IsLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Walks the tags the rewriter wrote (it writes every tag itself: "<name attr=\"v\">" or
// "</name>", with '<' in values escaped) and checks their structure against limits.
void CheckStructure(const QString& html, const korvanel::PageLimits& limits) {
    static const QList<QString> kVoid = {
        QStringLiteral("br"),     QStringLiteral("img"),   QStringLiteral("hr"),
        QStringLiteral("input"),  QStringLiteral("col"),   QStringLiteral("embed"),
        QStringLiteral("area"),   QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"),  QStringLiteral("wbr"),   QStringLiteral("frame"),
        QStringLiteral("keygen"), QStringLiteral("image"), QStringLiteral("basefont"),
        QStringLiteral("bgsound")};
    QList<QString> open;
    int tables = 0;
    qsizetype starts = 0;
    qsizetype images = 0;
    for (qsizetype lt = html.indexOf(u'<'); lt >= 0; lt = html.indexOf(u'<', lt + 1)) {
        const bool bEnd = lt + 1 < html.size() && html.at(lt + 1) == u'/';
        qsizetype pos = lt + (bEnd ? 2 : 1);
        const qsizetype nameStart = pos;
        while (pos < html.size() && (IsLetter(html.at(pos)) || html.at(pos).isDigit())) {
            ++pos;
        }
        const QString name = html.mid(nameStart, pos - nameStart);
        KORVANEL_FUZZ_CHECK(!name.isEmpty() && name == name.toLower(),
                            "a '<' that starts no tag of the rewriter's in \"%s\"",
                            Describe(html.mid(lt, 40)).c_str());
        const qsizetype gt = html.indexOf(u'>', pos);
        KORVANEL_FUZZ_CHECK(gt >= 0, "an unclosed tag \"%s\"", Describe(html.mid(lt, 40)).c_str());
        for (const char* banned : {"script", "link", "meta", "base", "head", "html"}) {
            KORVANEL_FUZZ_CHECK(name != QLatin1String(banned), "a <%s> tag was handed on", banned);
        }
        if (bEnd) {
            KORVANEL_FUZZ_CHECK(!open.isEmpty() && open.last() == name,
                                "</%s> does not close the innermost open element (%s)",
                                qPrintable(name),
                                open.isEmpty() ? "none" : qPrintable(open.last()));
            open.removeLast();
            tables -= name == u"table" ? 1 : 0;
            continue;
        }
        const QStringView attributes = QStringView(html).sliced(pos, gt - pos);
        for (const QStringView span : {QStringView(u" colspan=\""), QStringView(u" rowspan=\"")}) {
            const qsizetype at = attributes.indexOf(span);
            if (at >= 0) {
                const qsizetype from = at + span.size();
                qsizetype to = from;
                while (to < attributes.size() && attributes.at(to).isDigit()) {
                    ++to;
                }
                KORVANEL_FUZZ_CHECK(
                    to - from <= 9 && attributes.sliced(from, to - from).toInt() <= limits.nMaxSpan,
                    "a span past the limit: %s", Describe(attributes.toString()).c_str());
            }
        }
        if (name == u"body" || name == u"style" || name == u"title") {
            if (name != u"body") {  // written whole: <style>…</style>, <title>…</title>
                const qsizetype close = html.indexOf(QStringLiteral("</") + name + u'>', gt);
                KORVANEL_FUZZ_CHECK(close >= 0, "an unclosed <%s>", qPrintable(name));
                lt = close;
            }
            continue;
        }
        ++starts;
        images += name == u"img" ? 1 : 0;
        if (!kVoid.contains(name)) {
            open.append(name);
            tables += name == u"table" ? 1 : 0;
            KORVANEL_FUZZ_CHECK(open.size() <= limits.nMaxDepth, "%lld open elements",
                                static_cast<long long>(open.size()));
            KORVANEL_FUZZ_CHECK(tables <= limits.nMaxTableDepth, "%d nested tables", tables);
        }
    }
    // Flattened tables add a <br> each, which the element budget counts too.
    KORVANEL_FUZZ_CHECK(starts <= limits.nMaxElements, "%lld start tags handed on",
                        static_cast<long long>(starts));
    KORVANEL_FUZZ_CHECK(images <= limits.nMaxImages, "%lld images handed on",
                        static_cast<long long>(images));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray capture(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const korvanel::PageLimits limits = SmallLimits();

    const korvanel::DecodedCapture decoded = korvanel::DecodeCapture(capture);
    KORVANEL_FUZZ_CHECK(decoded.nHead >= 0 && decoded.nHead <= capture.size() &&
                            decoded.nHead <= decoded.strText.size(),
                        "a head of %lld characters", static_cast<long long>(decoded.nHead));
    KORVANEL_FUZZ_CHECK(
        decoded.strText.first(decoded.nHead) == QString::fromLatin1(capture.first(decoded.nHead)),
        "the reply head is not the capture's first bytes as Latin-1");
    KORVANEL_FUZZ_CHECK(!decoded.charset.isEmpty(), "no charset named");
    if (!capture.startsWith("HTTP/")) {
        KORVANEL_FUZZ_CHECK(decoded.nHead == 0, "a head in a capture without a status line");
    }

    const korvanel::BoundedPage bounded = korvanel::BoundPage(decoded.strText, limits);
    const QString& html = bounded.strHtml;
    KORVANEL_FUZZ_CHECK(!html.contains(QChar(u'\0')), "a zero was handed on");
    CheckStructure(html, limits);
    const bool bCut = (bounded.nLeftOut & korvanel::kLeftOutTail) != 0;
    KORVANEL_FUZZ_CHECK(bCut == (bounded.nCutAt >= 0) && bounded.nCutAt < decoded.strText.size(),
                        "cut %d at %lld", bCut ? 1 : 0, static_cast<long long>(bounded.nCutAt));
    // At most "&quot;" for each character of the page, and what stands in for a table.
    KORVANEL_FUZZ_CHECK(html.size() <= 6 * decoded.strText.size() + 64,
                        "%lld characters handed on for %lld", static_cast<long long>(html.size()),
                        static_cast<long long>(decoded.strText.size()));

    const QString note = korvanel::LeftOutNote(bounded, false, limits);
    KORVANEL_FUZZ_CHECK(note.isEmpty() == (bounded.nLeftOut == korvanel::kLeftOutNothing),
                        "the note \"%s\" for left-out bits %u", Describe(note).c_str(),
                        bounded.nLeftOut);
    KORVANEL_FUZZ_CHECK(!note.contains(u'\n'), "a note of more than one line");

    const korvanel::CapturePage page = korvanel::PageOfCapture(capture, false, limits);
    KORVANEL_FUZZ_CHECK(
        page.strHtml == html && page.strNote == note && page.charset == decoded.charset,
        "the same capture gave another page");
    return 0;
}

// SPDX-License-Identifier: MIT
#include "PageBounds.h"

#include <QHash>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cmath>

namespace korvanel {

namespace {

// Font sizes and other CSS lengths are held to these (in CSS pixels); lengths in percent to
// kMaxCssPercent. Larger glyphs and lengths make the layout's sums overflow.
constexpr double kMaxFontPixels = 200.0;
constexpr double kMaxLengthPixels = 2000.0;
constexpr double kMaxCssPercent = 1000.0;
// Pixels of the font size that one percent (of the default 16 px font) stands for.
constexpr double kFontPixelsPerPercent = 0.16;

// Bounds of the numeric attributes of tags.
constexpr int kMaxSizeAttribute = 2000;     // width, height
constexpr int kMaxSpacingAttribute = 100;   // border, cellpadding, cellspacing, hspace, vspace
constexpr int kMaxPercentAttribute = 1000;  // width="…%"

// Attributes past this many in one tag are left out.
constexpr int kMaxAttributes = 64;
// Open elements kept track of; a tag left out past these is forgotten.
constexpr qsizetype kMaxOpenElements = 4096;
// How far down the open elements an end tag or an implied end looks for its element.
constexpr int kMaxScopeSearch = 256;
// Longest entity reference kept as one (e.g. "&CounterClockwiseContourIntegral;").
constexpr qsizetype kMaxEntityLength = 40;

// A break opportunity that shows nothing: what a word longer than the limit gets.
constexpr char16_t kZeroWidthSpace = u'\u200b';

bool IsHtmlSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool IsNameChar(QChar c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'-' || c == u'_' || c == u':' || c == u'.';
}

template <std::size_t N>
bool IsOneOf(QStringView name, const std::array<QStringView, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that never hold anything, so never stay open.
constexpr std::array<QStringView, 19> kVoidElements = {
    u"area",  u"base",  u"basefont", u"bgsound", u"br",    u"col",    u"embed",
    u"frame", u"hr",    u"img",      u"image",   u"input", u"keygen", u"link",
    u"meta",  u"param", u"source",   u"track",   u"wbr"};
// Tags left out with nothing in their place: the reader would hide them, take <link> and a
// misplaced <head> for the start of a part that hides the rest of the page, or would look for
// what they name.
constexpr std::array<QStringView, 5> kDroppedTags = {u"html", u"head", u"link", u"meta", u"base"};
// Start tags that end an open paragraph.
constexpr std::array<QStringView, 37> kClosesParagraph = {
    u"address", u"article",  u"aside",    u"blockquote", u"center", u"details", u"dir",
    u"div",     u"dl",       u"fieldset", u"figcaption", u"figure", u"footer",  u"form",
    u"h1",      u"h2",       u"h3",       u"h4",         u"h5",     u"h6",      u"header",
    u"hr",      u"main",     u"menu",     u"nav",        u"ol",     u"p",       u"pre",
    u"section", u"table",    u"ul",       u"li",         u"dd",     u"dt",      u"listing",
    u"xmp",     u"plaintext"};
// Elements that an implied end never looks past.
constexpr std::array<QStringView, 10> kScopeBoundaries = {
    u"applet", u"caption", u"html",   u"table",    u"td",
    u"th",     u"marquee", u"object", u"template", u"button"};
constexpr std::array<QStringView, 10> kTableParts = {
    u"table", u"caption", u"colgroup", u"col", u"thead", u"tbody", u"tfoot", u"tr", u"td", u"th"};
constexpr std::array<QStringView, 6> kHeadings = {u"h1", u"h2", u"h3", u"h4", u"h5", u"h6"};

// The px value of one unit of a CSS length unit; 0 for what is not a length unit.
double CssUnitPixels(QStringView unit) {
    struct Unit {
        QStringView name;
        double pixels;
    };
    static constexpr std::array<Unit, 11> kUnits = {{{u"px", 1.0},
                                                     {u"pt", 4.0 / 3.0},
                                                     {u"pc", 16.0},
                                                     {u"in", 96.0},
                                                     {u"cm", 96.0 / 2.54},
                                                     {u"mm", 96.0 / 25.4},
                                                     {u"q", 96.0 / 101.6},
                                                     {u"em", 16.0},
                                                     {u"rem", 16.0},
                                                     {u"ex", 8.0},
                                                     {u"ch", 8.0}}};
    for (const Unit& entry : kUnits) {
        if (unit.compare(entry.name, Qt::CaseInsensitive) == 0) {
            return entry.pixels;
        }
    }
    return 0.0;
}

// A number for CSS: at most two decimals, no exponent.
QString CssNumber(double value) {
    QString text = QString::number(value, 'f', 2);
    while (text.endsWith(u'0')) {
        text.chop(1);
    }
    if (text.endsWith(u'.')) {
        text.chop(1);
    }
    return text;
}

// One open element as the rewriter sees it.
struct OpenElement {
    QString strName;
    bool bEmitted = false;    // its start tag was handed on, so its end tag is too
    bool bFlatTable = false;  // a table shown as text
};

// One attribute of a tag as parsed.
struct Attribute {
    QString strName;
    QString strValue;
    bool bHasValue = false;
};

// The one pass of BoundPage over a page.
class PageRewriter {
public:
    PageRewriter(const QString& html, const PageLimits& limits) : m_html(html), m_limits(limits) {
        m_out.reserve(html.size() + html.size() / 8);
    }

    BoundedPage Run();

private:
    QChar At(qsizetype pos) const { return pos < m_html.size() ? m_html.at(pos) : QChar(); }
    qsizetype Find(QStringView text, qsizetype from) const {
        return m_html.indexOf(text, from, Qt::CaseInsensitive);
    }

    void Cut(qsizetype at) {
        m_result.nLeftOut |= kLeftOutTail;
        m_result.nCutAt = at;
        m_bDone = true;
    }

    // Text of the page (from, to): copied with entity references kept whole, a bare "&" or
    // "<" escaped, long words given break opportunities; cuts the page where the text budget
    // runs out.
    void Text(qsizetype from, qsizetype to);
    // Reads the tag at `lt`; returns the offset after it (the page's end when it is not closed).
    qsizetype Tag(qsizetype lt);
    qsizetype StartTag(qsizetype lt, qsizetype nameStart);
    qsizetype EndTag(qsizetype lt, qsizetype nameStart);
    // Reads the name at pos (up to a space, "/" or ">"), lower case; pos moves past it.
    QStringView ReadName(qsizetype& pos);
    // Reads the attributes from pos to the tag's ">"; returns the offset after it, or -1 when
    // the page ends first.
    qsizetype ReadAttributes(qsizetype pos, QList<Attribute>& attributes) const;
    // The content of a raw-text element (script, style, title) from pos to its end tag;
    // returns the offset after the end tag or the page's end.
    qsizetype RawText(QStringView name, qsizetype pos, QString& content) const;

    void Emit(QStringView name, const QList<Attribute>& attributes);
    void Push(QStringView name, bool bEmitted, bool bFlatTable = false);
    // Pops the open elements down to and with the one at index, writing the end tags of those
    // that were handed on.
    void PopTo(qsizetype index);
    // The index of the nearest open element named name, within the search bound and not past
    // any of stops; -1 when there is none.
    template <std::size_t N>
    qsizetype FindOpen(QStringView name, const std::array<QStringView, N>& stops) const;
    template <std::size_t N>
    void CloseIfOpen(QStringView name, const std::array<QStringView, N>& stops) {
        if (const qsizetype at = FindOpen(name, stops); at >= 0) {
            PopTo(at);
        }
    }
    void ImpliedEnds(QStringView name);
    // The index of the outermost open table that was handed on; there must be one.
    qsizetype OutermostTable() const {
        qsizetype at = 0;
        while (!(m_open.at(at).bEmitted && m_open.at(at).strName == u"table")) {
            ++at;
        }
        return at;
    }
    // Whether the table part name is shown as text: inside a table shown so, outside any
    // table, past the depth of tables or once the cells are spent (counting the cell).
    bool TableAsText(QStringView name);
    // Writes what stands in for a table part shown as text; false when that cut the page.
    bool FlatTablePart(QStringView name, bool bEnd, qsizetype at);
    void ClampAttribute(Attribute& attribute);
    int TextWeight() const { return 1 << std::min(m_nTableDepth, 30); }

    const QString& m_html;
    const PageLimits& m_limits;
    QString m_out;
    BoundedPage m_result;
    bool m_bDone = false;

    QList<OpenElement> m_open;
    // Open elements by the hash of their name, for a quick "none open" (a shared hash only
    // makes the search run).
    QHash<size_t, int> m_openCount;
    QString m_strLowerName;  // the last name read, when it was not in lower case
    int m_nEmittedDepth = 0;
    int m_nTableDepth = 0;  // tables handed on, among the open elements
    int m_nFlatTables = 0;  // tables shown as text, among the open elements
    bool m_bTablesSpent = false;
    bool m_bBodySeen = false;
    qsizetype m_nElements = 0;
    qsizetype m_nTags = 0;
    qsizetype m_nText = 0;
    qsizetype m_nCells = 0;
    qsizetype m_nImages = 0;
    qsizetype m_nStyleText = 0;
    int m_nWord = 0;  // non-space characters since the last space or break
};

BoundedPage PageRewriter::Run() {
    qsizetype pos = 0;
    while (!m_bDone && pos < m_html.size()) {
        const qsizetype lt = m_html.indexOf(u'<', pos);
        const qsizetype textEnd = lt < 0 ? m_html.size() : lt;
        Text(pos, textEnd);
        if (m_bDone || lt < 0) {
            break;
        }
        pos = Tag(lt);
    }
    m_result.strHtml = std::move(m_out);
    return std::move(m_result);
}

void PageRewriter::Text(qsizetype from, qsizetype to) {
    bool bSpace = false;
    for (qsizetype pos = from; pos < to;) {
        const QChar c = m_html.at(pos);
        qsizetype next = pos + 1;
        if (IsHtmlSpace(c)) {
            if (!bSpace) {
                m_nText += TextWeight();
            }
            bSpace = true;
            m_nWord = 0;
            if (m_nText > m_limits.nMaxText) {
                Cut(pos);
                return;
            }
            m_out += c;
            pos = next;
            continue;
        }
        bSpace = false;
        m_nText += TextWeight();
        if (m_nText > m_limits.nMaxText) {
            Cut(pos);
            return;
        }
        if (m_nWord >= m_limits.nMaxWordLength) {
            m_out += QChar(kZeroWidthSpace);
            m_nWord = 0;
        }
        ++m_nWord;
        if (c == u'&') {
            qsizetype end = next;
            if (At(end) == u'#') {
                ++end;
            }
            while (end < to && end - pos < kMaxEntityLength &&
                   (IsAsciiLetter(m_html.at(end)) || IsAsciiDigit(m_html.at(end)))) {
                ++end;
            }
            if (end > next && !(end == next + 1 && At(next) == u'#')) {
                if (end < to && m_html.at(end) == u';') {
                    ++end;
                }
                m_out += QStringView(m_html).sliced(pos, end - pos);
                pos = end;
                continue;
            }
            m_out += QLatin1String("&amp;");
        } else if (c == u'<') {
            m_out += QLatin1String("&lt;");
        } else if (c.unicode() == 0) {
            m_out += QChar(QChar::ReplacementCharacter);  // the layout takes a zero for an end
        } else {
            m_out += c;
        }
        pos = next;
    }
}

qsizetype PageRewriter::Tag(qsizetype lt) {
    if (++m_nTags > m_limits.nMaxTags) {
        Cut(lt);
        return m_html.size();
    }
    const QChar next = At(lt + 1);
    if (next == u'!' && QStringView(m_html).sliced(lt).startsWith(u"<!--")) {
        const qsizetype close = m_html.indexOf(u"-->", lt + 4);
        return close < 0 ? m_html.size() : close + 3;  // a comment shows nothing
    }
    if (next == u'!' || next == u'?') {
        const qsizetype close = m_html.indexOf(u'>', lt + 2);
        return close < 0 ? m_html.size() : close + 1;  // a doctype or processing instruction
    }
    if (next == u'/' && IsAsciiLetter(At(lt + 2))) {
        return EndTag(lt, lt + 2);
    }
    if (IsAsciiLetter(next)) {
        return StartTag(lt, lt + 1);
    }
    if (next == u'/') {
        const qsizetype close = m_html.indexOf(u'>', lt + 2);
        return close < 0 ? m_html.size() : close + 1;  // "</>" or "</ …>" shows nothing
    }
    Text(lt, lt + 1);  // a "<" that starts no tag is text
    return lt + 1;
}

QStringView PageRewriter::ReadName(qsizetype& pos) {
    const qsizetype start = pos;
    bool bLower = true;
    while (pos < m_html.size() && !IsHtmlSpace(m_html.at(pos)) && m_html.at(pos) != u'/' &&
           m_html.at(pos) != u'>') {
        bLower = bLower && !m_html.at(pos).isUpper();
        ++pos;
    }
    const QStringView name = QStringView(m_html).sliced(start, pos - start);
    if (bLower) {
        return name;
    }
    m_strLowerName = name.toString().toLower();
    return m_strLowerName;
}

qsizetype PageRewriter::ReadAttributes(qsizetype pos, QList<Attribute>& attributes) const {
    for (;;) {
        while (pos < m_html.size() && (IsHtmlSpace(m_html.at(pos)) || m_html.at(pos) == u'/')) {
            ++pos;
        }
        if (pos >= m_html.size()) {
            return -1;
        }
        if (m_html.at(pos) == u'>') {
            return pos + 1;
        }
        const qsizetype nameStart = pos++;  // "=" may start a name, as browsers read it
        while (pos < m_html.size() && !IsHtmlSpace(m_html.at(pos)) && m_html.at(pos) != u'/' &&
               m_html.at(pos) != u'>' && m_html.at(pos) != u'=') {
            ++pos;
        }
        Attribute attribute;
        attribute.strName = m_html.mid(nameStart, pos - nameStart).toLower();
        while (pos < m_html.size() && IsHtmlSpace(m_html.at(pos))) {
            ++pos;
        }
        if (pos < m_html.size() && m_html.at(pos) == u'=') {
            ++pos;
            while (pos < m_html.size() && IsHtmlSpace(m_html.at(pos))) {
                ++pos;
            }
            attribute.bHasValue = true;
            if (pos < m_html.size() && (m_html.at(pos) == u'"' || m_html.at(pos) == u'\'')) {
                const qsizetype close = m_html.indexOf(m_html.at(pos), pos + 1);
                if (close < 0) {
                    return -1;
                }
                attribute.strValue = m_html.mid(pos + 1, close - pos - 1);
                pos = close + 1;
            } else {
                const qsizetype valueStart = pos;
                while (pos < m_html.size() && !IsHtmlSpace(m_html.at(pos)) &&
                       m_html.at(pos) != u'>') {
                    ++pos;
                }
                attribute.strValue = m_html.mid(valueStart, pos - valueStart);
            }
        }
        if (attributes.size() < kMaxAttributes) {
            attributes.append(std::move(attribute));
        }
    }
}

qsizetype PageRewriter::RawText(QStringView name, qsizetype pos, QString& content) const {
    const QString endTag = QLatin1String("</") + name.toString();
    for (qsizetype end = Find(endTag, pos); end >= 0; end = Find(endTag, end + 1)) {
        const QChar after = At(end + endTag.size());
        if (after.isNull() || IsHtmlSpace(after) || after == u'/' || after == u'>') {
            content = m_html.mid(pos, end - pos);
            const qsizetype close = m_html.indexOf(u'>', end);
            return close < 0 ? m_html.size() : close + 1;
        }
    }
    content = m_html.mid(pos);
    return m_html.size();
}

qsizetype PageRewriter::StartTag(qsizetype lt, qsizetype nameStart) {
    qsizetype pos = nameStart;
    const QStringView name = ReadName(pos);
    QList<Attribute> attributes;
    const qsizetype after = ReadAttributes(pos, attributes);
    if (after < 0) {
        return m_html.size();  // a tag the page never closes is not shown, as browsers do
    }
    if (name == u"script" || name == u"style" || name == u"title") {
        QString content;
        const qsizetype end = RawText(name, after, content);
        content.replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
        if (name == u"style" && m_nStyleText + content.size() > m_limits.nMaxStyleText) {
            m_result.nLeftOut |= kLeftOutStyles;
        } else if (name == u"style") {
            m_nStyleText += content.size();
            bool bClamped = false;
            m_out +=
                QLatin1String("<style>") + ClampCss(content, bClamped) + QLatin1String("</style>");
            if (bClamped) {
                m_result.nLeftOut |= kLeftOutSizes;
            }
        } else if (name == u"title") {
            content.truncate(m_limits.nMaxTitle);
            content.replace(u'<', QLatin1String("&lt;"));
            m_out += QLatin1String("<title>") + content + QLatin1String("</title>");
        }
        return end;  // a script is left out whole: nothing in the page runs
    }
    if (IsOneOf(name, kDroppedTags)) {
        return after;
    }
    if (name == u"body") {
        if (!m_bBodySeen) {
            m_bBodySeen = true;
            for (Attribute& attribute : attributes) {
                ClampAttribute(attribute);
            }
            Emit(name, attributes);  // the body's colours and background; never a nesting level
        }
        return after;
    }
    for (const QChar c : name) {
        if (!IsAsciiLetter(c) && !IsAsciiDigit(c)) {
            // A name the reader does not know: its text shows, the tag does not.
            if (!IsOneOf(name, kVoidElements)) {
                Push(name, false);
            }
            return after;
        }
    }
    const bool bVoid = IsOneOf(name, kVoidElements);
    if (IsOneOf(name, kTableParts) && TableAsText(name)) {
        m_result.nLeftOut |= kLeftOutTableLayout;
        if (m_bTablesSpent && m_nTableDepth > 0) {
            // The rest shows after the tables, at the page's full width, not in a cell.
            PopTo(OutermostTable());
        }
        if (!FlatTablePart(name, false, lt)) {
            return m_html.size();
        }
        if (!bVoid) {
            Push(name, false, name == u"table");
        }
        return after;
    }
    ImpliedEnds(name);
    if (name == u"img" && ++m_nImages > m_limits.nMaxImages) {
        m_result.nLeftOut |= kLeftOutImages;
        return after;
    }
    if (!bVoid && m_nEmittedDepth >= m_limits.nMaxDepth) {
        m_result.nLeftOut |= kLeftOutDeepElements;
        Push(name, false);
        return after;
    }
    if (++m_nElements > m_limits.nMaxElements) {
        Cut(lt);
        return m_html.size();
    }
    for (Attribute& attribute : attributes) {
        ClampAttribute(attribute);
    }
    Emit(name, attributes);
    if (!bVoid) {
        Push(name, true);
    }
    return after;
}

qsizetype PageRewriter::EndTag(qsizetype lt, qsizetype nameStart) {
    qsizetype pos = nameStart;
    const QStringView name = ReadName(pos);
    const qsizetype close = m_html.indexOf(u'>', pos);
    if (close < 0) {
        return m_html.size();
    }
    static constexpr std::array<QStringView, 0> kNoStops = {};
    const qsizetype at = FindOpen(name, kNoStops);
    if (at >= 0) {
        const bool bFlat = !m_open.at(at).bEmitted && IsOneOf(name, kTableParts);
        PopTo(at);
        if (bFlat && !FlatTablePart(name, true, lt)) {
            return m_html.size();
        }
    }
    return close + 1;
}

void PageRewriter::Emit(QStringView name, const QList<Attribute>& attributes) {
    m_out += u'<';
    m_out += name;
    for (const Attribute& attribute : attributes) {
        bool bValidName = !attribute.strName.isEmpty() && IsAsciiLetter(attribute.strName.at(0));
        for (const QChar c : attribute.strName) {
            bValidName = bValidName && IsNameChar(c);
        }
        if (!bValidName) {
            continue;  // a name the reader could take for the tag's end
        }
        m_out += u' ';
        m_out += attribute.strName;
        if (attribute.bHasValue) {
            QString value = attribute.strValue;
            value.replace(u'"', QLatin1String("&quot;"))
                .replace(u'<', QLatin1String("&lt;"))
                .replace(u'>', QLatin1String("&gt;"))
                .replace(QChar(u'\0'), QChar(QChar::ReplacementCharacter));
            m_out += QLatin1String("=\"") + value + u'"';
        }
    }
    m_out += u'>';
}

void PageRewriter::Push(QStringView name, bool bEmitted, bool bFlatTable) {
    if (!bEmitted && !bFlatTable && m_open.size() >= kMaxOpenElements) {
        return;  // its end tag, if any, finds nothing or closes one of the same name below
    }
    m_open.append({name.toString(), bEmitted, bFlatTable});
    ++m_openCount[qHash(name)];
    if (bEmitted) {
        ++m_nEmittedDepth;
        if (name == u"table") {
            ++m_nTableDepth;
        }
    }
    if (bFlatTable) {
        ++m_nFlatTables;
    }
}

void PageRewriter::PopTo(qsizetype index) {
    while (m_open.size() > index) {
        const OpenElement element = m_open.takeLast();
        const size_t hash = qHash(QStringView(element.strName));
        if (--m_openCount[hash] == 0) {
            m_openCount.remove(hash);
        }
        if (element.bEmitted) {
            --m_nEmittedDepth;
            if (element.strName == u"table") {
                --m_nTableDepth;
            }
            m_out += QLatin1String("</") + element.strName + u'>';
        }
        if (element.bFlatTable) {
            --m_nFlatTables;
        }
    }
}

template <std::size_t N>
qsizetype PageRewriter::FindOpen(QStringView name, const std::array<QStringView, N>& stops) const {
    if (!m_openCount.contains(qHash(name))) {
        return -1;
    }
    const qsizetype last = std::max(qsizetype{0}, m_open.size() - kMaxScopeSearch);
    for (qsizetype at = m_open.size() - 1; at >= last; --at) {
        const QString& open = m_open.at(at).strName;
        if (open == name) {
            return at;
        }
        if (IsOneOf(QStringView(open), stops)) {
            return -1;
        }
    }
    return -1;
}

void PageRewriter::ImpliedEnds(QStringView name) {
    if (IsOneOf(name, kClosesParagraph)) {
        CloseIfOpen(u"p", kScopeBoundaries);
    }
    if (name == u"li") {
        static constexpr std::array<QStringView, 12> kListStops = {
            u"applet",  u"caption", u"html",     u"table",  u"td", u"th",
            u"marquee", u"object",  u"template", u"button", u"ul", u"ol"};
        CloseIfOpen(u"li", kListStops);
    } else if (name == u"dd" || name == u"dt") {
        static constexpr std::array<QStringView, 3> kDefinitionStops = {u"dl", u"table", u"td"};
        CloseIfOpen(u"dd", kDefinitionStops);
        CloseIfOpen(u"dt", kDefinitionStops);
    } else if (name == u"tr") {
        static constexpr std::array<QStringView, 1> kTableStop = {u"table"};
        CloseIfOpen(u"tr", kTableStop);
    } else if (name == u"td" || name == u"th") {
        static constexpr std::array<QStringView, 2> kRowStops = {u"tr", u"table"};
        CloseIfOpen(u"td", kRowStops);
        CloseIfOpen(u"th", kRowStops);
    } else if (name == u"thead" || name == u"tbody" || name == u"tfoot") {
        static constexpr std::array<QStringView, 1> kTableStop = {u"table"};
        CloseIfOpen(u"thead", kTableStop);
        CloseIfOpen(u"tbody", kTableStop);
        CloseIfOpen(u"tfoot", kTableStop);
    } else if (name == u"option") {
        static constexpr std::array<QStringView, 1> kSelectStop = {u"select"};
        CloseIfOpen(u"option", kSelectStop);
    } else if (IsOneOf(name, kHeadings) && !m_open.isEmpty() &&
               IsOneOf(QStringView(m_open.last().strName), kHeadings)) {
        PopTo(m_open.size() - 1);
    }
}

bool PageRewriter::TableAsText(QStringView name) {
    if (m_nFlatTables > 0 || m_bTablesSpent) {
        return true;
    }
    if (name == u"table") {
        return m_nTableDepth >= m_limits.nMaxTableDepth;
    }
    if (m_nTableDepth == 0) {
        return true;  // a part of a table outside any table
    }
    if (name == u"td" || name == u"th") {
        // The layout of a cell costs about twice for every table around it.
        m_nCells += qsizetype{1} << std::min(m_nTableDepth - 1, 30);
        if (m_nCells > m_limits.nMaxTableCells) {
            m_bTablesSpent = true;
            return true;
        }
    }
    return false;
}

bool PageRewriter::FlatTablePart(QStringView name, bool bEnd, qsizetype at) {
    // A row or a whole table takes a line of its own, a cell a space after the one before.
    m_nWord = 0;
    if (name == u"table" || name == u"caption" || (name == u"tr" && !bEnd)) {
        if (++m_nElements > m_limits.nMaxElements) {
            Cut(at);
            return false;
        }
        Emit(QStringLiteral("br"), {});
    } else if (!bEnd && (name == u"td" || name == u"th")) {
        m_nText += TextWeight();
        if (m_nText > m_limits.nMaxText) {
            Cut(at);
            return false;
        }
        m_out += u' ';
    }
    return true;
}

void PageRewriter::ClampAttribute(Attribute& attribute) {
    const QString& name = attribute.strName;
    if (name == u"style") {
        bool bClamped = false;
        attribute.strValue = ClampCss(attribute.strValue, bClamped);
        if (bClamped) {
            m_result.nLeftOut |= kLeftOutSizes;
        }
        return;
    }
    int bound = 0;
    if (name == u"colspan" || name == u"rowspan" || name == u"span") {
        bound = m_limits.nMaxSpan;
    } else if (name == u"width" || name == u"height") {
        bound = kMaxSizeAttribute;
    } else if (name == u"border" || name == u"cellpadding" || name == u"cellspacing" ||
               name == u"hspace" || name == u"vspace") {
        bound = kMaxSpacingAttribute;
    } else {
        return;
    }
    const QString value = attribute.strValue.trimmed();
    qsizetype digits = 0;
    while (digits < value.size() && IsAsciiDigit(value.at(digits))) {
        ++digits;
    }
    if (digits == 0) {
        return;
    }
    const QString rest = value.mid(digits);
    if (rest.startsWith(u'%') && bound == kMaxSizeAttribute) {
        bound = std::max(bound, kMaxPercentAttribute);
    }
    // Leading zeros aside, more than nine digits is always past the bound.
    bool bOk = false;
    const qlonglong number =
        digits > 9 ? qlonglong{bound} + 1 : value.left(digits).toLongLong(&bOk);
    if (number > bound) {
        attribute.strValue = QString::number(bound) + rest;
        m_result.nLeftOut |= kLeftOutSizes;
    }
}

}  // namespace

BoundedPage BoundPage(const QString& html, const PageLimits& limits) {
    return PageRewriter(html, limits).Run();
}

QString ClampCss(QStringView css, bool& bClamped) {
    QString out;
    out.reserve(css.size());
    qsizetype declarationStart = 0;
    bool bFontProperty = false;
    for (qsizetype pos = 0; pos < css.size();) {
        const QChar c = css.at(pos);
        if (c == u';' || c == u'{' || c == u'}') {
            declarationStart = pos + 1;
            bFontProperty = false;
            out += c;
            ++pos;
            continue;
        }
        if (c == u':') {
            const QStringView property =
                css.sliced(declarationStart, pos - declarationStart).trimmed();
            bFontProperty = property.compare(u"font-size", Qt::CaseInsensitive) == 0 ||
                            property.compare(u"font", Qt::CaseInsensitive) == 0;
            out += c;
            ++pos;
            continue;
        }
        if (c == u'"' || c == u'\'') {
            const qsizetype close = css.indexOf(c, pos + 1);
            const qsizetype end = close < 0 ? css.size() : close + 1;
            out += css.sliced(pos, end - pos);
            pos = end;
            continue;
        }
        if (css.sliced(pos).startsWith(u"url(", Qt::CaseInsensitive)) {
            const qsizetype close = css.indexOf(u')', pos);
            const qsizetype end = close < 0 ? css.size() : close + 1;
            out += css.sliced(pos, end - pos);
            pos = end;
            continue;
        }
        if (IsAsciiLetter(c) || c == u'#' || c == u'_' || c == u'\\' ||
            (c == u'-' && pos + 1 < css.size() && !IsAsciiDigit(css.at(pos + 1)) &&
             css.at(pos + 1) != u'.')) {
            // an identifier or a colour: its digits are no number
            qsizetype end = pos + 1;
            while (end < css.size() &&
                   (IsAsciiLetter(css.at(end)) || IsAsciiDigit(css.at(end)) ||
                    css.at(end) == u'-' || css.at(end) == u'_' || css.at(end) == u'#')) {
                ++end;
            }
            out += css.sliced(pos, end - pos);
            pos = end;
            continue;
        }
        const bool bSign = (c == u'-' || c == u'+');
        qsizetype end = pos + (bSign ? 1 : 0);
        const qsizetype numberStart = end;
        while (end < css.size() && (IsAsciiDigit(css.at(end)) || css.at(end) == u'.')) {
            ++end;
        }
        if (end == numberStart) {
            out += c;
            ++pos;
            continue;
        }
        const qsizetype unitStart = end;
        while (end < css.size() && (IsAsciiLetter(css.at(end)) || css.at(end) == u'%')) {
            ++end;
        }
        const QStringView number = css.sliced(numberStart, unitStart - numberStart);
        const QStringView unit = css.sliced(unitStart, end - unitStart);
        bool bOk = false;
        const double value = number.toDouble(&bOk);
        double bound = 0.0;  // in the number's own unit; 0: not a length
        if (bOk && std::isfinite(value)) {
            if (unit == u"%") {
                bound = bFontProperty ? kMaxFontPixels / kFontPixelsPerPercent : kMaxCssPercent;
            } else if (unit.isEmpty()) {
                bound = kMaxLengthPixels;
            } else if (const double pixels = CssUnitPixels(unit); pixels > 0.0) {
                bound = (bFontProperty ? kMaxFontPixels : kMaxLengthPixels) / pixels;
            }
        } else if (!bOk) {
            bound = -1.0;  // "1.2.3": not a number the reader would take
        }
        if (bound != 0.0 && (!bOk || !std::isfinite(value) || std::fabs(value) > bound)) {
            out += css.sliced(pos, numberStart - pos);
            out += CssNumber(std::max(bound, 0.0));
            out += unit;
            bClamped = true;
        } else {
            out += css.sliced(pos, end - pos);
        }
        pos = end;
    }
    return out;
}

}  // namespace korvanel

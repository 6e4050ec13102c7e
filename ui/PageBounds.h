// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

namespace korvanel {

// How much of a page the text browser is handed. Its layout costs grow about twice with every
// level of nested tables, and fast with the number of blocks, table cells and images and with
// the length of a word; these bounds keep any page's layout within a fraction of a second.
struct PageLimits {
    qsizetype nMaxElements = 12000;   // start tags handed on; the page is cut at the next one
    qsizetype nMaxTags = 1000000;     // tags read, handed on or not; the page is cut at the next
    qsizetype nMaxText = 250000;      // text characters, each weighted by its table nesting
    int nMaxDepth = 100;              // open elements; deeper tags are left out, their text kept
    int nMaxTableDepth = 4;           // nested tables deeper than this are shown as text
    qsizetype nMaxTableCells = 2000;  // table cells, each weighted by its table nesting
    qsizetype nMaxImages = 1000;      // images past these are left out (all show blank anyway)
    int nMaxSpan = 20;                // colspan and rowspan
    int nMaxWordLength = 100;         // a longer run without a space may break after this many
    qsizetype nMaxTitle = 1000;       // characters of a title
    qsizetype nMaxStyleText = 32768;  // characters of style sheets, which apply to every element
};

// What a page lost on its way to the browser: a set of these bits.
enum PageLeftOut : unsigned {
    kLeftOutNothing = 0,
    kLeftOutTail = 1U << 0,          // the page was cut: everything after nCutAt
    kLeftOutDeepElements = 1U << 1,  // tags nested past nMaxDepth
    kLeftOutTableLayout = 1U << 2,   // tables too deep or too large, shown as text
    kLeftOutImages = 1U << 3,        // images past nMaxImages
    kLeftOutSizes = 1U << 4,         // sizes held to their bounds (fonts, lengths, spans)
    kLeftOutStyles = 1U << 5,        // style sheets past nMaxStyleText
};

// A page made ready for the text browser.
struct BoundedPage {
    QString strHtml;
    unsigned nLeftOut = kLeftOutNothing;  // PageLeftOut bits
    qsizetype nCutAt = -1;                // where in the page it was cut (kLeftOutTail), else -1
};

// Rewrites an untrusted HTML page so that the text browser shows it as browsers read it and
// lays it out in bounded time: every tag is written anew from its parsed name and attributes,
// explicit end tags close what the page leaves open, comments, scripts, <link>, <meta>,
// <base> and <head> tags are left out, and the limits above are applied in one pass. Never
// fails; the result is never much longer than the page.
BoundedPage BoundPage(const QString& html, const PageLimits& limits = {});

// Holds the numbers of a CSS text to their bounds: font sizes to about 200 px, other lengths to
// about 2000 px; sets bClamped when it changed one.
QString ClampCss(QStringView css, bool& bClamped);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "ResponseRows.h"

namespace {

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

}  // namespace

std::pair<qsizetype, qsizetype> WordSpan(const QString& line, qsizetype at) {
    if (at >= line.size() || !IsWordChar(line.at(at))) {
        return {at, at};
    }
    // For the line "a foo_1 b" and `at` = 4, `begin` walks back to 2 and `end` runs on to 7; for
    // `at` = 1, a space, the result is {1, 1}.
    qsizetype begin = at;
    qsizetype end = at;
    while (begin > 0 && IsWordChar(line.at(begin - 1))) {
        --begin;
    }
    while (end < line.size() && IsWordChar(line.at(end))) {
        ++end;
    }
    return {begin, end};
}

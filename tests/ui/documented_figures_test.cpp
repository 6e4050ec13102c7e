// SPDX-License-Identifier: MIT
// The figures that README.md and the manual page give for the response view agree with the
// code: how much of a reply the view keeps, how much it copies at a time and how large a text
// it lets be edited.

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cstdint>

#include "HexDump.h"
#include "ResponseText.h"
#include "ResponseView.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// The text of a file of the source tree with every run of white space made one space, so that
// a sentence reads the same wherever its lines break; empty when it cannot be read.
QString SourceText(const QString& path) {
    QFile file(QStringLiteral(KORVANEL_SOURCE_DIR "/") + path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The manual page's roff escapes its hyphens; a figure reads the same without them.
    return QString::fromUtf8(file.readAll())
        .replace(QStringLiteral("\\-"), QStringLiteral("-"))
        .simplified();
}

// Every number that `pattern` (one capture) finds in `text`, commas between digits dropped.
QList<std::uint64_t> FiguresIn(const QString& text, const QString& pattern) {
    QList<std::uint64_t> figures;
    QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext()) {
        figures << it.next().captured(1).remove(u',').toULongLong();
    }
    return figures;
}

}  // namespace

class DocumentedFiguresTest : public QObject {
    Q_OBJECT

private slots:
    // Each document states the figure at least once, and every time as the code has it.
    void theDocumentsGiveTheCodesFigures_data() {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<quint64>("figure");
        const quint64 keptMiB =
            korvanel::kResponseTextBudgetRows * korvanel::kHexDumpBytesPerRow / kMiB;
        const quint64 copiedMi = ResponseView::kMaxCopyChars / kMiB;
        const quint64 editedRows = ResponseView::kMaxEditChars / korvanel::kHexDumpRowLength;
        const QString kept = QStringLiteral("keeps the rows of the last (\\d+) MiB");
        const QString counted = QStringLiteral("MiB received \\(([\\d,]+) rows\\)");
        const QString copied = QStringLiteral("(\\d+) Mi characters");
        QTest::newRow("README: the rows kept") << QStringLiteral("README.md") << kept << keptMiB;
        QTest::newRow("README: the rows kept, counted")
            << QStringLiteral("README.md") << counted << quint64{korvanel::kResponseTextBudgetRows};
        QTest::newRow("README: the largest copy")
            << QStringLiteral("README.md") << copied << copiedMi;
        QTest::newRow("README: the largest edit")
            << QStringLiteral("README.md") << QStringLiteral("texts of up to ([\\d,]+) rows")
            << editedRows;
        QTest::newRow("manual page: the rows kept")
            << QStringLiteral("data/korvanel.1.in") << kept << keptMiB;
        QTest::newRow("manual page: the rows kept, counted")
            << QStringLiteral("data/korvanel.1.in") << counted
            << quint64{korvanel::kResponseTextBudgetRows};
        QTest::newRow("manual page: the largest copy")
            << QStringLiteral("data/korvanel.1.in") << copied << copiedMi;
    }
    void theDocumentsGiveTheCodesFigures() {
        QFETCH(QString, document);
        QFETCH(QString, pattern);
        QFETCH(quint64, figure);
        const QString text = SourceText(document);
        QVERIFY2(!text.isEmpty(), qPrintable(document + QStringLiteral(" cannot be read")));
        const QList<std::uint64_t> figures = FiguresIn(text, pattern);
        QVERIFY2(!figures.isEmpty(), qPrintable(document + QStringLiteral(" no longer says \"") +
                                                pattern + QStringLiteral("\"")));
        for (const std::uint64_t found : figures) {
            QCOMPARE(found, figure);
        }
    }
};

QTEST_MAIN(DocumentedFiguresTest)
#include "documented_figures_test.moc"

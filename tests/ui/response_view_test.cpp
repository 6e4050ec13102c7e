// SPDX-License-Identifier: MIT
// The painted response view as a person uses it: selecting with the mouse and the keys, copying
// exactly the selected characters (also after the oldest rows left), the context menu, the
// editable copy and its limit for typing and pasting, the blue text in every state, the accessible
// text, and the keys of the dialog around it.

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "HexDump.h"
#include "QtText.h"
#include "QtWindowOps.h"
#include "ResponseText.h"
#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

namespace {

constexpr qulonglong kRow = korvanel::kHexDumpRowLength;

// `rows` rows of 16 bytes, each beginning with its number in four hex digits, then letters.
std::string RowBytes(int first, int rows) {
    std::string bytes;
    for (int i = first; i < first + rows; ++i) {
        std::string row = QString::number(i, 16).rightJustified(4, u'0').toStdString();
        row += "ab_cd EF.gh";
        row.resize(korvanel::kHexDumpBytesPerRow, 'z');
        bytes += row;
    }
    return bytes;
}

std::shared_ptr<korvanel::ResponseText> TextOf(const std::string& bytes,
                                               std::size_t budgetRows = 1 << 20) {
    auto text = std::make_shared<korvanel::ResponseText>(budgetRows);
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        const std::size_t n = std::min<std::size_t>(1024, bytes.size() - at);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n);
    }
    return text;
}

// `lines` lines of `length` characters, each followed by LF, as a person copies them elsewhere.
QString PastedLines(int lines, int length) {
    return (QString(length, QLatin1Char('p')) + QLatin1Char('\n')).repeated(lines);
}

// How a paste reaches the view.
enum class PasteWay {
    kCtrlVOnTheRows,
    kShiftInsertOnTheRows,
    kCtrlVInTheCopy,
    kMenuInTheCopy,
    kDropOnTheCopy,
};

QString All(const korvanel::ResponseText& text) {
    const std::string all = text.Text();
    return QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size()));
}

// A point inside the character at `position`, on screen.
QPoint PointAt(const ResponseView& view, std::uint64_t position) {
    const QRect caret = view.CaretRect(position);
    return {caret.x() + view.CharWidth() / 3, caret.center().y()};
}

// Counts the presses of one key that reach the widget it watches.
class KeyCounter : public QObject {
public:
    explicit KeyCounter(int key) : m_key(key) {}
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress &&
            static_cast<const QKeyEvent*>(event)->key() == m_key) {
            ++m_count;
        }
        return false;
    }

private:
    int m_key;
    int m_count = 0;
};

}  // namespace

Q_DECLARE_METATYPE(PasteWay)

class ResponseViewTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_view = new ResponseView(m_window.get());
        m_view->setGeometry(0, 0, 420, 200);
        m_view->SetMessageSink([this](const QString& message) { m_messages << message; });
        m_window->resize(440, 220);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->setFocus();
        m_messages.clear();
    }
    void cleanup() { m_window.reset(); }

    void dragSelectsFromPressToRelease() {
        const auto text = TextOf(RowBytes(0, 50));
        m_view->ShowText(text);
        m_view->verticalScrollBar()->setValue(0);
        const std::uint64_t from = 2 * kRow + 5;
        const std::uint64_t to = 4 * kRow + 20;
        QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, PointAt(*m_view, from));
        QTest::mouseMove(m_view->viewport(), PointAt(*m_view, to));
        QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, PointAt(*m_view, to));
        QCOMPARE(m_view->AnchorPosition(), from);
        QCOMPARE(m_view->CaretPosition(), to);
        QCOMPARE(m_view->SelectedText(), All(*text).mid(from, to - from));

        // Shift and a click extend the selection from the same anchor.
        const std::uint64_t further = 6 * kRow + 1;
        QTest::mouseClick(m_view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          PointAt(*m_view, further));
        QCOMPARE(m_view->AnchorPosition(), from);
        QCOMPARE(m_view->CaretPosition(), further);
    }

    void doubleClickSelectsAWord_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("word");
        // Row 3: "30 30 30 33 61 62 5F ..." then "0003ab_cd EF.ghzzzzz".
        QTest::newRow("a hex pair") << 4 << QStringLiteral("30");
        QTest::newRow("the characters column") << 50 << QStringLiteral("0003ab_cd");
        QTest::newRow("after the dot") << 61 << QStringLiteral("ghz");
    }
    void doubleClickSelectsAWord() {
        QFETCH(int, column);
        QFETCH(QString, word);
        m_view->ShowText(TextOf(RowBytes(0, 10)));
        m_view->verticalScrollBar()->setValue(0);
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {},
                           PointAt(*m_view, 3 * kRow + static_cast<std::uint64_t>(column)));
        QCOMPARE(m_view->SelectedText(), word);
    }

    void keysMoveTheCaretAndShiftExtends_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<qulonglong>("start");
        QTest::addColumn<qulonglong>("anchor");
        QTest::addColumn<qulonglong>("caret");
        const qulonglong mid = 10 * kRow + 30;
        const qulonglong end = 100 * kRow;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << mid << mid - 1 << mid - 1;
        QTest::newRow("left over a line break")
            << int(Qt::Key_Left) << 0 << qulonglong{10 * kRow} << 9 * kRow + 64 << 9 * kRow + 64;
        QTest::newRow("right over a line break") << int(Qt::Key_Right) << 0 << 9 * kRow + 64
                                                 << qulonglong{10 * kRow} << qulonglong{10 * kRow};
        QTest::newRow("shift right") << int(Qt::Key_Right) << shift << mid << mid << mid + 1;
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << mid << mid - kRow << mid - kRow;
        QTest::newRow("shift down") << int(Qt::Key_Down) << shift << mid << mid << mid + kRow;
        QTest::newRow("home") << int(Qt::Key_Home) << 0 << mid << 10 * kRow << 10 * kRow;
        QTest::newRow("shift end") << int(Qt::Key_End) << shift << mid << mid << 10 * kRow + 64;
        QTest::newRow("ctrl home") << int(Qt::Key_Home) << ctrl << mid << 0ull << 0ull;
        QTest::newRow("ctrl shift end") << int(Qt::Key_End) << (ctrl | shift) << mid << mid << end;
        QTest::newRow("down from the last row to the end")
            << int(Qt::Key_Down) << 0 << 99 * kRow + 7 << end << end;
        QTest::newRow("right at the end") << int(Qt::Key_Right) << 0 << end << end << end;
        QTest::newRow("left at the start") << int(Qt::Key_Left) << 0 << 0ull << 0ull << 0ull;
    }
    void keysMoveTheCaretAndShiftExtends() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(qulonglong, start);
        QFETCH(qulonglong, anchor);
        QFETCH(qulonglong, caret);
        m_view->ShowText(TextOf(RowBytes(0, 100)));
        m_view->SetSelection(start, start);
        QTest::keyClick(m_view, static_cast<Qt::Key>(key),
                        static_cast<Qt::KeyboardModifiers>(modifiers));
        QCOMPARE(m_view->AnchorPosition(), anchor);
        QCOMPARE(m_view->CaretPosition(), caret);
        // The caret is on screen.
        QVERIFY(m_view->viewport()->rect().intersects(m_view->CaretRect(caret)));
    }

    void pageKeysMoveByAScreen() {
        m_view->ShowText(TextOf(RowBytes(0, 300)));
        m_view->SetSelection(150 * kRow + 2, 150 * kRow + 2);
        const auto page = static_cast<std::uint64_t>(m_view->verticalScrollBar()->pageStep());
        QVERIFY(page > 3);
        QTest::keyClick(m_view, Qt::Key_PageUp);
        QCOMPARE(m_view->CaretPosition(), (150 - page) * kRow + 2);
        QTest::keyClick(m_view, Qt::Key_PageDown, Qt::ShiftModifier);
        QCOMPARE(m_view->CaretPosition(), 150 * kRow + 2);
        QCOMPARE(m_view->AnchorPosition(), (150 - page) * kRow + 2);
        QVERIFY(m_view->viewport()->rect().intersects(m_view->CaretRect(m_view->CaretPosition())));
    }

    // The wheel scrolls by lines, and the rows painted follow the scroll bar.
    void theWheelScrollsTheRows() {
        const auto text = TextOf(RowBytes(0, 300));
        m_view->ShowText(text);
        QScrollBar* bar = m_view->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        const QPoint inside = m_view->viewport()->rect().center();
        QWheelEvent up(inside, m_view->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->viewport(), &up);
        QVERIFY(bar->value() < bar->maximum());
        bar->setValue(100);
        QCOMPARE(m_view->FirstVisibleLine(), 100u);
        // The top row on screen is row 100.
        const std::uint64_t top = m_view->PositionAt(QPoint(2, 2));
        QCOMPARE(top / kRow, 100u);
        QCOMPARE(m_view->TextRange(top - top % kRow, top - top % kRow + kRow),
                 All(*text).mid(100 * kRow, kRow));
    }

    // Ctrl+C puts exactly the selected characters on the clipboard, line breaks as CR LF; the
    // context menu's 复制 does the same, and 全选 selects the whole text.
    void copyTakesExactlyTheSelection() {
        const auto text = TextOf(RowBytes(0, 20));
        m_view->ShowText(text);
        QApplication::clipboard()->setText(QStringLiteral("before"));
        m_view->SetSelection(3 * kRow + 60, 5 * kRow + 2);
        QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
        const QString expected = All(*text).mid(3 * kRow + 60, 2 * kRow - 58);
        QVERIFY(expected.contains(QStringLiteral("\r\n")));
        QCOMPARE(QApplication::clipboard()->text(), expected);

        std::unique_ptr<QMenu> menu(m_view->CreateContextMenu(nullptr));
        const QList<QAction*> actions = menu->actions();
        QAction* copy = nullptr;
        QAction* all = nullptr;
        for (QAction* action : actions) {
            if (action->text() == QStringLiteral("复制")) {
                copy = action;
            } else if (action->text() == QStringLiteral("全选")) {
                all = action;
            }
        }
        QVERIFY(copy != nullptr && all != nullptr);
        QVERIFY(copy->isEnabled());
        all->trigger();
        QCOMPARE(m_view->SelectedText(), All(*text));
        QApplication::clipboard()->clear();
        copy->trigger();
        QCOMPARE(QApplication::clipboard()->text(), All(*text));

        // With nothing selected there is nothing to copy.
        m_view->SetSelection(0, 0);
        menu.reset(m_view->CreateContextMenu(nullptr));
        QVERIFY(!menu->actions().first()->isEnabled());
    }

    // The oldest rows leave the text past its budget: a selection keeps the characters that
    // are still there, and copying takes exactly those.
    void copyAtTheBudgetsEdgeAfterTheOldestRowsLeft() {
        const auto text = TextOf(RowBytes(0, 60), 64);
        m_view->ShowText(text);
        m_view->SetSelection(20 * kRow + 5, 55 * kRow + 9);
        const std::string more = RowBytes(60, 40);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(more.data()), more.size());
        m_view->ShowText(text);
        QVERIFY(text->Dropped() > 20 * kRow);
        QCOMPARE(m_view->AnchorPosition(), text->Dropped());
        m_view->Copy();
        const QString expected = All(*text).left(55 * kRow + 9 - text->Dropped());
        QCOMPARE(QApplication::clipboard()->text(), expected);
        QVERIFY(expected.startsWith(QStringLiteral("30 30 32")));  // a whole row, not a part
    }

    // A selection too large to copy quickly is refused with a message and the clipboard stays
    // as it was.
    void aHugeSelectionIsRefusedWithAMessage() {
        const std::size_t bytes =
            static_cast<std::size_t>(ResponseView::kMaxCopyChars / kRow * 16) + 1024;
        m_view->ShowText(TextOf(std::string(bytes, 'x'), 1 << 24));
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        m_view->SelectAll();
        QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QString::number(ResponseView::kMaxCopyChars)),
                 qPrintable(m_messages.first()));
    }

    // Typing edits a copy of a small text; a large one declines the edit with a message and
    // stays as it was.
    void typingEditsACopyOfASmallTextOnly() {
        const auto small = TextOf(RowBytes(0, 3));
        m_view->ShowText(small);
        m_view->SetSelection(0, 2);
        QTest::keyClicks(m_view, QStringLiteral("Q"));
        QVERIFY(m_view->IsEditing());
        QVERIFY(m_view->Editor()->hasFocus());
        QCOMPARE(m_view->Text(), QStringLiteral("Q") + All(*small).mid(2));
        QVERIFY(m_messages.isEmpty());

        const std::size_t rows = ResponseView::kMaxEditChars / kRow + 1;
        const auto large = TextOf(RowBytes(0, static_cast<int>(rows)));
        m_view->ShowText(large);
        QVERIFY(!m_view->IsEditing());
        QVERIFY(m_view->hasFocus());
        QTest::keyClicks(m_view, QStringLiteral("Q"));
        QTest::keyClick(m_view, Qt::Key_Backspace);
        QVERIFY(!m_view->IsEditing());
        QCOMPARE(m_view->Text(), All(*large));
        QCOMPARE(m_messages.size(), 2);
        QVERIFY(m_messages.first().contains(QStringLiteral("不能在此编辑")));
        // Also beside the caret, where a status bar busy with a reply cannot hide it.
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), m_messages.last());
    }

    // While the copy is edited, a key that it does not take (a modifier pressed alone, a
    // function key), pressed in the copy or sent to the view, goes on to the window around the
    // view, once, and leaves the copy as it was.
    void keysTheCopyDoesNotTakeGoOnToTheWindow_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("toTheView");  // else to the copy, which has the focus
        QTest::newRow("Ctrl alone in the copy") << int(Qt::Key_Control) << false;
        QTest::newRow("Shift alone in the copy") << int(Qt::Key_Shift) << false;
        QTest::newRow("F2 in the copy") << int(Qt::Key_F2) << false;
        QTest::newRow("F2 sent to the view") << int(Qt::Key_F2) << true;
    }
    void keysTheCopyDoesNotTakeGoOnToTheWindow() {
        QFETCH(int, key);
        QFETCH(bool, toTheView);
        m_view->ShowText(TextOf(RowBytes(0, 3)));
        QTest::keyClicks(m_view, QStringLiteral("Q"));
        QVERIFY(m_view->IsEditing());
        const QString typed = m_view->Text();
        KeyCounter around(key);
        m_window->installEventFilter(&around);
        QTest::keyClick(toTheView ? static_cast<QWidget*>(m_view) : m_view->Editor(),
                        static_cast<Qt::Key>(key));
        m_window->removeEventFilter(&around);
        QCOMPARE(around.Count(), 1);
        QVERIFY(m_view->IsEditing());
        QCOMPARE(m_view->Text(), typed);
    }

    // A paste is taken as long as the editable copy stays within its limit: the rows and
    // characters of the view's text, less the selection the paste replaces, plus the pasted
    // lines. Past the limit it is refused with a message and the view stays as it was.
    void aPasteIsTakenWithinTheCopysLimitOnly_data() {
        QTest::addColumn<int>("selectedRows");  // from the start of a text of 3 rows
        QTest::addColumn<int>("lines");         // pasted, each with a line break
        QTest::addColumn<int>("length");        // of each pasted line
        QTest::addColumn<bool>("taken");
        const int room = static_cast<int>(ResponseView::kMaxEditRows) - 3;
        const int roomInOneLine = static_cast<int>(ResponseView::kMaxEditChars - 3 * kRow) - 2;
        QTest::newRow("a small paste into a small text") << 0 << 2 << 64 << true;
        QTest::newRow("rows up to the limit") << 0 << room << 64 << true;
        QTest::newRow("one row past the limit") << 0 << room + 1 << 64 << false;
        QTest::newRow("replacing a selected row makes room") << 1 << room + 1 << 64 << true;
        QTest::newRow("one line past the characters' limit")
            << 0 << 1 << roomInOneLine + 1 << false;
    }
    void aPasteIsTakenWithinTheCopysLimitOnly() {
        QFETCH(int, selectedRows);
        QFETCH(int, lines);
        QFETCH(int, length);
        QFETCH(bool, taken);
        const auto text = TextOf(RowBytes(0, 3));
        m_view->ShowText(text);
        m_view->SetSelection(0, static_cast<std::uint64_t>(selectedRows) * kRow);
        const QString pasted = PastedLines(lines, length);
        QApplication::clipboard()->setText(pasted);

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);

        if (taken) {
            QVERIFY(m_view->IsEditing());
            QCOMPARE(m_view->Text(),
                     QString(pasted).replace(QStringLiteral("\n"), QStringLiteral("\r\n")) +
                         All(*text).mid(selectedRows * kRow));
            QVERIFY(m_messages.isEmpty());
        } else {
            QVERIFY(!m_view->IsEditing());
            QCOMPARE(m_view->Text(), All(*text));
            QCOMPARE(m_messages.size(), 1);
            QVERIFY2(m_messages.first().contains(QStringLiteral("不能粘贴")),
                     qPrintable(m_messages.first()));
        }
    }

    // About 7 MiB pasted into a small text, in any way the view takes a paste, is refused with
    // a message, told to the sink and beside the caret, and leaves the view as it was.
    void aHugePasteIsRefusedWhereverItComesIn_data() {
        QTest::addColumn<PasteWay>("way");
        QTest::addColumn<bool>("oneLine");  // else rows of 64 characters
        QTest::newRow("Ctrl+V on the painted rows") << PasteWay::kCtrlVOnTheRows << false;
        QTest::newRow("Shift+Insert on the painted rows")
            << PasteWay::kShiftInsertOnTheRows << false;
        QTest::newRow("one line, Ctrl+V on the painted rows") << PasteWay::kCtrlVOnTheRows << true;
        QTest::newRow("Ctrl+V in the editable copy") << PasteWay::kCtrlVInTheCopy << false;
        QTest::newRow("the editable copy's context menu") << PasteWay::kMenuInTheCopy << false;
        QTest::newRow("a drop on the editable copy") << PasteWay::kDropOnTheCopy << false;
    }
    void aHugePasteIsRefusedWhereverItComesIn() {
        QFETCH(PasteWay, way);
        QFETCH(bool, oneLine);
        constexpr int kHugeChars = 7 << 20;
        const QString huge =
            oneLine ? PastedLines(1, kHugeChars) : PastedLines(kHugeChars / 65, 64);
        m_view->ShowText(TextOf(RowBytes(0, 3)));
        m_view->SetSelection(kRow + 2, kRow + 2);
        const bool inTheCopy =
            way != PasteWay::kCtrlVOnTheRows && way != PasteWay::kShiftInsertOnTheRows;
        if (inTheCopy) {
            QTest::keyClicks(m_view, QStringLiteral("Q"));
            QVERIFY(m_view->IsEditing());
        }
        const QString before = m_view->Text();
        QApplication::clipboard()->setText(huge);

        QPlainTextEdit* copy = m_view->Editor();
        switch (way) {
            case PasteWay::kCtrlVOnTheRows:
                QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
                break;
            case PasteWay::kShiftInsertOnTheRows:
                QTest::keyClick(m_view, Qt::Key_Insert, Qt::ShiftModifier);
                break;
            case PasteWay::kCtrlVInTheCopy:
                QTest::keyClick(copy, Qt::Key_V, Qt::ControlModifier);
                break;
            case PasteWay::kMenuInTheCopy: {
                std::unique_ptr<QMenu> menu(copy->createStandardContextMenu());
                auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
                QVERIFY(paste != nullptr);
                QVERIFY(paste->isEnabled());
                paste->trigger();
                break;
            }
            case PasteWay::kDropOnTheCopy: {
                QMimeData dragged;
                dragged.setText(huge);
                const QPoint at = copy->viewport()->rect().center();
                QDragEnterEvent enter(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
                QApplication::sendEvent(copy->viewport(), &enter);
                QVERIFY(enter.isAccepted());
                QDropEvent drop(at, Qt::CopyAction, &dragged, Qt::LeftButton, {});
                QApplication::sendEvent(copy->viewport(), &drop);
                break;
            }
        }

        QCOMPARE(m_view->IsEditing(), inTheCopy);
        QCOMPARE(m_view->Text(), before);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral("不能粘贴")) &&
                     m_messages.first().contains(QString::number(ResponseView::kMaxEditRows)),
                 qPrintable(m_messages.first()));
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), m_messages.first());
    }

    // The text is blue on the view's background whether the view is enabled, disabled or in
    // an inactive window.
    void theTextIsBlueInEveryState_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }
    void theTextIsBlueInEveryState() {
        QFETCH(bool, enabled);
        QPalette palette = m_view->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Text, QColor(0, 0, 255));
            palette.setColor(group, QPalette::Base, Qt::white);
        }
        m_view->setPalette(palette);
        m_view->ShowText(TextOf(RowBytes(0, 40)));
        m_view->setEnabled(enabled);
        const QImage image = m_view->viewport()->grab().toImage();
        const auto [blue, other] = uitest::CountInk(image);
        QVERIFY2(blue > 500, qPrintable(QString::number(blue)));
        QVERIFY2(other == 0, qPrintable(QString::number(other)));
    }

    // Assistive technology reads the dump as the view shows it: by offsets, by lines and words,
    // with the caret and the selection, and can move them.
    void theAccessibleTextIsTheDump() {
        const auto text = TextOf(RowBytes(0, 30));
        m_view->ShowText(text);
        m_view->SetSelection(kRow + 3, 2 * kRow + 4);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_view);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QAccessibleTextInterface* textInterface = accessible->textInterface();
        QVERIFY(textInterface != nullptr);
        const QString all = All(*text);
        QCOMPARE(textInterface->characterCount(), all.size());
        QCOMPARE(textInterface->text(0, textInterface->characterCount()), all);
        QCOMPARE(accessible->text(QAccessible::Value), all);
        int start = 0;
        int end = 0;
        QCOMPARE(textInterface->textAtOffset(5 * kRow + 9, QAccessible::LineBoundary, &start, &end),
                 all.mid(5 * kRow, kRow));
        QCOMPARE(start, 5 * kRow);
        QCOMPARE(end, 6 * kRow);
        QCOMPARE(
            textInterface->textAfterOffset(5 * kRow + 9, QAccessible::LineBoundary, &start, &end),
            all.mid(6 * kRow, kRow));
        QCOMPARE(
            textInterface->textAtOffset(kRow * 2 + 50, QAccessible::WordBoundary, &start, &end),
            QStringLiteral("0002ab_cd"));
        QCOMPARE(textInterface->cursorPosition(), 2 * kRow + 4);
        QCOMPARE(textInterface->selectionCount(), 1);
        textInterface->selection(0, &start, &end);
        QCOMPARE(start, kRow + 3);
        QCOMPARE(end, 2 * kRow + 4);
        textInterface->setSelection(0, 7, 9);
        QCOMPARE(m_view->SelectedText(), all.mid(7, 2));
        QCOMPARE(textInterface->offsetAtPoint(
                     m_view->viewport()->mapToGlobal(PointAt(*m_view, m_view->End() - kRow + 3))),
                 all.size() - kRow + 3);
    }

private:
    std::unique_ptr<QWidget> m_window;
    ResponseView* m_view = nullptr;
    QStringList m_messages;
};

// The view in the dialog: Enter runs Submit (also from the editable copy) and Ctrl+A selects the
// request text, as from the other fields; a refused edit is told beside the caret, in words that
// hold whether or not a reply still runs, and the status bar keeps the reply's final count.
class ResponseViewInDialogTest : public QObject {
    Q_OBJECT

private slots:
    void theDialogsKeysAndItsStatusBar() {
        const auto dlg = uitest::ShowNewDialog();
        ResponseView* view = dlg->m_responseView;
        const std::size_t rows = ResponseView::kMaxEditChars / kRow + 1;
        view->ShowText(TextOf(RowBytes(0, static_cast<int>(rows))));
        const QString count = QStringLiteral("接收数据完成!共接收字节数:%1").arg(rows * 16);
        dlg->m_pWindowOps->SetStatusText(nullptr, ToU16String(count));
        view->setFocus();
        QVERIFY(uitest::ProcessEventsUntil([&] { return view->hasFocus(); }));

        QTest::keyClick(view, Qt::Key_X);
        QVERIFY(!view->IsEditing());
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(),
                 QStringLiteral(
                     "响应数据过长,不能在此编辑(最多 2048 行);可以选中后复制到其他程序中编辑"));
        QCOMPARE(dlg->StatusText(), count);

        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        auto* request = uitest::Control<QPlainTextEdit>(*dlg, IDC_REQUEST);
        QCOMPARE(request->textCursor().selectedText().size(),
                 request->document()->characterCount() - 1);
        QVERIFY(!view->HasSelection());
        QVERIFY(view->hasFocus());

        // Enter in the editable copy is Submit too, and adds no line break to the copy.
        const auto small = TextOf(RowBytes(0, 3));
        view->ShowText(small);
        QTest::keyClick(view, Qt::Key_X);
        QVERIFY(view->IsEditing());
        QVERIFY(uitest::ProcessEventsUntil([&] { return view->Editor()->hasFocus(); }));
        const qsizetype breaks = view->Editor()->toPlainText().count(QLatin1Char('\n'));
        uitest::Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        QStringList copies;
        const auto watch = connect(view->Editor(), &QPlainTextEdit::textChanged, this,
                                   [&] { copies << view->Editor()->toPlainText(); });
        QTest::keyClick(view->Editor(), Qt::Key_Return);
        disconnect(watch);
        QVERIFY(dlg->IsRequestRunning());
        for (const QString& copy : copies) {
            QVERIFY2(copy.count(QLatin1Char('\n')) <= breaks, qPrintable(copy));
        }
        // The request starts with an empty view.
        QCOMPARE(view->Text(), QString());
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        dlg->OnStop();
        QVERIFY(uitest::WaitForWorkerGone(run));
    }

    // A reply whose head and body came in two writes: the head's last row ends in blank cells,
    // not in zero bytes that never came, and neither a copy of a selection across that row nor
    // the accessible text holds any.
    void aReplyInTwoWritesShowsNoByteThatNeverCame() {
        const auto dlg = uitest::ShowNewDialog();
        ResponseView* view = dlg->m_responseView;
        const korvanel::test::LoopbackListener listener;
        uitest::Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        uitest::Control<QLineEdit>(*dlg, IDC_PORT)->setText(QString::number(listener.Port()));
        QTest::mouseClick(dlg->m_submitButton, Qt::LeftButton);
        const std::weak_ptr<void> run = dlg->m_hClientThread;
        int peer = -1;
        QVERIFY(uitest::ProcessEventsUntil([&] {
            peer = listener.Accept(std::chrono::milliseconds(0));
            return peer >= 0;
        }));
        const std::string head = "HTTP/1.0 200 OK\r\n\r\n";  // a row and 3 bytes
        const std::string body = "hello";
        QCOMPARE(write(peer, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return dlg->StatusText() == QStringLiteral("当前接收字节数:19"); }));
        QCOMPARE(write(peer, body.data(), body.size()), static_cast<ssize_t>(body.size()));
        shutdown(peer, SHUT_WR);
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return dlg->StatusText() == QStringLiteral("接收数据完成!共接收字节数:24"); }));
        QVERIFY(uitest::WaitForWorkerGone(run));
        close(peer);

        const QString rows[] = {
            QStringLiteral("48 54 54 50 2F 31 2E 30 20 32 30 30 20 4F 4B 0D HTTP/1.0 200 OK.\r\n"),
            QStringLiteral("0A 0D 0A ") + QString(39, u' ') + QStringLiteral("...") +
                QString(13, u' ') + QStringLiteral("\r\n"),
            QStringLiteral("68 65 6C 6C 6F ") + QString(33, u' ') + QStringLiteral("hello") +
                QString(11, u' ') + QStringLiteral("\r\n"),
        };
        const QString all = rows[0] + rows[1] + rows[2];
        QCOMPARE(view->Text(), all);

        // From after the head's last byte to the middle of the body's row, copied with the keys.
        view->setFocus();
        view->SetSelection(kRow + 9, 2 * kRow + 9);
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, rows[1].mid(9) + QStringLiteral("68 65 6C "));
        QVERIFY(!copied.contains(QStringLiteral("00")));

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible != nullptr);
        QAccessibleTextInterface* textInterface = accessible->textInterface();
        QVERIFY(textInterface != nullptr);
        QCOMPARE(textInterface->text(0, textInterface->characterCount()), all);
        QCOMPARE(accessible->text(QAccessible::Value), all);
        int start = 0;
        int end = 0;
        QCOMPARE(textInterface->textAtOffset(kRow + 20, QAccessible::LineBoundary, &start, &end),
                 rows[1]);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ResponseViewTest view;
    ResponseViewInDialogTest dialog;
    return QTest::qExec(&view, argc, argv) | QTest::qExec(&dialog, argc, argv);
}

#include "response_view_test.moc"

// SPDX-License-Identifier: MIT
// The response view's text mode and its find bar as a person uses them: the reply read in each
// character set, the switch by the menu and by Ctrl+T keeping the bytes on screen and the
// selection, copying and the accessible text in the text mode, a long line without LF, the oldest
// bytes leaving; finding text and hex bytes forward and back, round the end and while a reply
// arrives; and in the real dialog, the keys that stay the window's and server mode.

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HexDump.h"
#include "ResponseFindBar.h"
#include "ResponseHexRows.h"
#include "ResponseText.h"
#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

namespace {

using Charset = ResponseView::Charset;
using Mode = ResponseView::ViewMode;

std::shared_ptr<korvanel::ResponseText> TextOf(const std::vector<std::string>& receives,
                                               std::size_t budgetRows = 1 << 20) {
    auto text = std::make_shared<korvanel::ResponseText>(budgetRows);
    for (const std::string& bytes : receives) {
        for (std::size_t at = 0; at < bytes.size(); at += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, bytes.size() - at);
            text->AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), n);
        }
    }
    return text;
}

// Lines "line N: 中文 text" for N from `first`, each ending in CR LF.
std::string Lines(int first, int count) {
    std::string bytes;
    for (int i = first; i < first + count; ++i) {
        bytes += "line " + std::to_string(i) + ": \xE4\xB8\xAD\xE6\x96\x87 text\r\n";
    }
    return bytes;
}

QAction* ActionNamed(QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
        if (action->menu() != nullptr) {
            for (QAction* inner : action->menu()->actions()) {
                if (inner->text() == text) {
                    return inner;
                }
            }
        }
    }
    return nullptr;
}

// Waits, within wide bounds, for the find bar's search to end.
bool SearchEnded(const ResponseView& view) {
    return uitest::ProcessEventsUntil([&] { return !view.FindBar()->Searching(); });
}

}  // namespace

class ResponseTextModeTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_view = new ResponseView(m_window.get());
        m_view->setGeometry(0, 0, 420, 200);
        m_window->resize(440, 220);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->setFocus();
    }
    void cleanup() { m_window.reset(); }

    void theTextIsReadInEachCharacterSet_data() {
        QTest::addColumn<QByteArrayList>("receives");
        QTest::addColumn<int>("charset");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");
        const int kAuto = int(Charset::kAuto);
        QTest::newRow("UTF-8, chosen automatically")
            << QByteArrayList{"GET ok\r\n\xE7\xAC\xAC\xE4\xB8\x80\xE8\xA1\x8C\n"} << kAuto
            << QStringLiteral("GET ok\n第一行\n") << QStringLiteral("文本 · 自动 (UTF-8)");
        QTest::newRow("a four-byte character split across receives")
            << QByteArrayList{"a\xF0\x9F",
                              "\x98\x80"
                              "b"}
            << kAuto
            << QString::fromUtf8(
                   "a\xF0\x9F\x98\x80"
                   "b")
            << QStringLiteral("文本 · 自动 (UTF-8)");
        QTest::newRow("GBK bytes, chosen automatically")
            << QByteArrayList{"\xD6\xD0\xCE\xC4\r\n"} << kAuto << QStringLiteral("中文\n")
            << QStringLiteral("文本 · 自动 (GB18030)");
        QTest::newRow("a GB18030 byte order mark")
            << QByteArrayList{"\x84\x31\x95\x33" "ab"} << kAuto << QStringLiteral("\uFEFFab")
            << QStringLiteral("文本 · 自动 (GB18030)");
        QTest::newRow("Latin-1, chosen")
            << QByteArrayList{"caf\xE9"} << int(Charset::kLatin1) << QStringLiteral("café")
            << QStringLiteral("文本 · Latin-1");
        QTest::newRow("UTF-8 chosen for GBK bytes")
            << QByteArrayList{"\xD6\xD0"} << int(Charset::kUtf8) << QStringLiteral("\uFFFD\uFFFD")
            << QStringLiteral("文本 · UTF-8");
        QTest::newRow("controls as pictures, CR LF as a line break")
            << QByteArrayList{QByteArray("a\tb\0\x1B\r\n\x7F", 8)} << kAuto
            << QStringLiteral("a\u2409b\u2400\u241B\n\u2421")
            << QStringLiteral("文本 · 自动 (UTF-8)");
    }
    void theTextIsReadInEachCharacterSet() {
        QFETCH(QByteArrayList, receives);
        QFETCH(int, charset);
        QFETCH(QString, shown);
        QFETCH(QString, label);
        std::vector<std::string> bytes;
        for (const QByteArray& receive : receives) {
            bytes.push_back(receive.toStdString());
        }
        const auto text = TextOf(bytes);
        m_view->ShowText(text);
        const QString dump = m_view->Text();
        m_view->SetCharset(static_cast<Charset>(charset));
        QCOMPARE(m_view->Text(), dump);  // the hex dump still, until the text is shown
        m_view->SetMode(Mode::kText);
        QCOMPARE(m_view->Text(), shown);
        QCOMPARE(m_view->ModeLabelText(), label);
        auto* shownLabel = m_view->findChild<QLabel*>();
        QVERIFY(shownLabel != nullptr && shownLabel->isVisible());
        QCOMPARE(shownLabel->text(), label);
        // Copying everything takes the text as shown.
        m_view->SelectAll();
        m_view->Copy();
        QCOMPARE(QApplication::clipboard()->text(), shown);
        m_view->SetMode(Mode::kHex);
        QCOMPARE(m_view->Text(), dump);
        QVERIFY(!shownLabel->isVisible());
    }

    // Ctrl+T and the context menu switch the mode, and 字符集 chooses the character set; each
    // says so by its signal, and the menu says what the next switch does.
    void theMenuAndCtrlTSwitch() {
        m_view->ShowText(TextOf({Lines(0, 5)}));
        QSignalSpy modes(m_view, &ResponseView::modeChanged);
        QSignalSpy charsets(m_view, &ResponseView::charsetChanged);
        QCOMPARE(m_view->Mode(), Mode::kHex);
        QTest::keyClick(m_view, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(m_view->Mode(), Mode::kText);
        QCOMPARE(modes.count(), 1);
        QVERIFY(m_view->Text().startsWith(QStringLiteral("line 0: 中文 text\nline 1")));

        std::unique_ptr<QMenu> menu(m_view->CreateContextMenu(nullptr));
        QAction* toHex = ActionNamed(*menu, QStringLiteral("以十六进制显示"));
        QVERIFY(toHex != nullptr);
        QCOMPARE(toHex->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
        toHex->trigger();
        QCOMPARE(m_view->Mode(), Mode::kHex);
        QCOMPARE(modes.count(), 2);
        QVERIFY(m_view->Text().startsWith(QStringLiteral("6C 69 6E 65 ")));

        // Choosing a character set shows the text in it.
        menu.reset(m_view->CreateContextMenu(nullptr));
        QVERIFY(ActionNamed(*menu, QStringLiteral("以文本显示")) != nullptr);
        QAction* auto_ = ActionNamed(*menu, QStringLiteral("自动 (UTF-8)"));
        QVERIFY(auto_ != nullptr && auto_->isChecked());
        QAction* latin1 = ActionNamed(*menu, QStringLiteral("Latin-1"));
        QVERIFY(latin1 != nullptr && !latin1->isChecked());
        latin1->trigger();
        QCOMPARE(m_view->Mode(), Mode::kText);
        QCOMPARE(m_view->CharsetChoice(), Charset::kLatin1);
        QCOMPARE(charsets.count(), 1);
        QCOMPARE(charsets.first().first().value<Charset>(), Charset::kLatin1);
        QVERIFY(m_view->Text().startsWith(QStringLiteral("line 0: ä¸\u00AD")));
        // The setters for saved settings change the view without the user's signals.
        m_view->SetCharset(Charset::kAuto);
        m_view->SetMode(Mode::kHex);
        QCOMPARE(modes.count(), 3);
        QCOMPARE(charsets.count(), 1);
    }

    // A selection made in one mode selects the same bytes in the other, both ways; copying
    // takes the decoded text.
    void theSelectionKeepsItsBytes() {
        const auto text = TextOf({Lines(0, 40)});
        m_view->ShowText(text);
        const std::string all = Lines(0, 40);
        const auto from = static_cast<std::uint64_t>(all.find("line 7"));
        const auto to = static_cast<std::uint64_t>(all.find("line 9")) - 2;  // before CR LF
        m_view->SetSelection(ResponseHexRows::CharAt(*text, from),
                             ResponseHexRows::CharAt(*text, to - 1) + 2);
        QCOMPARE(m_view->SelectedBytes(), std::make_pair(from, to));
        m_view->SetMode(Mode::kText);
        QCOMPARE(m_view->SelectedBytes(), std::make_pair(from, to));
        const QString selected = QStringLiteral("line 7: 中文 text\nline 8: 中文 text");
        QCOMPARE(m_view->SelectedText(), selected);
        QTest::keyClick(m_view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), selected);
        // Shift+Left takes the last character off, a whole Chinese character.
        m_view->SetSelection(from, from + 11);  // "line 7: 中"
        QCOMPARE(m_view->SelectedText(), QStringLiteral("line 7: 中"));
        QTest::keyClick(m_view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(m_view->SelectedText(), QStringLiteral("line 7: "));
        QTest::keyClick(m_view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(m_view->SelectedText(), QStringLiteral("line 7: 中文 text"));
        // Back to the dump: the same bytes, their hex pairs and characters.
        m_view->SetMode(Mode::kHex);
        QCOMPARE(m_view->SelectedBytes(), std::make_pair(from, from + 19));
        QVERIFY(m_view->SelectedText().startsWith(QStringLiteral("6C ")));
    }

    // Switching keeps about the same bytes at the top of the screen.
    void switchingKeepsTheBytesOnScreen() {
        const auto text = TextOf({Lines(0, 3000)});
        m_view->ShowText(text);
        m_view->verticalScrollBar()->setValue(1000);
        const std::uint64_t topChar = m_view->PositionAt(QPoint(5, 5));
        const std::uint64_t topByte = ResponseHexRows::ByteAt(*text, topChar);
        m_view->SetMode(Mode::kText);
        const std::uint64_t textTop = m_view->PositionAt(QPoint(5, 5));
        QVERIFY2(textTop <= topByte && topByte - textTop < 40,
                 qPrintable(QStringLiteral("%1 %2").arg(textTop).arg(topByte)));
        // And back, after moving in the text.
        QTest::keyClick(m_view, Qt::Key_PageDown);
        m_view->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const std::uint64_t moved = m_view->PositionAt(QPoint(5, 5));
        QVERIFY(moved > textTop);
        m_view->SetMode(Mode::kHex);
        const std::uint64_t back = ResponseHexRows::ByteAt(*text, m_view->PositionAt(QPoint(5, 5)));
        QVERIFY2(back <= moved && moved - back < 16,
                 qPrintable(QStringLiteral("%1 %2").arg(back).arg(moved)));
    }

    // The mouse selects in the text mode as in the dump: a drag from press to release, a
    // double click a word; the wheel scrolls by rows.
    void theMouseAndTheWheelInTheTextMode() {
        const auto text = TextOf({Lines(0, 300)});
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        const std::string all = Lines(0, 300);
        QScrollBar* bar = m_view->verticalScrollBar();
        const std::uint64_t bottom = m_view->PositionAt(QPoint(5, 5));
        const QPoint inside = m_view->viewport()->rect().center();
        QWheelEvent up(inside, m_view->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, 120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view->viewport(), &up);
        const std::uint64_t top = m_view->PositionAt(QPoint(5, 5));
        QVERIFY(top < bottom);
        QCOMPARE(static_cast<int>(all.substr(top, bottom - top).size()),
                 static_cast<int>(bottom - top));
        const auto rows = std::count(all.begin() + static_cast<std::ptrdiff_t>(top),
                                     all.begin() + static_cast<std::ptrdiff_t>(bottom), '\n');
        QCOMPARE(static_cast<int>(rows), QApplication::wheelScrollLines());
        QCOMPARE(bar->value(), static_cast<int>(top));

        // The line after the top one is on screen: drag over "N: 中" of it.
        const auto next = all.find("line ", top + 1) + 5;
        const std::string number = all.substr(next, all.find(':', next) - next);
        const auto from = static_cast<std::uint64_t>(next);
        const auto point = [this](std::uint64_t position) {
            const QRect caret = m_view->CaretRect(position);
            return QPoint(caret.x() + 2, caret.center().y());
        };
        QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, point(from));
        const std::uint64_t to = from + number.size() + 5;  // past ": 中"
        QTest::mouseMove(m_view->viewport(), point(to));
        QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, point(to));
        QCOMPARE(m_view->SelectedText(), QString::fromStdString(number + ": \xE4\xB8\xAD"));
        QTest::mouseDClick(m_view->viewport(), Qt::LeftButton, {}, point(from + 1));
        QCOMPARE(m_view->SelectedText(), QString::fromStdString(number));
    }

    // The text mode's text is blue too, and a selection shows in the highlight's colours.
    void theTextIsBlue() {
        QPalette palette = m_view->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            palette.setColor(group, QPalette::Text, QColor(0, 0, 255));
            palette.setColor(group, QPalette::Base, Qt::white);
        }
        m_view->setPalette(palette);
        m_view->ShowText(TextOf({Lines(0, 40)}));
        m_view->SetMode(Mode::kText);
        m_view->findChild<QLabel*>()->hide();
        m_view->clearFocus();
        // A paint leaves the rows past its time budget for the next one, which a loaded machine
        // can reach after the first row: the screen is grabbed until the rows are all there.
        uitest::InkCount ink;
        uitest::ProcessEventsUntil([&] {
            ink = uitest::CountInk(m_view->viewport()->grab().toImage());
            return ink.blue > 500 || ink.other != 0;
        });
        QVERIFY2(ink.blue > 500, qPrintable(QString::number(ink.blue)));
        QVERIFY2(ink.other == 0, qPrintable(QString::number(ink.other)));
    }

    // Assistive technology reads the text mode's text: by offsets (bytes of the reply), by
    // lines, with the selection.
    void theAccessibleTextFollowsTheMode() {
        const auto text = TextOf({Lines(0, 30)});
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(m_view);
        QVERIFY(accessible != nullptr);
        QAccessibleTextInterface* textInterface = accessible->textInterface();
        QVERIFY(textInterface != nullptr);
        const std::string all = Lines(0, 30);
        QCOMPARE(textInterface->characterCount(), static_cast<int>(all.size()));
        QCOMPARE(accessible->text(QAccessible::Value), m_view->Text());
        int start = 0;
        int end = 0;
        const int line5 = static_cast<int>(all.find("line 5"));
        const int line6 = static_cast<int>(all.find("line 6"));
        QCOMPARE(textInterface->textAtOffset(line5 + 3, QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("line 5: 中文 text\n"));
        QCOMPARE(start, line5);
        QCOMPARE(end, line6);
        textInterface->setSelection(0, line5, line5 + 11);
        QCOMPARE(m_view->SelectedText(), QStringLiteral("line 5: 中"));
        m_view->SetMode(Mode::kHex);
        QCOMPARE(accessible->text(QAccessible::Value).left(12), QStringLiteral("6C 69 6E 65 "));
    }

    // A line of 4 MiB without LF is shown in rows: the keys move through it and the ends are
    // reached at once.
    void aLongLineWithoutLfStaysUsable() {
        std::string line;
        while (line.size() < (std::size_t{4} << 20)) {
            line += "0123456789abcdef\xE4\xB8\xAD";
        }
        const auto text = TextOf({line});
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        QCOMPARE(m_view->End(), line.size());
        QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(m_view->CaretPosition(), 0u);
        // Wrapped at the view's width, Down goes to the next line of the first row.
        QVERIFY(m_view->Wrapping());
        QTest::keyClick(m_view, Qt::Key_Down);
        const std::uint64_t nextLine = m_view->CaretPosition();
        QVERIFY(nextLine > 0 && nextLine < korvanel::kWrapBytes);
        QCOMPARE(m_view->LineAt(nextLine).begin, 0u);
        // A row a line: Down goes to the next row.
        m_view->SetWrapping(false);
        QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(m_view, Qt::Key_Down);
        const std::uint64_t second = m_view->CaretPosition();
        QVERIFY(second >= korvanel::kWrapBytes - 4 && second <= 2 * korvanel::kWrapBytes + 4);
        QTest::keyClick(m_view, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(m_view->CaretPosition(), line.size());
        QVERIFY(m_view->viewport()->rect().intersects(m_view->CaretRect(line.size())));
        const QImage image = m_view->viewport()->grab().toImage();
        QVERIFY(!image.isNull());
        m_view->SetSelection(line.size() - 19, line.size());
        QCOMPARE(m_view->SelectedText(), QStringLiteral("0123456789abcdef中"));
    }

    // A reply of long rows shown as it arrives, wrapped: the frames count the rows not laid
    // out yet by an estimate, and once painted the view shows the reply's last line.
    void aWrappedReplyEndsOnScreen() {
        // Words a little longer than half a line: a line holds one, and the rest of it stays
        // empty, which no count of the characters foresees.
        const int columns = m_view->viewport()->width() / m_view->CharWidth();
        const std::string word(static_cast<std::size_t>(columns / 2 + 1), 'w');
        std::string words;
        for (int i = 0; i < 400; ++i) {
            words += (i % 3 == 0 ? "\xE4\xB8\xAD\xE6\x96\x87 " : word + " ");
            if (i % 9 == 8) {
                words += "\r\n";
            }
        }
        auto text = TextOf({words.substr(0, 2000)});
        m_view->SetMode(Mode::kText);
        QVERIFY(m_view->Wrapping());
        m_view->ShowText(text);
        const std::string rest = words.substr(2000);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
        m_view->ShowText(text);
        QCOMPARE(m_view->End(), words.size());
        const QRect area = m_view->viewport()->rect();
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return area.contains(m_view->CaretRect(m_view->End())); }));
        QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
    }

    // Past the budget the oldest bytes leave in the text mode too: the view shows what is held,
    // and a selection keeps what is still there.
    void theOldestBytesLeaveInTheTextMode() {
        std::string rows;
        for (int i = 0; i < 400; ++i) {
            rows += "row " + std::to_string(i) + "\r\n";
        }
        const auto text = TextOf({rows.substr(0, 2000)}, 64);
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        m_view->SetSelection(m_view->End() - 100, m_view->End());
        const std::string more = rows.substr(2000);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(more.data()), 200);
        m_view->ShowText(text);
        const auto held = text->HeldBytesNow();
        QVERIFY(held.begin > 0);
        QCOMPARE(m_view->Begin(), held.begin);
        QCOMPARE(m_view->End(), held.end);
        QCOMPARE(m_view->Text(), QString::fromLatin1(rows.substr(held.begin, held.end - held.begin))
                                     .remove(QLatin1Char('\r')));
        QVERIFY(m_view->HasSelection());
    }

    void findTextForwardBackAndRound() {
        const auto text = TextOf({Lines(0, 200)});
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        const std::string all = Lines(0, 200);
        QTest::keyClick(m_view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(m_view, Qt::Key_F, Qt::ControlModifier);
        ResponseFindBar* bar = m_view->FindBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        QVERIFY(bar->Field()->hasFocus());
        // The bar lies within the view, over its bottom edge.
        QVERIFY(m_view->rect().contains(bar->geometry()));
        bar->Field()->setText(QStringLiteral("中文 text"));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QVERIFY(SearchEnded(*m_view));
        const auto first = static_cast<std::uint64_t>(all.find("\xE4\xB8\xAD"));
        QCOMPARE(m_view->SelectedBytes().first, first);
        QCOMPARE(m_view->SelectedText(), QStringLiteral("中文 text"));
        QTest::keyClick(bar->Field(), Qt::Key_F3);
        QVERIFY(SearchEnded(*m_view));
        const auto second = static_cast<std::uint64_t>(all.find("\xE4\xB8\xAD", first + 1));
        QCOMPARE(m_view->SelectedBytes().first, second);
        QTest::keyClick(bar->Field(), Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(SearchEnded(*m_view));
        QCOMPARE(m_view->SelectedBytes().first, first);
        // Before the first one: round to the last, which is scrolled to.
        QTest::keyClick(bar->Field(), Qt::Key_F3, Qt::ShiftModifier);
        QVERIFY(SearchEnded(*m_view));
        const auto last = static_cast<std::uint64_t>(all.rfind("\xE4\xB8\xAD"));
        QCOMPARE(m_view->SelectedBytes().first, last);
        QVERIFY(m_view->viewport()->rect().intersects(m_view->CaretRect(m_view->CaretPosition())));
        QVERIFY(bar->Message().isEmpty());
        // Nothing found says so in the bar, and the selection stays.
        bar->Field()->setText(QStringLiteral("absent"));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QVERIFY(SearchEnded(*m_view));
        QCOMPARE(bar->Message(), QStringLiteral("未找到"));
        QCOMPARE(m_view->SelectedBytes().first, last);
        // Esc closes the bar, and the focus comes back to the view.
        QTest::keyClick(bar->Field(), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(m_window->isVisible());
        QVERIFY(m_view->hasFocus());
    }

    void findHexBytesInTheDump_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("found");  // where the bytes begin; -1 for nothing
        const std::string all = Lines(0, 50);
        QTest::newRow("CR LF then l")
            << QStringLiteral("0d 0a 6c") << QString() << static_cast<int>(all.find("\r\nl"));
        QTest::newRow("without spaces, in capitals")
            << QStringLiteral("E4B8AD") << QString() << static_cast<int>(all.find("\xE4\xB8\xAD"));
        QTest::newRow("absent") << QStringLiteral("00 00") << QStringLiteral("未找到") << -1;
        QTest::newRow("not hex") << QStringLiteral("line")
                                 << QStringLiteral("请输入十六进制字节,如 0d 0a 0d 0a") << -1;
        QTest::newRow("half a pair")
            << QStringLiteral("0d 0") << QStringLiteral("请输入十六进制字节,如 0d 0a 0d 0a") << -1;
    }
    void findHexBytesInTheDump() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(int, found);
        const auto text = TextOf({Lines(0, 50)});
        m_view->ShowText(text);
        m_view->SetSelection(0, 0);
        m_view->OpenFindBar();
        ResponseFindBar* bar = m_view->FindBar();
        bar->Field()->setText(typed);
        QTest::keyClick(bar->Field(), Qt::Key_Enter);
        QVERIFY(SearchEnded(*m_view));
        QCOMPARE(bar->Message(), message);
        if (found < 0) {
            QVERIFY(!m_view->HasSelection());
            return;
        }
        const auto length =
            static_cast<std::uint64_t>(korvanel::ParseHexPairs(typed.toStdString())->size());
        QCOMPARE(m_view->SelectedBytes(),
                 std::make_pair(static_cast<std::uint64_t>(found), found + length));
        QVERIFY(m_view->SelectedText().startsWith(typed.left(2).toUpper()));
    }

    // In the text mode what is typed is found only as whole characters of the set shown, and a
    // control picture finds the byte it shows.
    void findWholeCharactersOnly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("charset");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("found");  // where the match begins; -1 for 未找到
        const int gb = int(Charset::kGb18030);
        QTest::newRow("GB18030: 泄 inside 中国, then alone")
            << QByteArray("\xD6\xD0\xB9\xFA\r\n\xD0\xB9\r\n") << gb << QStringLiteral("泄") << 6;
        QTest::newRow("GB18030: 泄 only inside 中国")
            << QByteArray("\xD6\xD0\xB9\xFA\r\n") << gb << QStringLiteral("泄") << -1;
        QTest::newRow("GB18030: a backslash as a trail byte, then alone")
            << QByteArray("\x81\x5C a\\b") << gb << QStringLiteral("\\") << 4;
        QTest::newRow("UTF-8: after a character cut short")
            << QByteArray("\xE4\xB8 \xE4\xB8\xAD") << int(Charset::kUtf8) << QStringLiteral("中")
            << 3;
        QTest::newRow("control pictures") << QByteArray("a\tb\0c\x7F", 6) << int(Charset::kAuto)
                                          << QStringLiteral("\u2409b\u2400c\u2421") << 1;
    }
    void findWholeCharactersOnly() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, charset);
        QFETCH(QString, typed);
        QFETCH(int, found);
        m_view->ShowText(TextOf({bytes.toStdString()}));
        m_view->SetMode(Mode::kText);
        m_view->SetCharset(static_cast<Charset>(charset));
        m_view->SetSelection(0, 0);
        m_view->OpenFindBar();
        ResponseFindBar* bar = m_view->FindBar();
        bar->Field()->setText(typed);
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QVERIFY(SearchEnded(*m_view));
        if (found < 0) {
            QCOMPARE(bar->Message(), QStringLiteral("未找到"));
            QVERIFY(!m_view->HasSelection());
            return;
        }
        QCOMPARE(bar->Message(), QString());
        QCOMPARE(m_view->SelectedBytes().first, static_cast<std::uint64_t>(found));
        QCOMPARE(m_view->SelectedText(), typed);
    }

    // A pasted text of a mebibyte is taken whole: found where all of it stands, not where only
    // its beginning does.
    void aPastedMebibyteIsFoundWhole() {
        std::string needle;
        for (std::uint32_t i = 0; needle.size() < (std::size_t{1} << 20); ++i) {
            needle += "word" + std::to_string(i * 2654435761u) + ' ';
        }
        const std::string bytes = needle.substr(0, 40000) + "\r\n" + needle + "\r\n";
        m_view->ShowText(TextOf({bytes}));
        m_view->SetMode(Mode::kText);
        m_view->SetSelection(0, 0);
        m_view->OpenFindBar();
        ResponseFindBar* bar = m_view->FindBar();
        QApplication::clipboard()->setText(QString::fromStdString(needle));
        QTest::keyClick(bar->Field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(bar->Field()->text().size(), static_cast<qsizetype>(needle.size()));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QVERIFY(SearchEnded(*m_view));
        QCOMPARE(bar->Message(), QString());
        QCOMPARE(m_view->SelectedBytes(),
                 std::make_pair(std::uint64_t{40002}, std::uint64_t{40002} + needle.size()));
    }

    // The automatic choice turns from UTF-8 to GB18030 while a search runs: what is typed is
    // looked for again as GB18030, and the match shows what was typed.
    void aSearchFollowsTheAutomaticSwitch() {
        auto text = TextOf({"abc \xE4\xB8\xAD "});
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        QCOMPARE(m_view->ShownCharset(), Charset::kUtf8);
        m_view->SetSelection(0, 0);
        m_view->OpenFindBar();
        ResponseFindBar* bar = m_view->FindBar();
        bar->Field()->setText(QStringLiteral("中"));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        const std::string gb = "\xD6\xD0";
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(gb.data()), gb.size());
        m_view->ShowText(text);
        QCOMPARE(m_view->ShownCharset(), Charset::kGb18030);
        QVERIFY(SearchEnded(*m_view));
        QCOMPARE(m_view->SelectedBytes().first, std::uint64_t{8});
        QCOMPARE(m_view->SelectedText(), QStringLiteral("中"));
    }

    // A search runs while a worker appends: it finds what was held when it began, the window
    // goes on, and the bar keeps the view where the match is.
    void findWhileAReplyArrives() {
        auto text = std::make_shared<korvanel::ResponseText>();
        const std::string filler(64 << 10, 'f');
        const std::string needle = "NEEDLE";
        for (int i = 0; i < 64; ++i) {
            text->AppendChunk(reinterpret_cast<const std::uint8_t*>(filler.data()), 1024);
        }
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(needle.data()), needle.size());
        m_view->ShowText(text);
        m_view->SetMode(Mode::kText);
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            while (!stop.load()) {
                text->AppendChunk(reinterpret_cast<const std::uint8_t*>(filler.data()), 1024);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        m_view->SetSelection(0, 0);
        m_view->OpenFindBar();
        m_view->FindBar()->Field()->setText(QStringLiteral("NEEDLE"));
        QTest::keyClick(m_view->FindBar()->Field(), Qt::Key_Return);
        const bool ended = uitest::ProcessEventsUntil([&] {
            m_view->ShowText(text);
            return !m_view->FindBar()->Searching();
        });
        stop.store(true);
        worker.join();
        QVERIFY(ended);
        QCOMPARE(m_view->SelectedText(), QStringLiteral("NEEDLE"));
        m_view->ShowText(text);
        QVERIFY(m_view->viewport()->rect().intersects(m_view->CaretRect(m_view->CaretPosition())));
    }

private:
    std::unique_ptr<QWidget> m_window;
    ResponseView* m_view = nullptr;
};

// The text mode and the find bar in the real dialog: Ctrl+T and Ctrl+F from any control,
// Enter in the find bar finds and never runs Submit, Esc there closes the bar and not the
// window, Ctrl+A there selects the bar's text and elsewhere keeps selecting the request; and a
// reply heard in server mode.
class ResponseTextModeInDialogTest : public QObject {
    Q_OBJECT

private slots:
    void theDialogsKeysHoldAroundTheFindBar() {
        const auto dlg = uitest::ShowNewDialog();
        ResponseView* view = dlg->m_responseView;
        view->ShowText(TextOf({Lines(0, 20)}));
        auto* request = uitest::Control<QPlainTextEdit>(*dlg, IDC_REQUEST);
        request->setFocus();
        QVERIFY(uitest::ProcessEventsUntil([&] { return request->hasFocus(); }));
        const QRect where = view->geometry();
        QTest::keyClick(request, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(view->Mode(), Mode::kText);
        QCOMPARE(view->geometry(), where);
        QTest::keyClick(request, Qt::Key_F, Qt::ControlModifier);
        ResponseFindBar* bar = view->FindBar();
        QVERIFY(bar != nullptr && bar->isVisible());
        QVERIFY(uitest::ProcessEventsUntil([&] { return bar->Field()->hasFocus(); }));
        QCOMPARE(view->geometry(), where);
        uitest::Control<QLineEdit>(*dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        bar->Field()->setText(QStringLiteral("line 3"));
        QTest::keyClick(bar->Field(), Qt::Key_Return);
        QVERIFY(!dlg->IsRequestRunning());
        QVERIFY(SearchEnded(*view));
        QCOMPARE(view->SelectedText(), QStringLiteral("line 3"));
        // Ctrl+A in the bar selects what was typed there, as in any field of its own.
        request->moveCursor(QTextCursor::Start);
        QTest::keyClick(bar->Field(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(bar->Field()->selectedText(), QStringLiteral("line 3"));
        QVERIFY(!request->textCursor().hasSelection());
        QTest::keyClick(bar->Field(), Qt::Key_Escape);
        QVERIFY(bar->isHidden());
        QVERIFY(dlg->isVisible());
        // Elsewhere the window's keys are as before.
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(request->textCursor().selectedText().size(),
                 request->document()->characterCount() - 1);
        QVERIFY(view->SelectedText() == QStringLiteral("line 3"));
        // Ctrl+T back to the dump from the view.
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(view->Mode(), Mode::kHex);
    }

    // A long row (a 612-byte JSON line) in the text mode: wrapped at the view's width as it
    // starts, each character reached without scrolling sideways; with 自动换行 off, a horizontal
    // scroll bar reaches the end of the row; the choice is kept for the next start.
    void aLongRowIsWrappedOrScrolledToItsEnd() {
        uitest::ForgetSettings();
        std::string json = "{\"items\":[";
        for (int i = 0; json.size() < 600; ++i) {
            json += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\"},";
        }
        json.resize(610);
        json += "]}";
        QCOMPARE(json.size(), std::size_t{612});
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
        const std::uint64_t begin = head.size();
        const std::uint64_t end = begin + json.size();
        auto dlg = uitest::ShowNewDialog();
        ResponseView* view = dlg->m_responseView;
        view->ShowText(TextOf({head + json + "\r\n"}));
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
        QCOMPARE(view->Mode(), Mode::kText);
        QVERIFY(view->Wrapping());
        std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
        QAction* wrap = ActionNamed(*menu, QStringLiteral("自动换行"));
        QVERIFY(wrap != nullptr && wrap->isCheckable() && wrap->isChecked());
        const QRect area = view->viewport()->rect();
        for (std::uint64_t at = begin; at <= end; ++at) {
            view->EnsureVisible(at);
            const QRect caret = view->CaretRect(at);
            QVERIFY2(area.contains(caret) && view->horizontalScrollBar()->value() == 0,
                     qPrintable(
                         QStringLiteral("byte %1 at %2,%3").arg(at).arg(caret.x()).arg(caret.y())));
            QCOMPARE(view->PositionAt(caret.center()), at);
        }
        QVERIFY(!view->horizontalScrollBar()->isVisible());

        wrap->trigger();
        QVERIFY(!view->Wrapping());
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        const ResponseView::Word row = view->LineAt(begin);
        QVERIFY(row.end - row.begin >= korvanel::kWrapBytes);
        view->EnsureVisible(begin);
        QScrollBar* sideways = view->horizontalScrollBar();
        QVERIFY(uitest::ProcessEventsUntil([&] { return sideways->isVisible(); }));
        QCOMPARE(sideways->value(), 0);
        QVERIFY(view->CaretRect(row.end - 1).x() > area.right());
        sideways->setValue(sideways->maximum());
        const QRect last = view->CaretRect(row.end - 1);
        QVERIFY2(last.x() >= 0 && last.x() + view->CharWidth() <= view->viewport()->width(),
                 qPrintable(QString::number(last.x())));

        QVERIFY(dlg->close());
        dlg.reset();
        dlg = uitest::ShowDialogKeepingSettings();
        QVERIFY(!dlg->m_responseView->Wrapping());
        menu.reset(dlg->m_responseView->CreateContextMenu(nullptr));
        QVERIFY(!ActionNamed(*menu, QStringLiteral("自动换行"))->isChecked());
    }

    void serverModeShowsTheReplyAsText() {
        const auto dlg = uitest::ShowNewDialog();
        uitest::Control<QLineEdit>(*dlg, IDC_LISTEN_PORT)->setText(QStringLiteral("0"));
        uitest::Control<QLineEdit>(*dlg, IDC_WAIT_SECONDS)->setText(QStringLiteral("30"));
        QTest::mouseClick(dlg->m_listenButton, Qt::LeftButton);
        QVERIFY(dlg->IsListening());
        uitest::LoopbackClient client(uitest::ListeningPort(*dlg));
        QVERIFY(client.IsConnected());
        QVERIFY(uitest::ProcessEventsUntil(
            [&] { return dlg->StatusText() == QStringLiteral("新连接到达!"); }));
        ResponseView* view = dlg->m_responseView;
        std::unique_ptr<QMenu> menu(view->CreateContextMenu(nullptr));
        ActionNamed(*menu, QStringLiteral("以文本显示"))->trigger();
        QVERIFY(client.Send("\xE4\xBD\xA0\xE5\xA5\xBD\r\n"));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return view->Text() == QStringLiteral("你好\n"); }));
        QCOMPARE(view->ModeLabelText(), QStringLiteral("文本 · 自动 (UTF-8)"));
        QVERIFY(client.Send("\xD6\xD0"));
        QVERIFY(
            uitest::ProcessEventsUntil([&] { return view->ShownCharset() == Charset::kGb18030; }));
        QCOMPARE(view->Text(), QStringLiteral("浣犲ソ\n中"));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ResponseTextModeTest view;
    ResponseTextModeInDialogTest dialog;
    return QTest::qExec(&view, argc, argv) | QTest::qExec(&dialog, argc, argv);
}

#include "response_text_mode_test.moc"

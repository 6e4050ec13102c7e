// The Qt window operations: the response view shows exactly the given text whether it is
// extended or replaced, an edit in the view forces a full replace, the view shows its last
// line, calls from a worker finish on the window thread before they return, and nothing
// happens for a stopped run or on widgets that are gone.

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextCursor>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "HexDump.h"
#include "QtText.h"
#include "QtWindowOps.h"
#include "ResponseText.h"
#include "WorkerLink.h"
#include "ui/UiTestSupport.h"

namespace {

// Rows shaped like the hex dump's: 66 characters and CR LF.
std::u16string DumpRows(int first, int count) {
    std::u16string rows;
    for (int i = first; i < first + count; ++i) {
        std::u16string row = u"0000" + ToU16String(QString::number(i, 16).rightJustified(4, u'0')) +
                             u"  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ";
        row.resize(50, u' ');
        row += u"ABCDEFGHIJKLMNOP";
        row.resize(66, u' ');
        rows += row + u"\r\n";
    }
    return rows;
}

// True when every CR and LF of `text` belongs to a CR LF pair.
bool LineBreaksAreCrLf(const QString& text) {
    QString rest = text;
    rest.remove(QStringLiteral("\r\n"));
    return !rest.contains(u'\r') && !rest.contains(u'\n');
}

// Hands a view texts one after another the way workers do: a text that extends the last one
// grows the same response text; any other text is a new response text.
class TextFeed {
public:
    const korvanel::ResponseText& Next(std::u16string_view text) {
        if (!m_text || text.size() < m_last.size() || text.substr(0, m_last.size()) != m_last) {
            m_text = std::make_unique<korvanel::ResponseText>();
            m_last.clear();
        }
        std::string added;
        for (const char16_t unit : text.substr(m_last.size())) {
            added += static_cast<char>(unit);  // the texts here are ASCII, as dump rows are
        }
        m_text->Append(added);
        m_last = text;
        return *m_text;
    }

private:
    std::unique_ptr<korvanel::ResponseText> m_text;
    std::u16string m_last;
};

// A window with the three widgets that the operations act on.
struct Window {
    Window() {
        widget = std::make_unique<QWidget>();
        status = new QStatusBar(widget.get());
        view = new QPlainTextEdit(widget.get());
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->resize(400, 200);
        submit = new QPushButton(widget.get());
        ops = std::make_shared<QtWindowOps>(widget.get(), status, view, submit);
        widget->resize(420, 260);
        widget->show();
    }

    std::unique_ptr<QWidget> widget;
    QStatusBar* status;
    QPlainTextEdit* view;
    QPushButton* submit;
    std::shared_ptr<QtWindowOps> ops;
    TextFeed feed;
};

// Runs `work` on a thread of its own while the window thread goes on taking events; returns
// once the thread has finished.
bool OnWorkerThread(const std::function<void()>& work) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished = true;
    });
    const bool ok = uitest::WaitUntil([&] { return finished.load(); });
    worker.join();
    return ok;
}

}  // namespace

class WindowOpsTest : public QObject {
    Q_OBJECT

private slots:
    void showResponseTextHoldsExactlyTheText_data() {
        QTest::addColumn<QStringList>("texts");
        const QString a = ToQString(DumpRows(0, 3));
        const QString b = ToQString(DumpRows(3, 64));
        const QString c = ToQString(DumpRows(100, 2));
        QTest::newRow("growing rows") << QStringList{a, a + b, a + b + c};
        QTest::newRow("empty, then rows") << QStringList{QString(), a, a + b};
        QTest::newRow("another text") << QStringList{a, c, c + a};
        QTest::newRow("a shorter text") << QStringList{a + b, a};
        QTest::newRow("the same text twice") << QStringList{a, a, a + c};
        QTest::newRow("CR and LF in two parts")
            << QStringList{QStringLiteral("ab\r"), QStringLiteral("ab\r\ncd\r\n")};
        QTest::newRow("text without a final line break") << QStringList{
            QStringLiteral("ab"), QStringLiteral("abcd"), QStringLiteral("abcd\r\nef")};
        QTest::newRow("empty lines")
            << QStringList{QStringLiteral("\r\n\r\n"), QStringLiteral("\r\n\r\n\r\nx")};
    }
    void showResponseTextHoldsExactlyTheText() {
        QFETCH(QStringList, texts);
        Window incremental;
        Window replaced;
        for (const QString& text : texts) {
            incremental.ops->ShowResponseText(nullptr, incremental.feed.Next(ToU16String(text)));
            replaced.view->setPlainText(text);
            // A lone CR is no line break of the dialog's texts; the view cannot hold it as such.
            if (LineBreaksAreCrLf(text)) {
                QCOMPARE(uitest::TextWithCrLf(*incremental.view), text);
            }
            QCOMPARE(incremental.view->blockCount(), replaced.view->blockCount());
            QCOMPARE(incremental.view->toPlainText(), replaced.view->toPlainText());
        }
    }

    void anExtensionIsAppendedWithoutMovingTheCaret() {
        Window window;
        const std::u16string first = DumpRows(0, 10);
        window.ops->ShowResponseText(nullptr, window.feed.Next(first));
        QTextCursor caret(window.view->document());
        caret.setPosition(70);
        caret.setPosition(80, QTextCursor::KeepAnchor);
        window.view->setTextCursor(caret);

        window.ops->ShowResponseText(nullptr, window.feed.Next(first + DumpRows(10, 200)));
        QCOMPARE(uitest::TextWithCrLf(*window.view), ToQString(first + DumpRows(10, 200)));
        // A full replace would have put the caret back at the start.
        QCOMPARE(window.view->textCursor().anchor(), 70);
        QCOMPARE(window.view->textCursor().position(), 80);
        // As after a replace, nothing is left to undo.
        QVERIFY(!window.view->document()->isUndoAvailable());

        // A caret at the very end stays where it was too.
        caret.movePosition(QTextCursor::End);
        window.view->setTextCursor(caret);
        const int end = caret.position();
        window.ops->ShowResponseText(nullptr, window.feed.Next(first + DumpRows(10, 300)));
        QCOMPARE(window.view->textCursor().position(), end);
        QCOMPARE(window.view->textCursor().anchor(), end);
    }

    void rowsDroppedFromTheTextLeaveTheViewsFront() {
        Window window;
        korvanel::ResponseText text(64);
        // Real dump rows, 66 characters each: 16 bytes of a counting pattern per row.
        std::string narrow;
        for (int r = 0; r < 200; ++r) {
            std::uint8_t bytes[16];
            for (int j = 0; j < 16; ++j) {
                bytes[j] = static_cast<std::uint8_t>(r * 16 + j);
            }
            narrow += korvanel::FormatHexDump(16, bytes);
        }
        const std::size_t row = korvanel::kHexDumpRowLength;
        text.Append(std::string_view(narrow).substr(0, 60 * row));
        window.ops->ShowResponseText(nullptr, text);
        QTextCursor caret(window.view->document());
        caret.setPosition(40 * 65 +
                          3);  // in row 40: the view holds a row as 64 characters and a break
        window.view->setTextCursor(caret);
        for (std::size_t r = 60; r < 200; r += 7) {
            const std::size_t count = std::min<std::size_t>(7, 200 - r);
            text.Append(std::string_view(narrow).substr(r * row, count * row));
            window.ops->ShowResponseText(nullptr, text);
            QCOMPARE(uitest::TextWithCrLf(*window.view),
                     QString::fromLatin1(text.Text().data(),
                                         static_cast<qsizetype>(text.Text().size())));
        }
        QVERIFY(text.Dropped() > 0);
        QVERIFY(!window.view->document()->isUndoAvailable());
    }

    // More rows than one frame takes, from a worker, chunk by chunk with a status after each:
    // the view ends with exactly the text and the status with the last one.
    void aLongReplyFromAWorkerEndsWholeInTheView() {
        Window window;
        korvanel::ResponseText text;
        korvanel::WorkerLink link;
        constexpr int kChunks = 160;  // 10,240 rows of 1024-byte chunks
        QVERIFY(OnWorkerThread([&] {
            std::uint8_t chunk[1024];
            for (int c = 0; c < kChunks; ++c) {
                for (std::size_t j = 0; j < sizeof chunk; ++j) {
                    chunk[j] = static_cast<std::uint8_t>(c * 31 + static_cast<int>(j));
                }
                text.AppendChunk(chunk, sizeof chunk);
                window.ops->ShowResponseText(&link, text);
                window.ops->SetStatusText(&link, ToU16String(QString::number(c)));
            }
            window.ops->EnableSubmit(&link, true);
        }));
        QCOMPARE(window.status->currentMessage(), QString::number(kChunks - 1));
        QCOMPARE(window.view->blockCount(), kChunks * 64 + 1);
        const std::string all = text.Text();
        QCOMPARE(uitest::TextWithCrLf(*window.view),
                 QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size())));
    }

    void theViewShowsItsLastLine() {
        Window window;
        window.ops->ShowResponseText(nullptr, window.feed.Next(DumpRows(0, 20)));
        window.ops->ShowResponseText(nullptr, window.feed.Next(DumpRows(0, 500)));
        const QScrollBar* bar = window.view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(window.view->cursorForPosition(QPoint(5, window.view->viewport()->height() - 5))
                    .blockNumber() >= 480);
    }

    void anEditInTheViewForcesAFullReplace_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("position");
        QTest::newRow("typed at the end") << QStringLiteral("xyz") << -1;
        QTest::newRow("typed at the start") << QStringLiteral("q") << 0;
        QTest::newRow("a line break in the middle") << QStringLiteral("\n") << 30;
    }
    void anEditInTheViewForcesAFullReplace() {
        QFETCH(QString, typed);
        QFETCH(int, position);
        Window window;
        const std::u16string first = DumpRows(0, 3);
        window.ops->ShowResponseText(nullptr, window.feed.Next(first));
        window.view->setFocus();
        QTextCursor cursor = window.view->textCursor();
        if (position < 0) {
            cursor.movePosition(QTextCursor::End);
        } else {
            cursor.setPosition(position);
        }
        window.view->setTextCursor(cursor);
        if (typed == u"\n") {
            QTest::keyClick(window.view, Qt::Key_Return);
        } else {
            QTest::keyClicks(window.view, typed);
        }
        QVERIFY(uitest::TextWithCrLf(*window.view) != ToQString(first));

        const std::u16string longer = first + DumpRows(3, 2);
        window.ops->ShowResponseText(nullptr, window.feed.Next(longer));
        QCOMPARE(uitest::TextWithCrLf(*window.view), ToQString(longer));
    }

    void statusAndSubmitOperations() {
        Window window;
        window.ops->SetStatusText(nullptr, u"连接中,请等待...");
        QCOMPARE(window.status->currentMessage(), QStringLiteral("连接中,请等待..."));
        window.ops->SetStatusText(nullptr, u"x");
        QCOMPARE(window.status->currentMessage(), QStringLiteral("x"));
        window.ops->EnableSubmit(nullptr, false);
        QVERIFY(!window.submit->isEnabled());
        window.ops->EnableSubmit(nullptr, true);
        QVERIFY(window.submit->isEnabled());
    }

    void aWorkersCallHasRunWhenItReturns() {
        Window window;
        korvanel::WorkerLink link;
        int ranOn = 0;  // written on the window thread, read by the worker after the call
        bool seenByWorker = false;
        const auto windowThread = std::this_thread::get_id();
        std::thread::id ranOnThread;
        QVERIFY(OnWorkerThread([&] {
            window.ops->SetStatusText(&link, u"新连接到达!");
            window.ops->EnableSubmit(&link, false);
            window.ops->ShowResponseText(&link, window.feed.Next(DumpRows(0, 4)));
            window.ops->RunOnWindowThread(&link, [&] {
                ++ranOn;
                ranOnThread = std::this_thread::get_id();
            });
            seenByWorker = ranOn == 1;
        }));
        QVERIFY(seenByWorker);
        QCOMPARE(ranOnThread, windowThread);
        QCOMPARE(window.status->currentMessage(), QStringLiteral("新连接到达!"));
        QVERIFY(!window.submit->isEnabled());
        QCOMPARE(uitest::TextWithCrLf(*window.view), ToQString(DumpRows(0, 4)));
    }

    void nothingHappensForAStoppedRun_data() {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("on the window thread") << false;
        QTest::newRow("from a worker") << true;
    }
    void nothingHappensForAStoppedRun() {
        QFETCH(bool, fromWorker);
        Window window;
        window.ops->SetStatusText(nullptr, u"before");
        window.ops->ShowResponseText(nullptr, window.feed.Next(u"before\r\n"));
        korvanel::WorkerLink stopped;
        stopped.Stop();
        bool ran = false;
        const auto calls = [&] {
            window.ops->SetStatusText(&stopped, u"after");
            window.ops->ShowResponseText(&stopped, window.feed.Next(u"after\r\n"));
            window.ops->EnableSubmit(&stopped, false);
            window.ops->RunOnWindowThread(&stopped, [&] { ran = true; });
        };
        if (fromWorker) {
            QVERIFY(OnWorkerThread(calls));
        } else {
            calls();
        }
        QCOMPARE(window.status->currentMessage(), QStringLiteral("before"));
        QCOMPARE(uitest::TextWithCrLf(*window.view), QStringLiteral("before\r\n"));
        QVERIFY(window.submit->isEnabled());
        QVERIFY(!ran);
    }

    void nothingHappensOnceTheWidgetsAreGone_data() {
        QTest::addColumn<bool>("fromWorker");
        QTest::newRow("on the window thread") << false;
        QTest::newRow("from a worker") << true;
    }
    void nothingHappensOnceTheWidgetsAreGone() {
        QFETCH(bool, fromWorker);
        auto window = std::make_unique<Window>();
        const std::shared_ptr<QtWindowOps> ops = window->ops;
        window.reset();
        korvanel::WorkerLink live;
        TextFeed feed;
        bool ran = false;
        const auto calls = [&] {
            for (const korvanel::WorkerLink* run :
                 {static_cast<korvanel::WorkerLink*>(nullptr), &live}) {
                ops->SetStatusText(run, u"after");
                ops->ShowResponseText(run, feed.Next(u"after\r\n"));
                ops->EnableSubmit(run, false);
                ops->RunOnWindowThread(run, [&] { ran = true; });
            }
        };
        if (fromWorker) {
            QVERIFY(OnWorkerThread(calls));
        } else {
            calls();
        }
        QVERIFY(!ran);
    }
};

QTEST_MAIN(WindowOpsTest)
#include "window_ops_test.moc"

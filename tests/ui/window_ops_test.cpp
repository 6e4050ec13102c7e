// SPDX-License-Identifier: MIT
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
#include <vector>

#include "HexDump.h"
#include "QtText.h"
#include "QtWindowOps.h"
#include "ResponseText.h"
#include "WorkerLink.h"
#include "ui/UiTestSupport.h"

namespace {

// The bytes of `count` dump rows from row `first` on: 16 bytes each, the row's number first.
std::string RowBytes(int first, int count) {
    std::string bytes;
    for (int i = first; i < first + count; ++i) {
        std::string row = QString::number(i, 16).rightJustified(4, u'0').toStdString();
        row.resize(korvanel::kHexDumpBytesPerRow, 'A');
        bytes += row;
    }
    return bytes;
}

// The text of a response text, as the view shows it.
QString Shown(const korvanel::ResponseText& text) {
    const std::string all = text.Text();
    return QString::fromLatin1(all.data(), static_cast<qsizetype>(all.size()));
}

// True when every CR and LF of `text` belongs to a CR LF pair.
bool LineBreaksAreCrLf(const QString& text) {
    QString rest = text;
    rest.remove(QStringLiteral("\r\n"));
    return !rest.contains(u'\r') && !rest.contains(u'\n');
}

// Hands a view the response texts of received bytes the way workers do: bytes that extend the
// last ones grow the same response text by a chunk of what was added; any other bytes make a
// new response text.
class TextFeed {
public:
    const korvanel::ResponseText& Next(std::string_view bytes) {
        if (!m_text || bytes.size() < m_last.size() || bytes.substr(0, m_last.size()) != m_last) {
            m_text = std::make_unique<korvanel::ResponseText>();
            m_last.clear();
        }
        const std::string_view added = bytes.substr(m_last.size());
        m_text->AppendChunk(reinterpret_cast<const std::uint8_t*>(added.data()), added.size());
        m_last = bytes;
        return *m_text;
    }

private:
    std::unique_ptr<korvanel::ResponseText> m_text;
    std::string m_last;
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
        QTest::addColumn<QList<QByteArray>>("received");
        const QByteArray a = QByteArray::fromStdString(RowBytes(0, 3));
        const QByteArray b = QByteArray::fromStdString(RowBytes(3, 64));
        const QByteArray c = QByteArray::fromStdString(RowBytes(100, 2));
        const QByteArray odd("\r\n\0partial row", 15);
        QTest::newRow("growing rows") << QList<QByteArray>{a, a + b, a + b + c};
        QTest::newRow("empty, then rows") << QList<QByteArray>{QByteArray(), a, a + b};
        QTest::newRow("another text") << QList<QByteArray>{a, c, c + a};
        QTest::newRow("a shorter text") << QList<QByteArray>{a + b, a};
        QTest::newRow("the same text twice") << QList<QByteArray>{a, a, a + c};
        QTest::newRow("chunks with partial rows") << QList<QByteArray>{odd, odd + a, odd + a + odd};
    }
    void showResponseTextHoldsExactlyTheText() {
        QFETCH(QList<QByteArray>, received);
        Window incremental;
        Window replaced;
        for (const QByteArray& bytes : received) {
            const korvanel::ResponseText& text =
                incremental.feed.Next(std::string_view(bytes.data(), bytes.size()));
            incremental.ops->ShowResponseText(nullptr, text);
            replaced.view->setPlainText(Shown(text));
            QVERIFY(LineBreaksAreCrLf(Shown(text)));
            QCOMPARE(uitest::TextWithCrLf(*incremental.view), Shown(text));
            QCOMPARE(incremental.view->blockCount(), replaced.view->blockCount());
            QCOMPARE(incremental.view->toPlainText(), replaced.view->toPlainText());
        }
    }

    void anExtensionIsAppendedWithoutMovingTheCaret() {
        Window window;
        const std::string first = RowBytes(0, 10);
        window.ops->ShowResponseText(nullptr, window.feed.Next(first));
        QTextCursor caret(window.view->document());
        caret.setPosition(70);
        caret.setPosition(80, QTextCursor::KeepAnchor);
        window.view->setTextCursor(caret);

        const korvanel::ResponseText& text = window.feed.Next(first + RowBytes(10, 200));
        window.ops->ShowResponseText(nullptr, text);
        QCOMPARE(uitest::TextWithCrLf(*window.view), Shown(text));
        // A full replace would have put the caret back at the start.
        QCOMPARE(window.view->textCursor().anchor(), 70);
        QCOMPARE(window.view->textCursor().position(), 80);
        // As after a replace, nothing is left to undo.
        QVERIFY(!window.view->document()->isUndoAvailable());

        // A caret at the very end stays where it was too.
        caret.movePosition(QTextCursor::End);
        window.view->setTextCursor(caret);
        const int end = caret.position();
        window.ops->ShowResponseText(nullptr, window.feed.Next(first + RowBytes(10, 300)));
        QCOMPARE(window.view->textCursor().position(), end);
        QCOMPARE(window.view->textCursor().anchor(), end);
    }

    void rowsDroppedFromTheTextLeaveTheViewsFront() {
        Window window;
        korvanel::ResponseText text(64);
        // 200 rows of 16 bytes of a counting pattern, added in chunks of whole rows.
        std::vector<std::uint8_t> rowBytes(200 * korvanel::kHexDumpBytesPerRow);
        for (std::size_t i = 0; i < rowBytes.size(); ++i) {
            rowBytes[i] = static_cast<std::uint8_t>(i);
        }
        text.AppendChunk(rowBytes.data(), 60 * korvanel::kHexDumpBytesPerRow);
        window.ops->ShowResponseText(nullptr, text);
        QTextCursor caret(window.view->document());
        caret.setPosition(40 * 65 +
                          3);  // in row 40: the view holds a row as 64 characters and a break
        window.view->setTextCursor(caret);
        for (std::size_t r = 60; r < 200; r += 7) {
            const std::size_t count = std::min<std::size_t>(7, 200 - r);
            text.AppendChunk(rowBytes.data() + r * korvanel::kHexDumpBytesPerRow,
                             count * korvanel::kHexDumpBytesPerRow);
            window.ops->ShowResponseText(nullptr, text);
            QCOMPARE(uitest::TextWithCrLf(*window.view), Shown(text));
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
        window.ops->ShowResponseText(nullptr, window.feed.Next(RowBytes(0, 20)));
        window.ops->ShowResponseText(nullptr, window.feed.Next(RowBytes(0, 500)));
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
        const std::string first = RowBytes(0, 3);
        const korvanel::ResponseText& shown = window.feed.Next(first);
        const QString firstShown = Shown(shown);
        window.ops->ShowResponseText(nullptr, shown);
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
        QVERIFY(uitest::TextWithCrLf(*window.view) != firstShown);

        const korvanel::ResponseText& longer = window.feed.Next(first + RowBytes(3, 2));
        window.ops->ShowResponseText(nullptr, longer);
        QCOMPARE(uitest::TextWithCrLf(*window.view), Shown(longer));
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
            window.ops->ShowResponseText(&link, window.feed.Next(RowBytes(0, 4)));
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
        QCOMPARE(uitest::TextWithCrLf(*window.view), Shown(window.feed.Next(RowBytes(0, 4))));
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
        const korvanel::ResponseText& shown = window.feed.Next("before");
        const QString before = Shown(shown);
        window.ops->ShowResponseText(nullptr, shown);
        korvanel::WorkerLink stopped;
        stopped.Stop();
        bool ran = false;
        const auto calls = [&] {
            window.ops->SetStatusText(&stopped, u"after");
            window.ops->ShowResponseText(&stopped, window.feed.Next("after"));
            window.ops->EnableSubmit(&stopped, false);
            window.ops->RunOnWindowThread(&stopped, [&] { ran = true; });
        };
        if (fromWorker) {
            QVERIFY(OnWorkerThread(calls));
        } else {
            calls();
        }
        QCOMPARE(window.status->currentMessage(), QStringLiteral("before"));
        QCOMPARE(uitest::TextWithCrLf(*window.view), before);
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
                ops->ShowResponseText(run, feed.Next("after"));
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

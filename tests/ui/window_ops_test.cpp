// SPDX-License-Identifier: MIT
// The Qt window operations: the response view shows exactly the given text whether it grows,
// loses rows or is replaced, keeps the selection on its characters, replaces what was typed
// into it and shows its last line; a worker's view and status wait for the frame without
// holding the worker up and come before its next call, every status text of a frame told in
// order after the rows that came before it, its counts merged; past a limit of waiting status
// texts the worker waits for the window; its other calls finish on the window thread before
// they return; nothing happens for a stopped run or on widgets that are gone.

#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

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
#include "ResponseView.h"
#include "StatusField.h"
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
QString Shown(const std::shared_ptr<korvanel::ResponseText>& text) {
    const std::string all = text->Text();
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
    std::shared_ptr<korvanel::ResponseText> Next(std::string_view bytes) {
        if (!m_text || bytes.size() < m_last.size() || bytes.substr(0, m_last.size()) != m_last) {
            m_text = std::make_shared<korvanel::ResponseText>();
            m_last.clear();
        }
        const std::string_view added = bytes.substr(m_last.size());
        m_text->AppendChunk(reinterpret_cast<const std::uint8_t*>(added.data()), added.size());
        m_last = bytes;
        return m_text;
    }

private:
    std::shared_ptr<korvanel::ResponseText> m_text;
    std::string m_last;
};

// A window with the four widgets that the operations act on.
struct Window {
    Window() {
        widget = std::make_unique<QWidget>();
        status = new QStatusBar(widget.get());
        view = new ResponseView(widget.get());
        view->resize(400, 200);
        submit = new QPushButton(widget.get());
        tls = new StatusField(QStringLiteral("TLS"), status);
        ops = std::make_shared<QtWindowOps>(widget.get(), status, view, submit, tls);
        widget->resize(420, 260);
        widget->show();
    }

    std::unique_ptr<QWidget> widget;
    QStatusBar* status;
    ResponseView* view;
    QPushButton* submit;
    StatusField* tls;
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
    const bool ok = uitest::ProcessEventsUntil([&] { return finished.load(); });
    worker.join();
    return ok;
}

}  // namespace

class WindowOpsTest : public QObject {
    Q_OBJECT

private slots:
    void showResponseTextShowsExactlyTheText_data() {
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
    void showResponseTextShowsExactlyTheText() {
        QFETCH(QList<QByteArray>, received);
        Window window;
        for (const QByteArray& bytes : received) {
            const auto text = window.feed.Next(std::string_view(bytes.data(), bytes.size()));
            window.ops->ShowResponseText(nullptr, text);
            QVERIFY(LineBreaksAreCrLf(Shown(text)));
            QCOMPARE(window.view->Text(), Shown(text));
            QCOMPARE(window.view->LineCount(), text->Size() / korvanel::kHexDumpRowLength + 1);
        }
    }

    void theSelectionStaysOnItsCharactersAsTheTextGrows() {
        Window window;
        const std::string first = RowBytes(0, 10);
        window.ops->ShowResponseText(nullptr, window.feed.Next(first));
        window.view->SetSelection(70, 80);
        const QString selected = window.view->SelectedText();
        QCOMPARE(selected, Shown(window.feed.Next(first)).mid(70, 10));

        const auto text = window.feed.Next(first + RowBytes(10, 200));
        window.ops->ShowResponseText(nullptr, text);
        QCOMPARE(window.view->Text(), Shown(text));
        QCOMPARE(window.view->AnchorPosition(), 70u);
        QCOMPARE(window.view->CaretPosition(), 80u);
        QCOMPARE(window.view->SelectedText(), selected);

        // A new text starts with the caret at its beginning.
        window.ops->ShowResponseText(nullptr, window.feed.Next("other"));
        QVERIFY(!window.view->HasSelection());
        QCOMPARE(window.view->CaretPosition(), window.view->Begin());
    }

    void rowsDroppedFromTheTextLeaveTheViewsFront() {
        Window window;
        const auto text = std::make_shared<korvanel::ResponseText>(64);
        // 200 rows of 16 bytes of a counting pattern, added in chunks of whole rows.
        std::vector<std::uint8_t> rowBytes(200 * korvanel::kHexDumpBytesPerRow);
        for (std::size_t i = 0; i < rowBytes.size(); ++i) {
            rowBytes[i] = static_cast<std::uint8_t>(i);
        }
        text->AppendChunk(rowBytes.data(), 60 * korvanel::kHexDumpBytesPerRow);
        window.ops->ShowResponseText(nullptr, text);
        const auto addRows = [&](std::size_t from, std::size_t to) {
            for (std::size_t r = from; r < to; r += 7) {
                const std::size_t count = std::min<std::size_t>(7, to - r);
                text->AppendChunk(rowBytes.data() + r * korvanel::kHexDumpBytesPerRow,
                                  count * korvanel::kHexDumpBytesPerRow);
                window.ops->ShowResponseText(nullptr, text);
                QCOMPARE(window.view->Text(), Shown(text));
                QCOMPARE(window.view->Begin(), text->Dropped());
                QVERIFY(window.view->AnchorPosition() >= window.view->Begin());
            }
        };
        addRows(60, 120);
        // From row 70 to row 118: the rows up to 70 go first, then the selection's front.
        window.view->SetSelection(70 * 66 + 3, 118 * 66);
        addRows(120, 140);
        QVERIFY(text->Dropped() > 70 * 66);
        // The selection lost what left, and still ends where it ended.
        QCOMPARE(window.view->AnchorPosition(), text->Dropped());
        QCOMPARE(window.view->CaretPosition(), std::uint64_t{118 * 66});
        QCOMPARE(window.view->SelectedText(), Shown(text).left(118 * 66 - text->Dropped()));
    }

    // Between two updates every row shown left the text: the view shows what is held now,
    // with the caret at its beginning.
    void everyRowShownLeftBeforeTheNextUpdate() {
        Window window;
        const auto text = std::make_shared<korvanel::ResponseText>(64);
        const std::string first = RowBytes(0, 10);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
        window.ops->ShowResponseText(nullptr, text);
        window.view->SetSelection(5 * 66, 9 * 66);
        const std::string more = RowBytes(10, 200);
        text->AppendChunk(reinterpret_cast<const std::uint8_t*>(more.data()), more.size());
        QVERIFY(text->Dropped() > 10 * 66);
        window.ops->ShowResponseText(nullptr, text);
        QCOMPARE(window.view->Text(), Shown(text));
        QVERIFY(!window.view->HasSelection());
        QCOMPARE(window.view->CaretPosition(), text->Dropped());
    }

    // More rows than one frame takes, from a worker, chunk by chunk with a count after each:
    // the view ends with exactly the text and the status with the last one.
    void aLongReplyFromAWorkerEndsWholeInTheView() {
        Window window;
        const auto text = std::make_shared<korvanel::ResponseText>();
        korvanel::WorkerLink link;
        constexpr int kChunks = 160;  // 10,240 rows of 1024-byte chunks
        QVERIFY(OnWorkerThread([&] {
            std::uint8_t chunk[1024];
            for (int c = 0; c < kChunks; ++c) {
                for (std::size_t j = 0; j < sizeof chunk; ++j) {
                    chunk[j] = static_cast<std::uint8_t>(c * 31 + static_cast<int>(j));
                }
                text->AppendChunk(chunk, sizeof chunk);
                window.ops->ShowResponseText(&link, text);
                window.ops->SetCountText(&link, ToU16String(QString::number(c)));
            }
            window.ops->EnableSubmit(&link, true);
        }));
        QCOMPARE(window.status->currentMessage(), QString::number(kChunks - 1));
        QCOMPARE(window.view->LineCount(), std::uint64_t{kChunks * 64 + 1});
        QCOMPARE(window.view->Text(), Shown(text));
    }

    // A worker's rows and counts do not wait for the window thread: they are taken in with the
    // next frame, in one go.
    void aWorkersRowsAndStatusWaitForTheFrameWithoutHoldingItUp() {
        Window window;
        const auto text = std::make_shared<korvanel::ResponseText>();
        korvanel::WorkerLink link;
        // The window thread takes no event while the worker runs: a call that waited for it
        // would never return.
        std::thread worker([&] {
            for (int c = 0; c < 100; ++c) {
                const std::string bytes = RowBytes(c * 4, 4);
                text->AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  bytes.size());
                window.ops->ShowResponseText(&link, text);
                window.ops->SetCountText(&link, ToU16String(QString::number(c)));
            }
        });
        worker.join();
        QCOMPARE(window.view->Text(), QString());
        QVERIFY(window.status->currentMessage() != QStringLiteral("99"));

        QVERIFY(
            uitest::ProcessEventsUntil([&] { return window.status->currentMessage() == u"99"; }));
        QCOMPARE(window.view->Text(), Shown(text));
    }

    // A worker's TLS state and facts do not wait for the window thread either: the frame shows
    // them in order, in the window's words, the TLS state in the warning colour when it is cut
    // short.
    void aWorkersTlsStateAndFactsWaitForTheFrameWithoutHoldingItUp() {
        Window window;
        korvanel::WorkerLink link;
        // The window thread takes no event while the worker runs: a call that waited for it
        // would never return.
        std::thread worker([&] {
            window.ops->Report(&link, korvanel::Phase::kTlsVerified);
            window.ops->ShowTlsState(&link, korvanel::TlsState{"TLSv1.3", true, false});
            window.ops->Report(&link, korvanel::BytesReceived{4});
            window.ops->ShowTlsState(&link, korvanel::TlsState{"TLSv1.3", true, true});
            window.ops->Report(&link, korvanel::RequestEnded{korvanel::RequestEnd::kDone, 4, {}});
        });
        worker.join();
        QVERIFY(window.tls->text().isEmpty());

        QVERIFY(uitest::ProcessEventsUntil([&] {
            return window.status->currentMessage() == QStringLiteral("接收数据完成!共接收字节数:4");
        }));
        QCOMPARE(window.tls->text(), QStringLiteral("TLSv1.3 已验证证书,未经TLS关闭即断开"));
        QVERIFY(window.tls->autoFillBackground());
    }

    // What a worker leaves for one frame, as steps: "rows:N" shows N rows of its response text,
    // "count:TEXT" and "status:TEXT" set those. What the status bar then tells, in order, each
    // message with the rows the view showed when it came: every status text, each after the rows
    // before it; a count only when no other text of the frame followed it.
    void aFramesStatusTextsAreAllToldInOrder_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("TLS phases, sends, counts, the end")
            << QStringList{"status:TLS握手中...",
                           "status:TLS握手成功(未验证证书)",
                           "status:请求信息发送完毕(1)...",
                           "status:请求信息发送完毕(2)...",
                           "rows:2",
                           "count:当前接收字节数:32",
                           "rows:5",
                           "count:当前接收字节数:80",
                           "status:接收数据完成!共接收字节数:80"}
            << QStringList{"TLS握手中... @0", "TLS握手成功(未验证证书) @0",
                           "请求信息发送完毕(1)... @0", "请求信息发送完毕(2)... @0",
                           "接收数据完成!共接收字节数:80 @5"};
        QTest::newRow("a new connection between two connections' rows")
            << QStringList{"rows:3", "count:本次接收字节数:48,当前共接收字节数:48",
                           "status:新连接到达!", "rows:4",
                           "count:本次接收字节数:16,当前共接收字节数:64"}
            << QStringList{"新连接到达! @3", "本次接收字节数:16,当前共接收字节数:64 @4"};
        QTest::newRow("counts alone: the latest")
            << QStringList{"rows:1", "count:当前接收字节数:16", "rows:2", "count:当前接收字节数:32"}
            << QStringList{"当前接收字节数:32 @2"};
        QTest::newRow("the same status twice")
            << QStringList{"status:新连接到达!", "status:新连接到达!"}
            << QStringList{"新连接到达! @0", "新连接到达! @0"};
        QTest::newRow("failures after the handshake status")
            << QStringList{"status:连接中,请等待...", "status:TLS握手中...",
                           "status:TLS握手失败:连接被对方关闭"}
            << QStringList{"连接中,请等待... @0", "TLS握手中... @0",
                           "TLS握手失败:连接被对方关闭 @0"};
    }
    void aFramesStatusTextsAreAllToldInOrder() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, told);
        Window window;
        // Qt tells assistive technology of the message at each change of it, where it emits
        // messageChanged: what a screen reader hears is what this records.
        QStringList heard;
        QObject::connect(
            window.status, &QStatusBar::messageChanged, window.status, [&](const QString& message) {
                if (!message.isEmpty()) {
                    heard << QStringLiteral("%1 @%2").arg(message).arg(window.view->LineCount() -
                                                                       1);
                }
            });
        const auto text = std::make_shared<korvanel::ResponseText>();
        korvanel::WorkerLink link;
        int rowsAdded = 0;
        // The window thread takes no event while the worker runs: everything waits for one frame.
        std::thread worker([&] {
            for (const QString& step : steps) {
                const QString value = step.section(u':', 1);
                if (step.startsWith(u"rows:")) {
                    const std::string bytes = RowBytes(rowsAdded, value.toInt() - rowsAdded);
                    rowsAdded = value.toInt();
                    text->AppendChunk(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size());
                    window.ops->ShowResponseText(&link, text);
                } else if (step.startsWith(u"count:")) {
                    window.ops->SetCountText(&link, ToU16String(value));
                } else {
                    window.ops->SetStatusText(&link, ToU16String(value));
                }
            }
        });
        worker.join();
        QVERIFY(heard.isEmpty());
        QVERIFY(uitest::ProcessEventsUntil([&] { return heard.size() >= told.size(); }));
        QTest::qWait(3 * QtWindowOps::kFrameMs);
        QCOMPARE(heard, told);
    }

    // A worker whose status texts come faster than frames waits for the window thread once
    // kMaxWaitingStatus of them wait, and every one is still told, in order.
    void aWorkersStatusTextsWaitForTheWindowPastTheirLimit() {
        Window window;
        QStringList heard;
        QObject::connect(window.status, &QStatusBar::messageChanged, window.status,
                         [&](const QString& message) { heard << message; });
        korvanel::WorkerLink link;
        constexpr int kTexts = 3 * static_cast<int>(QtWindowOps::kMaxWaitingStatus);
        std::atomic<int> made{0};
        std::thread worker([&] {
            for (int i = 0; i < kTexts; ++i) {
                window.ops->SetStatusText(&link, ToU16String(QString::number(i)));
                made = i + 1;
            }
        });
        // The window thread takes no event yet: the worker stops at the limit.
        const auto limit = std::chrono::steady_clock::now() + uitest::kWaitLimit;
        while (made.load() < static_cast<int>(QtWindowOps::kMaxWaitingStatus) &&
               std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QCOMPARE(made.load(), static_cast<int>(QtWindowOps::kMaxWaitingStatus));
        const bool finished = uitest::ProcessEventsUntil([&] { return made.load() == kTexts; });
        worker.join();
        QVERIFY(finished);
        QVERIFY(uitest::ProcessEventsUntil([&] { return heard.size() >= kTexts; }));
        QStringList expected;
        for (int i = 0; i < kTexts; ++i) {
            expected << QString::number(i);
        }
        QCOMPARE(heard, expected);
    }

    void theViewShowsItsLastLine() {
        Window window;
        window.ops->ShowResponseText(nullptr, window.feed.Next(RowBytes(0, 20)));
        window.ops->ShowResponseText(nullptr, window.feed.Next(RowBytes(0, 500)));
        const QScrollBar* bar = window.view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        const QPoint bottom(5, window.view->viewport()->height() - 5);
        QVERIFY(window.view->PositionAt(bottom) >= 480 * 66);
        // Scrolled away, the next update brings the last line back.
        window.view->verticalScrollBar()->setValue(0);
        window.ops->ShowResponseText(nullptr, window.feed.Next(RowBytes(0, 501)));
        QCOMPARE(bar->value(), bar->maximum());
    }

    void whatWasTypedIsReplacedByTheNextText_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("position");
        QTest::newRow("typed at the end") << QStringLiteral("xyz") << -1;
        QTest::newRow("typed at the start") << QStringLiteral("q") << 0;
        QTest::newRow("a character deleted in the middle") << QStringLiteral("\b") << 30;
    }
    void whatWasTypedIsReplacedByTheNextText() {
        QFETCH(QString, typed);
        QFETCH(int, position);
        Window window;
        const std::string first = RowBytes(0, 3);
        const auto shown = window.feed.Next(first);
        const QString firstShown = Shown(shown);
        window.ops->ShowResponseText(nullptr, shown);
        window.view->setFocus();
        const std::uint64_t at = position < 0 ? window.view->End() : std::uint64_t(position);
        window.view->SetSelection(at, at);
        if (typed == u"\b") {
            QTest::keyClick(window.view, Qt::Key_Delete);
        } else {
            QTest::keyClicks(window.view, typed);
        }
        QVERIFY(window.view->IsEditing());
        QString expected = firstShown;
        if (typed == u"\b") {
            expected.remove(position, 1);
        } else {
            expected.insert(position < 0 ? expected.size() : position, typed);
        }
        QCOMPARE(window.view->Text(), expected);

        const auto longer = window.feed.Next(first + RowBytes(3, 2));
        window.ops->ShowResponseText(nullptr, longer);
        QVERIFY(!window.view->IsEditing());
        QCOMPARE(window.view->Text(), Shown(longer));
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

    // Submit and the worker's end finish on the window thread before the call returns, and
    // the worker's status and rows left for the frame are shown before them.
    void aWorkersCallHasRunWhenItReturns() {
        Window window;
        korvanel::WorkerLink link;
        int ranOn = 0;  // written on the window thread, read by the worker after the call
        bool seenByWorker = false;
        QString statusSeen;
        QString viewSeen;
        const auto windowThread = std::this_thread::get_id();
        std::thread::id ranOnThread;
        QVERIFY(OnWorkerThread([&] {
            window.ops->SetStatusText(&link, u"新连接到达!");
            window.ops->ShowResponseText(&link, window.feed.Next(RowBytes(0, 4)));
            window.ops->EnableSubmit(&link, false);
            window.ops->RunOnWindowThread(&link, [&] {
                ++ranOn;
                ranOnThread = std::this_thread::get_id();
                statusSeen = window.status->currentMessage();
                viewSeen = window.view->Text();
            });
            seenByWorker = ranOn == 1;
        }));
        QVERIFY(seenByWorker);
        QCOMPARE(ranOnThread, windowThread);
        QCOMPARE(statusSeen, QStringLiteral("新连接到达!"));
        QCOMPARE(viewSeen, Shown(window.feed.Next(RowBytes(0, 4))));
        QVERIFY(!window.submit->isEnabled());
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
        const auto shown = window.feed.Next("before");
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
        // Longer than a few frames: nothing was left for one either.
        QTest::qWait(10 * QtWindowOps::kFrameMs);
        QCOMPARE(window.status->currentMessage(), QStringLiteral("before"));
        QCOMPARE(window.view->Text(), before);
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
        QTest::qWait(10 * QtWindowOps::kFrameMs);
        QVERIFY(!ran);
    }
};

QTEST_MAIN(WindowOpsTest)
#include "window_ops_test.moc"

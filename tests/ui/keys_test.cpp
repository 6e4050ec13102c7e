// SPDX-License-Identifier: MIT
// The window's keys: Ctrl+A selects the request text from anywhere, Enter is a line break in
// the request and data texts and Submit everywhere else (never while a request runs), and
// Escape closes the window from every control.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

const QString kLookupSucceeded = QStringLiteral("域名解析成功~");

// Gives `widget` the keyboard focus and checks that it has it.
bool FocusOn(QWidget* widget) {
    // OtherFocusReason matters for line edits: focus gained by Tab makes a QLineEdit select its
    // text, and the Ctrl+A test needs the host field to start without a selection.
    widget->setFocus(Qt::OtherFocusReason);
    // Events are processed until the focus has arrived, because setFocus on a window that is not
    // yet active takes effect only once the window is activated.
    return uitest::ProcessEventsUntil([&] {
        QWidget* focus = QApplication::focusWidget();
        // Focus on a child also counts, since a composite control may pass the focus to an inner
        // widget. KeyTarget then returns that inner widget.
        return focus == widget || widget->isAncestorOf(focus) ||
               (focus && focus->focusProxy() == widget);
    });
}

// The widget that receives a key pressed while `control` has the focus.
QWidget* KeyTarget(QWidget* control) {
    // Call this after FocusOn, because it reads whatever has the focus at that moment. The control
    // itself is the fallback when nothing in the application has the focus.
    QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus : control;
}

}  // namespace

// Qt Test runs the private slots one by one, and a slot with a _data partner once per row. Around
// each run, init shows a new window and cleanup ends its request, so no text, focus or worker
// carries over. Most tests follow one pattern: put the window in a state, note the run pointer and
// status, focus a control, send one key, then compare.
class KeysTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dlg = uitest::ShowNewDialog();
        // Submit goes to a loopback port that refuses: a request starts, and Stop ends it.
        Control<QLineEdit>(*m_dlg, IDC_HOST)->setText(QStringLiteral("127.0.0.1"));
        Control<QLineEdit>(*m_dlg, IDC_PORT)->setText(QString::number(m_refusing.Port()));
    }
    void cleanup() {
        // The weak pointer does not keep the run alive, so it can expire when the worker ends. It
        // is taken before OnStop so that it still refers to this run if the dialog drops its own
        // pointer.
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        m_dlg->OnStop();
        QVERIFY(uitest::WaitForWorkerGone(run));
        // The window goes last, after the wait, so that it is still there while a worker started
        // from it finishes.
        m_dlg.reset();
    }

    void ctrlAFromTheHostFieldSelectsTheWholeRequest() {
        auto* request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST);
        QString lines;
        // Two hundred lines are more than the box shows at once, so the caret's move to the end
        // has to scroll. The text starts at the top, which makes a scroll value above 0 proof of
        // that.
        for (int i = 0; i < 200; ++i) {
            lines += QStringLiteral("line %1\r\n").arg(i);
        }
        request->setPlainText(lines);
        request->verticalScrollBar()->setValue(0);
        auto* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
        host->setCursorPosition(3);
        QVERIFY(FocusOn(host));

        QTest::keyClick(host, Qt::Key_A, Qt::ControlModifier);

        const QTextCursor cursor = request->textCursor();
        QCOMPARE(cursor.selectionStart(), 0);
        // characterCount includes the document's closing paragraph separator, which cannot be
        // selected. Each \r\n is stored as one character, so the lines give 1490 characters plus
        // 200 breaks: the count is 1691 and the selection ends at 1690.
        QCOMPARE(cursor.selectionEnd(), request->document()->characterCount() - 1);
        QCOMPARE(cursor.selectedText().size(), request->document()->characterCount() - 1);
        // The caret, at the end of the selection, has been scrolled into view.
        QVERIFY(request->verticalScrollBar()->value() > 0);
        QVERIFY(request->viewport()->rect().intersects(request->cursorRect()));
        // The focus and the host field are as they were.
        QCOMPARE(QApplication::focusWidget(), host);
        QCOMPARE(host->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(!host->hasSelectedText());
        QVERIFY(!m_dlg->IsRequestRunning());
    }

    void enterInTheTextsIsALineBreakThatCannotBeUndone_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("request text") << IDC_REQUEST << false;
        QTest::newRow("data text") << IDC_DATA << false;
        QTest::newRow("request text while a request runs") << IDC_REQUEST << true;
        QTest::newRow("data text while a request runs") << IDC_DATA << true;
    }
    void enterInTheTextsIsALineBreakThatCannotBeUndone() {
        QFETCH(int, id);
        QFETCH(bool, whileRunning);
        if (whileRunning) {
            QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
            QVERIFY(m_dlg->IsRequestRunning());
        }
        const QString status = m_dlg->StatusText();
        // The address identifies the run: a second start would put another object here. It is null
        // in the rows without a request.
        const auto* run = m_dlg->m_hClientThread.get();
        auto* edit = Control<QPlainTextEdit>(*m_dlg, id);
        edit->setPlainText(QStringLiteral("abcdef\r\nxyz"));
        QVERIFY(FocusOn(edit));
        edit->moveCursor(QTextCursor::End);
        // setPlainText clears the undo history, so without this typed letter the later check that
        // undo is unavailable would pass even if Enter left the history alone.
        QTest::keyClicks(edit, QStringLiteral("q"));  // something that could be undone
        QVERIFY(edit->document()->isUndoAvailable());
        QTextCursor selection(edit->document());
        // Anchor 2 and caret 5 select "cde" in "abcdef". Enter replaces the selection, which
        // leaves "ab", a break and "f", with the typed "q" still at the end of the last line.
        selection.setPosition(2);
        selection.setPosition(5, QTextCursor::KeepAnchor);
        edit->setTextCursor(selection);

        QTest::keyClick(edit, Qt::Key_Return);

        QCOMPARE(uitest::TextWithCrLf(*edit), QStringLiteral("ab\r\nf\r\nxyzq"));
        // The break counts as one position, so the caret after "a", "b" and the break is at 3.
        QCOMPARE(edit->textCursor().position(), 3);
        QVERIFY(!edit->document()->isUndoAvailable());
        QCOMPARE(QApplication::focusWidget(), edit);
        // Submit did not run.
        QCOMPARE(m_dlg->StatusText(), status);
        QCOMPARE(m_dlg->m_hClientThread.get(), run);
        QCOMPARE(m_dlg->IsRequestRunning(), whileRunning);

        // Enter on the keypad does the same, at the caret.
        QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
        // The caret was at 3, just before "f", so the second break leaves an empty line between
        // "ab" and "f".
        QCOMPARE(uitest::TextWithCrLf(*edit), QStringLiteral("ab\r\n\r\nf\r\nxyzq"));
    }

    void enterElsewhereRunsSubmit_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("host field") << IDC_HOST;
        QTest::newRow("port field") << IDC_PORT;
        QTest::newRow("listen port field") << IDC_LISTEN_PORT;
        QTest::newRow("wait field") << IDC_WAIT_SECONDS;
        QTest::newRow("response view") << IDC_RESPONSE;
        QTest::newRow("method box") << IDC_METHOD;
        // The button rows check that Enter starts Submit instead of pressing the button that has
        // the focus.
        QTest::newRow("Stop button") << IDC_STOP;
        QTest::newRow("Restore button") << IDC_RESTORE;
        QTest::newRow("GET's Len button") << IDC_GET_LEN;
        QTest::newRow("Submit button") << IDC_SUBMIT;
    }
    void enterElsewhereRunsSubmit() {
        QFETCH(int, id);
        // A request text that Restore would replace and GET's Len would count.
        Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->setPlainText(QStringLiteral("PING\r\n\r\n"));
        auto* view = Control<ResponseView>(*m_dlg, IDC_RESPONSE);
        view->SetPlainText(QStringLiteral("view"));
        QWidget* control = GetDlgItem(m_dlg.get(), id);
        QVERIFY(FocusOn(control));
        QStringList copies;
        // Records each text the view passes through. Submit empties the view, so a line break
        // inserted just before would not show in the final text.
        const auto watch = connect(view->Editor(), &QPlainTextEdit::textChanged, this,
                                   [&] { copies << view->Editor()->toPlainText(); });

        QTest::keyClick(KeyTarget(control), Qt::Key_Return);
        // The lambda refers to the local list and view, while the connection's context is the test
        // object, which outlives this function. It must be cut before the function can return, and
        // the checks that may return early come after it.
        disconnect(watch);

        // Submit ran: the host was looked up and a request runs.
        QVERIFY(m_dlg->IsRequestRunning());
        QCOMPARE(m_dlg->m_strRequest, QStringLiteral("PING\r\n\r\n"));
        QVERIFY(m_dlg->StatusText() == kLookupSucceeded ||
                m_dlg->StatusText() == QStringLiteral("连接中,请等待..."));
        // The focused control was not pressed and took no line break.
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)),
                 QStringLiteral("PING\r\n\r\n"));
        for (const QString& copy : copies) {
            QVERIFY2(!copy.contains(QLatin1Char('\n')), qPrintable(copy));
        }
        // The request started with an empty view.
        QCOMPARE(view->Text(), QString());
        QVERIFY(m_dlg->isVisible());
    }

    void enterWhileARequestRunsDoesNothing_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("host field") << IDC_HOST;
        QTest::newRow("response view") << IDC_RESPONSE;
        QTest::newRow("Stop button") << IDC_STOP;
    }
    void enterWhileARequestRunsDoesNothing() {
        QFETCH(int, id);
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        // Waits for the later stage of a run, when Submit is disabled. The stage before that has
        // its own test below.
        QVERIFY(uitest::ProcessEventsUntil([&] { return !m_dlg->m_submitButton->isEnabled(); }));
        const auto* run = m_dlg->m_hClientThread.get();
        const QString status = m_dlg->StatusText();
        QWidget* control = GetDlgItem(m_dlg.get(), id);
        QVERIFY(FocusOn(control));

        QTest::keyClick(KeyTarget(control), Qt::Key_Return);

        QCOMPARE(m_dlg->m_hClientThread.get(), run);
        QCOMPARE(m_dlg->StatusText(), status);
        QVERIFY(m_dlg->IsRequestRunning());
        QVERIFY(m_dlg->isVisible());
    }

    void enterDuringTheGapBeforeTheWorkerDisablesSubmitDoesNothing() {
        // Submit is still enabled right after the click; the running flag stops a second start.
        QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
        const auto* run = m_dlg->m_hClientThread.get();
        // Without this check, the comparison at the end would also pass with two null pointers,
        // when no request had started at all.
        QVERIFY(run != nullptr);
        // Enabled explicitly, so that the test does not depend on how the click left the button.
        m_dlg->m_submitButton->setEnabled(true);
        QWidget* host = Control<QLineEdit>(*m_dlg, IDC_HOST);
        QVERIFY(FocusOn(host));
        QTest::keyClick(host, Qt::Key_Return);
        QCOMPARE(m_dlg->m_hClientThread.get(), run);
    }

    void escapeClosesTheWindow_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("whileRunning");
        QTest::newRow("request text") << IDC_REQUEST << false;
        QTest::newRow("request text while a request runs") << IDC_REQUEST << true;
        QTest::newRow("data text") << IDC_DATA << false;
        QTest::newRow("response view") << IDC_RESPONSE << false;
        QTest::newRow("host field") << IDC_HOST << false;
        QTest::newRow("wait field") << IDC_WAIT_SECONDS << true;
        QTest::newRow("method box") << IDC_METHOD << false;
        QTest::newRow("Submit button") << IDC_SUBMIT << false;
        QTest::newRow("listen button") << IDC_LISTEN << false;
    }
    void escapeClosesTheWindow() {
        QFETCH(int, id);
        QFETCH(bool, whileRunning);
        if (whileRunning) {
            QTest::mouseClick(m_dlg->m_submitButton, Qt::LeftButton);
            QVERIFY(m_dlg->IsRequestRunning());
        }
        // Taken before Escape, because closing empties the dialog's pointer, as the last check
        // confirms. With no request started it is empty and counts as expired from the start.
        const std::weak_ptr<void> run = m_dlg->m_hClientThread;
        QWidget* control = GetDlgItem(m_dlg.get(), id);
        QVERIFY(FocusOn(control));

        QTest::keyClick(KeyTarget(control), Qt::Key_Escape);
        QVERIFY(uitest::WaitForWorkerGone(run));

        // Closing only hides the dialog. m_dlg still owns it, so its result and run can be read
        // here.
        QVERIFY(!m_dlg->isVisible());
        QCOMPARE(m_dlg->result(), int(QDialog::Rejected));
        // The closed window's worker was cut off: its run is stopped.
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(!m_dlg->m_hClientThread);
    }

    void anOpenMethodListTakesTheFirstEscape() {
        auto* method = Control<QComboBox>(*m_dlg, IDC_METHOD);
        QVERIFY(FocusOn(method));
        method->showPopup();
        QVERIFY(uitest::ProcessEventsUntil([&] { return method->view()->isVisible(); }));

        // The key goes to the list's view, not to the box, because the open popup is what receives
        // keys.
        QTest::keyClick(method->view(), Qt::Key_Escape);
        QVERIFY(uitest::ProcessEventsUntil([&] { return !method->view()->isVisible(); }));
        QVERIFY(m_dlg->isVisible());

        // Focus is put back on the box explicitly, so that the second Escape goes to the closed
        // box and reaches the window.
        QVERIFY(FocusOn(method));
        QTest::keyClick(KeyTarget(method), Qt::Key_Escape);
        QVERIFY(!m_dlg->isVisible());
    }

private:
    // One port serves all tests. It is declared before the dialog and so destroyed after it, since
    // members are destroyed in reverse order.
    korvanel::test::RefusingPort m_refusing;
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

// Supplies a main that creates the QApplication before the test object. The moc file is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(KeysTest)
#include "keys_test.moc"

// SPDX-License-Identifier: MIT
#pragma once

#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "ResponseFindTarget.h"

class QLabel;
class QLineEdit;
class QToolButton;

// The response view's find bar, over the view's bottom edge: a field, 上一个/下一个, a message
// and a close button. It knows the view only as a ResponseFindTarget. While the target reads what
// is typed as text (the text mode) it finds the text typed, written in the character set shown,
// where it stands as whole characters of that set (a control picture finds the control byte it
// shows; an answer for a set that the automatic choice has left is looked for again in the new
// one); while it reads hex pairs (the hex mode) the bytes typed as hex pairs ("0d 0a 0d 0a"),
// anywhere. The field takes a pasted text whole, however long. Enter and F3 go to the next match,
// Shift+Enter and Shift+F3 to the previous one, round the end; Esc closes the bar.
// The bar takes these keys itself, so that they never reach the window around it.
// A search runs on a thread of its own over the bytes held when it began, reading them a slice
// at a time; it is given up when another begins, the text is replaced or the bar closes.
class ResponseFindBar : public QWidget {
    Q_OBJECT

public:
    enum Direction { kForward, kBackward };

    // A child of `parent` (the view, over whose bottom edge it stands) that searches `target`.
    ResponseFindBar(QWidget* parent, ResponseFindTarget& target);
    ~ResponseFindBar() override;

    // Shown: the field takes the focus with its text selected.
    void Open();
    void Find(Direction direction);
    // The target switched what it shows: what the field means changed.
    void ModeChanged();

    QLineEdit* Field() const { return m_field; }
    // What the bar says: "未找到", a fault in the hex pairs, or nothing.
    QString Message() const;
    bool Searching() const { return m_job != nullptr; }
    // Gives up the search that runs, if any, and clears the message.
    void Cancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Job;
    void Poll();
    void Say(const QString& message);

    ResponseFindTarget& m_target;
    QLineEdit* m_field;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
    QLabel* m_message;
    std::shared_ptr<Job> m_job;
    QTimer m_poll;
};

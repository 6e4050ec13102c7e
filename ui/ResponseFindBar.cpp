// SPDX-License-Identifier: MIT
#include "ResponseFindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <limits>
#include <string>
#include <thread>

#include "ResponseText.h"
#include "TextDecoder.h"
#include "TextSearch.h"

namespace {

// Runs a search for typed text or hex pairs without holding up the window. Find turns the field
// into bytes, puts what the search needs into a shared job and starts a detached thread; a timer
// calls Poll on the window thread, which takes the answer once the job is done and checks it
// against what the target shows by then. m_job is the one search whose answer still counts:
// clearing it, as Cancel does, leaves a late answer unread. The thread works on the job and its
// own copies, not on the widget, so it may outlive the bar.
constexpr QStringView kNotFound = u"未找到";
constexpr QStringView kBadHex = u"请输入十六进制字节,如 0d 0a 0d 0a";
constexpr QStringView kSearching = u"正在查找…";
constexpr QStringView kTextPlaceholder = u"查找文本";
constexpr QStringView kHexPlaceholder = u"查找字节(十六进制,如 0d 0a 0d 0a)";
// How often the window looks whether the search is done: within a display frame.
constexpr int kPollMs = 10;

}  // namespace

// One search: the thread writes its answer, then sets `done`; the window reads it after.
struct ResponseFindBar::Job {
    // Set by the window when it gives the search up; relaxed order is enough because no other data
    // is handed over with it.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::optional<std::uint64_t> found;
    std::uint64_t length = 0;
    std::shared_ptr<const korvanel::ResponseText> text;
    // What the bytes looked for were written for: how the text typed was read, the character
    // set shown.
    ResponseFindTarget::FindKind kind = ResponseFindTarget::FindKind::kHexPairs;
    korvanel::TextCharset charset = korvanel::TextCharset::kUtf8;
    Direction direction = kForward;
};

ResponseFindBar::ResponseFindBar(QWidget* parent, ResponseFindTarget& target)
    : QWidget(parent), m_target(target) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(4);
    m_field = new QLineEdit(this);
    m_field->setAccessibleName(QStringLiteral("查找"));
    m_field->setClearButtonEnabled(false);
    // A pasted text is taken whole, however long: the search looks for all of it.
    m_field->setMaxLength(std::numeric_limits<int>::max());
    m_previous = new QToolButton(this);
    m_previous->setText(QStringLiteral("上一个"));
    m_previous->setToolTip(QStringLiteral("上一个 (Shift+F3)"));
    m_next = new QToolButton(this);
    m_next->setText(QStringLiteral("下一个"));
    m_next->setToolTip(QStringLiteral("下一个 (F3)"));
    m_message = new QLabel(this);
    m_message->setMinimumWidth(m_message->fontMetrics().horizontalAdvance(kSearching.toString()));
    m_close = new QToolButton(this);
    m_close->setText(QStringLiteral("×"));
    m_close->setToolTip(QStringLiteral("关闭查找 (Esc)"));
    m_close->setAccessibleName(QStringLiteral("关闭查找"));
    for (QToolButton* button : {m_previous, m_next, m_close}) {
        button->setAutoRaise(true);
        // Clicks leave the focus in the field, where the event filter sees Enter, F3 and Esc.
        button->setFocusPolicy(Qt::NoFocus);
    }
    layout->addWidget(m_field, 1);
    layout->addWidget(m_previous);
    layout->addWidget(m_next);
    layout->addWidget(m_message);
    layout->addWidget(m_close);
    connect(m_previous, &QToolButton::clicked, this, [this] { Find(kBackward); });
    connect(m_next, &QToolButton::clicked, this, [this] { Find(kForward); });
    connect(m_close, &QToolButton::clicked, this, [this] { m_target.CloseFindBar(); });
    // textEdited comes from the user's editing, not from setText; an edit makes the bytes of a
    // running search out of date, and the message with them.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        Cancel();
        Say({});
    });
    m_field->installEventFilter(this);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
    // Sets the first placeholder, and so asks the target for Kind() during construction: the
    // target must be able to answer by then.
    ModeChanged();
}

ResponseFindBar::~ResponseFindBar() {
    Cancel();
}

void ResponseFindBar::Open() {
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void ResponseFindBar::ModeChanged() {
    Cancel();
    Say({});
    m_field->setPlaceholderText(m_target.Kind() == ResponseFindTarget::FindKind::kText
                                    ? kTextPlaceholder.toString()
                                    : kHexPlaceholder.toString());
}

QString ResponseFindBar::Message() const {
    return m_message->text();
}

void ResponseFindBar::Say(const QString& message) {
    m_message->setText(message);
}

void ResponseFindBar::Cancel() {
    if (m_job != nullptr) {
        m_job->cancel.store(true, std::memory_order_relaxed);
        // Drops the window's reference only; the thread's own one keeps the job alive until the
        // thread ends.
        m_job.reset();
        Say({});
    }
    m_poll.stop();
}

void ResponseFindBar::Find(Direction direction) {
    Cancel();
    std::optional<std::string> needle;
    if (m_target.Kind() == ResponseFindTarget::FindKind::kHexPairs) {
        needle = korvanel::ParseHexPairs(m_field->text().toStdString());
        if (!needle) {
            // An empty field that does not parse is not worth a complaint; anything else gets the
            // hint on how to write hex pairs.
            Say(m_field->text().isEmpty() ? QString() : kBadHex.toString());
            return;
        }
    } else {
        if (m_field->text().isEmpty()) {
            Say({});
            return;
        }
        needle =
            korvanel::EncodeForSearch(m_field->text().toStdU16String(), m_target.ShownCharset());
    }
    const auto text = m_target.Source();
    if (!needle || needle->empty() || text == nullptr) {
        Say(kNotFound.toString());
        return;
    }
    // From the selection on: the next match begins after the selection's first byte, the
    // previous one before it; past the end, round from the other end.
    const auto [selection, selectionEnd] = m_target.SelectedBytes();
    static_cast<void>(selectionEnd);
    const std::uint64_t begin = m_target.ByteBegin();
    const std::uint64_t end = m_target.ByteEnd();
    // The selection may lie outside the bytes shown; clamped, it is a start that both directions
    // can use.
    const std::uint64_t at = std::clamp(selection, begin, end);
    auto job = std::make_shared<Job>();
    // Kept apart because the bytes themselves move into the thread, while Poll needs the length to
    // work out where the match ends.
    job->length = needle->size();
    job->text = text;
    job->kind = m_target.Kind();
    job->charset = m_target.ShownCharset();
    job->direction = direction;
    // A text matches as whole characters of the set shown; hex pairs match any bytes.
    const std::optional<korvanel::TextCharset> characters =
        job->kind == ResponseFindTarget::FindKind::kText
            ? std::optional<korvanel::TextCharset>(job->charset)
            : std::nullopt;
    m_job = job;
    Say(kSearching.toString());
    m_poll.start();
    const bool forward = direction == kForward;
    std::thread([job, bytes = std::move(*needle), begin, end, at, forward, characters] {
        const std::uint64_t n = bytes.size();
        std::optional<std::uint64_t> found;
        if (forward) {
            // With `at` 10, three bytes and `end` 100, this looks in [11, 100), then in [begin,
            // 13): the second range still admits the match at 10 itself, so a sole match is found
            // again.
            found = korvanel::FindInResponse(*job->text, bytes, std::min(at + 1, end), end, true,
                                             job->cancel, characters);
            if (!found) {
                found = korvanel::FindInResponse(*job->text, bytes, begin, std::min(end, at + n),
                                                 true, job->cancel, characters);
            }
        } else {
            // In the same example the range ends at 12, so the last match it admits is [9, 12),
            // which begins before the selection; the second pass covers [10, 100) from its far
            // end.
            found = korvanel::FindInResponse(*job->text, bytes, begin, std::min(end, at + n - 1),
                                             false, job->cancel, characters);
            if (!found) {
                found = korvanel::FindInResponse(*job->text, bytes, at, end, false, job->cancel,
                                                 characters);
            }
        }
        job->found = found;
        // Release pairs with the acquire load in Poll: a window that sees `done` also sees
        // `found`.
        job->done.store(true, std::memory_order_release);
    }).detach();
}

void ResponseFindBar::Poll() {
    if (m_job == nullptr) {
        m_poll.stop();
        return;
    }
    if (!m_job->done.load(std::memory_order_acquire)) {
        return;
    }
    // Moving leaves m_job null, so Searching() is false from here on and a Find below has no job
    // to cancel.
    const std::shared_ptr<Job> job = std::move(m_job);
    m_poll.stop();
    if (job->text != m_target.Source()) {
        Say({});  // the text was replaced: what was found is no longer shown
        return;
    }
    if (job->kind == ResponseFindTarget::FindKind::kText &&
        job->charset != m_target.ShownCharset()) {
        // The automatic choice turned to another set meanwhile: the text typed is looked for
        // again, written in the set now shown.
        Find(job->direction);
        return;
    }
    // The range shown may have moved since the search began; a match that is not wholly inside it
    // counts as not found.
    if (!job->found || *job->found < m_target.ByteBegin() ||
        *job->found + job->length > m_target.ByteEnd()) {
        Say(kNotFound.toString());
        return;
    }
    Say({});
    m_target.ShowFound(*job->found, *job->found + job->length);
}

// Hiding gives up the search too, so that the timer does not run on behind a hidden bar and a late
// match does not scroll the view.
void ResponseFindBar::hideEvent(QHideEvent* event) {
    Cancel();
    QWidget::hideEvent(event);
}

bool ResponseFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
        return QWidget::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
    const int code = key->key();
    const bool ours = code == Qt::Key_Return || code == Qt::Key_Enter || code == Qt::Key_F3 ||
                      code == Qt::Key_Escape;
    if (!ours) {
        return QWidget::eventFilter(watched, event);
    }
    // The bar's keys are its own: taken before any shortcut of the window and never handed on.
    event->accept();
    // Accepting the override makes Qt deliver the key as a KeyPress, which then does the work;
    // acting here as well would search twice for one key.
    if (event->type() == QEvent::ShortcutOverride) {
        return true;
    }
    if (code == Qt::Key_Escape) {
        m_target.CloseFindBar();
    } else {
        Find(shift ? kBackward : kForward);
    }
    return true;
}

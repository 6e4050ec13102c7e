// SPDX-License-Identifier: MIT
// The response view's modes and character sets, the switch between them, and the find bar.
#include <QAction>
#include <QApplication>
#include <QLabel>

#include <algorithm>

#include "ResponseFindBar.h"
#include "ResponseHexRows.h"
#include "ResponseText.h"
#include "ResponseTextRows.h"
#include "ResponseView.h"

namespace {

// Both kAuto and kUtf8 leave the switch for the common return, so an unresolved automatic choice
// would read as UTF-8.
QString CharsetName(korvanel::TextCharset charset) {
    switch (charset) {
        case korvanel::TextCharset::kGb18030:
            return QStringLiteral("GB18030");
        case korvanel::TextCharset::kLatin1:
            return QStringLiteral("Latin-1");
        case korvanel::TextCharset::kAuto:
        case korvanel::TextCharset::kUtf8:
            break;
    }
    return QStringLiteral("UTF-8");
}

}  // namespace

bool ResponseView::Wrapping() const {
    return m_textRows->Wrapping();
}

void ResponseView::SetWrapping(bool on) {
    if (on == m_textRows->Wrapping()) {
        return;
    }
    // The setting is stored even while the hex mode shows, so it holds when the text mode is
    // entered; just the scrolling and repainting below are skipped.
    m_textRows->SetWrapping(on);
    if (m_mode != ViewMode::kText) {
        return;
    }
    EnsureVisible(m_nCaret);
    viewport()->update();
}

ResponseView::Charset ResponseView::ShownCharset() const {
    return m_textRows->Charset();
}

QString ResponseView::ModeLabelText() const {
    if (m_mode != ViewMode::kText) {
        return {};
    }
    const QString name = CharsetName(ShownCharset());
    // m_charset is what was chosen, ShownCharset() what it resolved to: an automatic choice that
    // came out as Latin-1 reads "文本 · 自动 (Latin-1)". In hex mode the empty text hides the label.
    return m_charset == Charset::kAuto ? QStringLiteral("文本 · 自动 (%1)").arg(name)
                                       : QStringLiteral("文本 · %1").arg(name);
}

std::pair<std::uint64_t, std::uint64_t> ResponseView::SelectedBytes() const {
    const ResponseRows::Span bytes =
        m_rows->BytesOf({std::min(m_nAnchor, m_nCaret), std::max(m_nAnchor, m_nCaret)});
    return {bytes.begin, bytes.end};
}

void ResponseView::SetMode(ViewMode mode) {
    if (mode == m_mode) {
        return;
    }
    StopEditing();
    // The length, the selected bytes and the top byte are all taken from the old rows, so they
    // must be read before m_rows is replaced.
    const std::uint64_t oldLength = End() - Begin();
    const bool forward = m_nCaret >= m_nAnchor;
    const auto [lo, hi] = SelectedBytes();
    // About the same bytes on screen, and the same bytes selected.
    const std::uint64_t topByte = m_rows->TopByte();
    m_rows->Leave();
    m_mode = mode;
    m_rows = RowsOf(mode);
    // Bytes are the common measure of both modes: the old positions became bytes above, and the
    // new rows turn them back into positions of their own.
    const ResponseRows::Span selected = m_rows->PositionsOf({lo, hi});
    // `forward` keeps the direction, so that extending the selection goes on from the same end as
    // before.
    m_nAnchor = forward ? selected.begin : selected.end;
    m_nCaret = forward ? selected.end : selected.begin;
    m_rows->Enter(topByte);
    m_toggleAction->setText(mode == ViewMode::kText ? QStringLiteral("以十六进制显示")
                                                    : QStringLiteral("以文本显示"));
    UpdateModeLabel();
    viewport()->update();
    emit textChanged(0, oldLength, End() - Begin());
    emit selectionChanged();
    if (m_findBar != nullptr) {
        m_findBar->ModeChanged();
    }
}

void ResponseView::SetCharset(Charset charset) {
    if (charset == m_charset) {
        return;
    }
    m_charset = charset;
    // Without a text, default facts are used to resolve an automatic choice.
    m_textRows->SetCharset(korvanel::ResolveCharset(
        charset, m_taken.text != nullptr ? m_taken.text->Facts() : korvanel::TextFacts{}));
    if (m_mode == ViewMode::kText) {
        StopEditing();
        const bool forward = m_nCaret >= m_nAnchor;
        // A position between two characters in the old set may fall inside a character of the new
        // one, such as after the first byte of a two-byte GB18030 character, so both ends are
        // moved to valid places.
        const std::uint64_t a = m_rows->ValidPosition(std::min(m_nAnchor, m_nCaret));
        const std::uint64_t b = m_rows->ValidPosition(std::max(m_nAnchor, m_nCaret));
        m_nAnchor = forward ? a : b;
        m_nCaret = forward ? b : a;
        m_textRows->Reread();
        viewport()->update();
        // Text positions are bytes, so the length is the same before and after, while all the text
        // may read differently.
        emit textChanged(0, End() - Begin(), End() - Begin());
        emit selectionChanged();
    }
    UpdateModeLabel();
}

void ResponseView::ToggleModeByUser() {
    SetMode(m_mode == ViewMode::kText ? ViewMode::kHex : ViewMode::kText);
    // SetMode does not emit modeChanged; a change made through it by code is thus not reported as
    // the user's.
    emit modeChanged(m_mode);
}

void ResponseView::SetCharsetByUser(Charset charset) {
    // A character set is chosen to read the text: the text is shown.
    if (m_mode != ViewMode::kText) {
        SetMode(ViewMode::kText);
        emit modeChanged(m_mode);
    }
    if (charset != m_charset) {
        SetCharset(charset);
        emit charsetChanged(charset);
    }
}

void ResponseView::UpdateModeLabel() {
    const QString text = ModeLabelText();
    // isHidden() tells whether the label itself was hidden, and unlike isVisible() does not depend
    // on the window being on screen.
    if (text == m_modeLabel->text() && m_modeLabel->isHidden() == text.isEmpty()) {
        return;
    }
    m_modeLabel->setText(text);
    m_modeLabel->setAccessibleName(text);
    m_modeLabel->setVisible(!text.isEmpty());
    m_modeLabel->adjustSize();
    PlaceChildren();
}

void ResponseView::PlaceChildren() {
    const QRect area = viewport()->geometry();
    if (m_modeLabel != nullptr) {
        m_modeLabel->move(area.right() - m_modeLabel->width() - 1, area.top() + 1);
        m_modeLabel->raise();
    }
    if (m_findBar != nullptr && !m_findBar->isHidden()) {
        const int height = m_findBar->sizeHint().height();
        // The bar lies in the strip that the viewport's bottom margin leaves free. QRect's
        // bottom() is the last row inside, hence the + 1.
        m_findBar->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
    }
}

// A bar that is hidden or was not made yet counts as closed.
bool ResponseView::FollowsEnd() const {
    return m_findBar == nullptr || m_findBar->isHidden();
}

void ResponseView::OpenFindBar() {
    StopEditing();
    if (m_findBar == nullptr) {
        // Made when first asked for: its keys are its own, not the window's.
        m_findBar = new ResponseFindBar(this, *this);
    }
    if (m_findBar->isHidden()) {
        // The margin must be set before PlaceChildren, which reads the viewport's geometry to find
        // the strip below it.
        setViewportMargins(0, 0, 0, m_findBar->sizeHint().height());
        m_findBar->show();
        PlaceChildren();
        InvalidateRows();
        UpdateScrollBars();
    }
    m_findBar->Open();
}

void ResponseView::CloseFindBar() {
    if (m_findBar == nullptr || m_findBar->isHidden()) {
        return;
    }
    // Asked before hide(), since hiding a widget takes the focus from it and the answer would be
    // lost.
    const bool focused = m_findBar->isAncestorOf(QApplication::focusWidget());
    m_findBar->hide();
    setViewportMargins(0, 0, 0, 0);
    PlaceChildren();
    InvalidateRows();
    UpdateScrollBars();
    if (focused) {
        setFocus();
    }
}

ResponseFindTarget::FindKind ResponseView::Kind() const {
    return m_mode == ViewMode::kText ? FindKind::kText : FindKind::kHexPairs;
}

void ResponseView::ShowFound(std::uint64_t byteBegin, std::uint64_t byteEnd) {
    const ResponseRows::Span found = m_rows->PositionsOf({byteBegin, byteEnd});
    SetSelection(found.begin, found.end);
    // The caret's end is shown first and the anchor's last, so when a match does not fit in the
    // view the anchor's end stays in sight.
    EnsureVisible(m_nCaret);
    EnsureVisible(m_nAnchor);
}

// SPDX-License-Identifier: MIT
#include "ResponseViewAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QScrollBar>

#include <algorithm>

#include "ResponseView.h"

namespace {

// Inserted text up to this size goes with its change event; larger changes are announced
// without their text (a reader asks for what it wants to read), so that a long reply costs
// assistive technology no more than it costs the view.
constexpr std::uint64_t kMaxAnnouncedChars = 64 * 1024;

// The response view as assistive technology sees it: an editable, multi-line text whose
// offsets count from the first position shown (characters of the dump; in the text mode, bytes
// of the reply, the text of a range being the characters those bytes show).
class AccessibleResponseView final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // MakeAccessible is the one caller and checks the class name first; View() relies on that when
    // it casts widget() back to a ResponseView without a test.
    explicit AccessibleResponseView(ResponseView* view)
        : QAccessibleWidget(view, QAccessible::EditableText) {}

    // Qt reaches the text interface through this call. With two bases the interface part lies at
    // another address than the object itself, so the static_cast must come before the conversion
    // to void*.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            // The whole text while it is short; a reader takes a long one by offsets.
            const std::uint64_t end = std::min(View()->End(), View()->Begin() + kMaxAnnouncedChars);
            // The limit counts from the first position shown: a text of 100,000 positions gives
            // its first 65,536 here.
            return View()->TextRange(View()->Begin(), end);
        }
        return QAccessibleWidget::text(t);
    }

    // Selection and caret.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // A selection made backwards has its anchor after its caret, while callers expect start
        // before end, hence the min and max. Without a selection, or for an index other than 0,
        // both offsets stay 0.
        if (selectionIndex == 0 && View()->HasSelection()) {
            *startOffset = Offset(std::min(View()->AnchorPosition(), View()->CaretPosition()));
            *endOffset = Offset(std::max(View()->AnchorPosition(), View()->CaretPosition()));
        }
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    // The view holds one selection at most, so adding one replaces what was selected.
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    // Collapses the selection onto the caret, which therefore does not move.
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            View()->SetSelection(View()->CaretPosition(), View()->CaretPosition());
        }
    }
    // Position clamps both offsets, so a client that still holds offsets of a longer text ends up
    // at the end of this one.
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex == 0) {
            View()->SetSelection(Position(startOffset), Position(endOffset));
        }
    }
    int cursorPosition() const override { return Offset(View()->CaretPosition()); }
    void setCursorPosition(int position) override {
        View()->SetSelection(Position(position), Position(position));
    }

    // The text.
    QString text(int startOffset, int endOffset) const override {
        return View()->TextRange(Position(startOffset), Position(endOffset));
    }
    // Offset caps the count at INT_MAX. Position clamps to this same count, so offsets and
    // positions agree on where the reachable text ends.
    int characterCount() const override { return Offset(View()->End()); }

    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                             int* startOffset, int* endOffset) const override {
        const auto [start, end] = Boundary(offset, boundaryType);
        // The unit before is the one that holds the offset just before this unit's start. With a
        // line at [10, 20) and offset 14, start is 10 and the line holding offset 9 is returned. A
        // unit at 0 has none before it, told by -1 for both offsets.
        if (start <= 0) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return TextAt(start - 1, boundaryType, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                            int* startOffset, int* endOffset) const override {
        const auto [start, end] = Boundary(offset, boundaryType);
        // The end is exclusive, so it is already the first offset of the next unit. When it equals
        // the character count there is no next one.
        if (end >= characterCount()) {
            *startOffset = *endOffset = -1;
            return {};
        }
        return TextAt(end, boundaryType, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override {
        return TextAt(offset, boundaryType, startOffset, endOffset);
    }

    QRect characterRect(int offset) const override {
        // The caret's box gives the place and the height; its width is widened to one character
        // cell, then the corner is turned from viewport into screen coordinates.
        QRect box = View()->CaretRect(Position(offset));
        box.setWidth(View()->CharWidth());
        return QRect(View()->viewport()->mapToGlobal(box.topLeft()), box.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return Offset(View()->PositionAt(View()->viewport()->mapFromGlobal(point)));
    }
    // The end of the substring is ignored: its start is what comes into view.
    void scrollToSubstring(int startIndex, int) override {
        View()->EnsureVisible(Position(startIndex));
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

private:
    ResponseView* View() const { return static_cast<ResponseView*>(widget()); }

    // `position` must not lie before Begin(): the subtraction is unsigned, and a smaller value
    // would wrap round and come out as INT_MAX. With Begin() at 1000, position 1010 is offset 10.
    int Offset(std::uint64_t position) const {
        return static_cast<int>(std::min<std::uint64_t>(position - View()->Begin(), INT_MAX));
    }
    // Clamps before adding, so -1 gives Begin() and an offset too large gives the end.
    std::uint64_t Position(int offset) const {
        return View()->Begin() +
               static_cast<std::uint64_t>(std::clamp(offset, 0, characterCount()));
    }

    // The unit of `type` that holds `offset`: [start, end).
    std::pair<int, int> Boundary(int offset, QAccessible::TextBoundaryType type) const {
        const int count = characterCount();
        offset = std::clamp(offset, 0, count);
        switch (type) {
            case QAccessible::CharBoundary:
                // At the very end there is no character left, and the unit is the empty range
                // [count, count).
                return {offset, std::min(offset + 1, count)};
            case QAccessible::WordBoundary: {
                const ResponseView::Word word = View()->WordAt(Position(offset));
                // Where WordAt finds no word its range is empty. One character stands in for it,
                // so that stepping word by word still moves on.
                if (word.begin == word.end) {
                    return {offset, std::min(offset + 1, count)};
                }
                return {Offset(word.begin), Offset(word.end)};
            }
            // The view has no notion of sentences or paragraphs; both are answered with the line
            // that LineAt gives.
            case QAccessible::SentenceBoundary:
            case QAccessible::ParagraphBoundary:
            case QAccessible::LineBoundary: {
                const ResponseView::Word line = View()->LineAt(Position(offset));
                return {Offset(line.begin), Offset(line.end)};
            }
            case QAccessible::NoBoundary:
                return {0, count};
        }
        return {offset, offset};
    }

    QString TextAt(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                   int* endOffset) const {
        const auto [start, end] = Boundary(offset, type);
        *startOffset = start;
        *endOffset = end;
        return text(start, end);
    }
};

// Qt passes class names and objects of other kinds here too. Returning nullptr leaves those to
// other factories. An interface returned is owned by Qt's accessibility cache from then on.
QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("ResponseView") && object != nullptr && object->isWidgetType()) {
        return new AccessibleResponseView(static_cast<ResponseView*>(object));
    }
    return nullptr;
}

}  // namespace

void InstallResponseViewAccessibility() {
    // The static's initialiser runs on the first call alone, so each view may call this without
    // the factory being installed twice.
    static const bool installed = [] {
        QAccessible::installFactory(MakeAccessible);
        return true;
    }();
    static_cast<void>(installed);
}

void NotifyResponseViewTextChanged(ResponseView& view, std::uint64_t position,
                                   std::uint64_t removed, std::uint64_t added) {
    // Leaves before any text is read, so that changes cost next to nothing while no assistive
    // technology listens.
    if (!QAccessible::isActive()) {
        return;
    }
    const auto at = static_cast<int>(std::min<std::uint64_t>(position, INT_MAX));
    // Only a plain insertion carries its text. Removing 10 characters and adding 5, or adding
    // 70,000, goes out as an update event with empty strings.
    if (removed == 0 && added > 0 && added <= kMaxAnnouncedChars) {
        // `position` counts from the first position shown, whereas TextRange takes the view's own
        // positions, which start at Begin().
        const std::uint64_t from = view.Begin() + position;
        QAccessibleTextInsertEvent event(&view, at, view.TextRange(from, from + added));
        QAccessible::updateAccessibility(&event);
        return;
    }
    // Rows that left are gone from the text: the change is announced without its text.
    QAccessibleTextUpdateEvent event(&view, at, QString(), QString());
    QAccessible::updateAccessibility(&event);
}

void NotifyResponseViewSelectionChanged(ResponseView& view) {
    if (!QAccessible::isActive()) {
        return;
    }
    const auto offset = [&view](std::uint64_t position) {
        return static_cast<int>(std::min<std::uint64_t>(position - view.Begin(), INT_MAX));
    };
    const std::uint64_t start = std::min(view.AnchorPosition(), view.CaretPosition());
    const std::uint64_t end = std::max(view.AnchorPosition(), view.CaretPosition());
    QAccessibleTextSelectionEvent selection(&view, offset(start), offset(end));
    // The event by itself puts the cursor at the selection's end; after a backward selection the
    // caret is at its start, so it is set here.
    selection.setCursorPosition(offset(view.CaretPosition()));
    QAccessible::updateAccessibility(&selection);
}

// SPDX-License-Identifier: MIT
#include "StatusField.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

namespace {

// A status field as assistive technology sees it: static text named by its accessible name,
// whose value is the text shown, offered as its description, its value and its text.
class AccessibleStatusField final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleStatusField(StatusField* field)
        : QAccessibleWidget(field, QAccessible::StaticText) {}

    // Optional interfaces are asked for here by type. The result travels as a void pointer, so the
    // cast to the text base has to come first: with two base classes, that part of the object can
    // sit at another address than `this`.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    // Starts from the flags the base class works out for the widget, such as whether it is hidden,
    // and adds to them.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return Field()->accessibleName();
            case QAccessible::Description:
            case QAccessible::Value:
                return Value();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    // The value as text: no caret, no selection.
    void selection(int, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    int characterCount() const override { return static_cast<int>(Value().size()); }
    // Both offsets are brought into the text, so an out-of-range request yields a shorter string.
    // A negative end means the end of the text: for a value of seven characters, (3, -1) gives the
    // last four, and (5, 2) gives an empty string because the end is raised to the start.
    QString text(int startOffset, int endOffset) const override {
        const QString value = Value();
        const auto size = static_cast<int>(value.size());
        const int start = std::clamp(startOffset, 0, size);
        // `start` is already at most `size`, as std::clamp needs of its lower and upper bounds.
        const int end = endOffset < 0 ? size : std::clamp(endOffset, start, size);
        return value.mid(start, end - start);
    }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    StatusField* Field() const { return static_cast<StatusField*>(widget()); }
    QString Value() const { return Field()->Value(); }
};

// A factory for Qt's accessibility: the class name is what justifies the downcast, and a null
// result leaves the object to other factories.
QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusField") && object != nullptr && object->isWidgetType()) {
        return new AccessibleStatusField(static_cast<StatusField*>(object));
    }
    return nullptr;
}

void InstallStatusFieldAccessibility() {
    // The static's initialiser runs once per process, so the factory is registered by the first
    // field and later fields skip it.
    static const bool installed = [] {
        QAccessible::installFactory(MakeAccessible);
        return true;
    }();
    static_cast<void>(installed);
}

}  // namespace

StatusField::StatusField(const QString& accessibleName, QWidget* parent) : QLabel(parent) {
    InstallStatusFieldAccessibility();
    setAccessibleName(accessibleName);
    setContentsMargins(4, 0, 4, 0);
    // An explicit hide keeps the field hidden when its parent is shown, until SetValue makes it
    // visible.
    hide();
}

void StatusField::SetValue(const QString& value) {
    // Taken before setText overwrites it: both the comparison and the text event below need the
    // old value.
    const QString old = text();
    setText(value);
    setVisible(!value.isEmpty());
    if (old == value) {
        return;
    }
    // The description, the value and the text changed together.
    QAccessibleEvent description(this, QAccessible::DescriptionChanged);
    // Sent after setText, so a client that reads the field back on this event finds the new value.
    QAccessible::updateAccessibility(&description);
    QAccessibleTextUpdateEvent textChange(this, 0, old, value);
    QAccessible::updateAccessibility(&textChange);
}

#include "DialogTemplate.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <algorithm>

namespace {

// Dynamic properties that tie a widget to its template entry.
constexpr char kControlIdProperty[] = "dialogControlId";
constexpr char kSortedProperty[] = "dialogSortedList";

// The letters whose average width is the horizontal base unit.
constexpr QStringView kBaseUnitLetters = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// A dialog unit is a quarter of the average character width and an eighth of its height.
constexpr int kDialogUnitsPerBaseX = 4;
constexpr int kDialogUnitsPerBaseY = 8;
// The average width is taken over the 26 letters in both cases, rounded to whole pixels.
constexpr int kLettersInAlphabet = 26;

// What an ES_NUMBER field accepts.
constexpr QStringView kDigitsOnlyPattern = u"[0-9]*";

// The width that a label's text covers, ink included.
int TextWidth(const QLabel& label) {
    const QFontMetrics metrics(label.font());
    const QString text = label.text();
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

// value * numerator / denominator, rounded to the nearest integer (inputs not negative).
int MulDivRound(int value, int numerator, int denominator) {
    return (2 * value * numerator + denominator) / (2 * denominator);
}

QWidget* CreateButton(const ControlTemplate& control, QDialog& dlg) {
    const QString caption = control.caption.toString();
    if ((control.style & BS_TYPEMASK) == BS_GROUPBOX) {
        auto* box = new QGroupBox(caption, &dlg);
        // A group box is only a frame: the fields inside it, its later siblings, stay on top
        // of it and keep their clicks.
        box->lower();
        return box;
    }
    auto* button = new QPushButton(caption, &dlg);
    button->setAutoDefault(true);
    if ((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        button->setDefault(true);
    }
    return button;
}

QWidget* CreateEdit(const ControlTemplate& control, QDialog& dlg) {
    const std::uint32_t style = control.style;
    if ((style & ES_MULTILINE) != 0) {
        auto* edit = new QPlainTextEdit(&dlg);
        const bool scrollsSideways = (style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0;
        edit->setLineWrapMode(scrollsSideways ? QPlainTextEdit::NoWrap
                                              : QPlainTextEdit::WidgetWidth);
        edit->setTabChangesFocus(true);
        edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                   : Qt::ScrollBarAlwaysOff);
        edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                     : Qt::ScrollBarAlwaysOff);
        edit->setReadOnly((style & ES_READONLY) != 0);
        if ((style & WS_BORDER) == 0) {
            edit->setFrameShape(QFrame::NoFrame);
        }
        return edit;
    }
    auto* edit = new QLineEdit(control.caption.toString(), &dlg);
    edit->setFrame((style & WS_BORDER) != 0);
    edit->setReadOnly((style & ES_READONLY) != 0);
    if ((style & ES_NUMBER) != 0) {
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(kDigitsOnlyPattern.toString()), edit));
    }
    return edit;
}

QWidget* CreateStatic(const ControlTemplate& control, QDialog& dlg, const QIcon& icon) {
    auto* label = new QLabel(&dlg);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if ((control.style & SS_TYPEMASK) == SS_ICON) {
        const BaseUnits units = DialogBaseUnits(dlg.font());
        const QSize box = MapDialogRect(ControlBox(control), units).size();
        const int side = std::min(box.width(), box.height());
        label->setPixmap(icon.pixmap(side, side));
    } else {
        // Plain text: the captions hold no mnemonics, so SS_NOPREFIX changes nothing here.
        label->setTextFormat(Qt::PlainText);
        label->setText(control.caption.toString());
    }
    return label;
}

QWidget* CreateComboBox(const ControlTemplate& control, QDialog& dlg) {
    auto* combo = new QComboBox(&dlg);
    combo->setEditable((control.style & CBS_TYPEMASK) == CBS_DROPDOWN);
    // The box takes text exactly as typed: Qt's inline completion from the list is off.
    combo->setCompleter(nullptr);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setProperty(kSortedProperty, (control.style & CBS_SORT) != 0);
    return combo;
}

QWidget* CreateControl(const ControlTemplate& control, QDialog& dlg, const QIcon& icon) {
    switch (control.kind) {
        case ControlClass::kButton:
            return CreateButton(control, dlg);
        case ControlClass::kEdit:
            return CreateEdit(control, dlg);
        case ControlClass::kStatic:
            return CreateStatic(control, dlg, icon);
        case ControlClass::kComboBox:
            return CreateComboBox(control, dlg);
    }
    return nullptr;
}

Qt::WindowFlags FrameFlags(std::uint32_t style) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((style & WS_CAPTION) == WS_CAPTION) {
        flags |= Qt::WindowTitleHint;
    }
    if ((style & WS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    if ((style & WS_MINIMIZEBOX) != 0) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    if ((style & WS_MAXIMIZEBOX) != 0) {
        flags |= Qt::WindowMaximizeButtonHint;
    }
    return flags;
}

}  // namespace

QFont DialogFont(int pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(pointSize);
    return font;
}

BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(kBaseUnitLetters.toString());
    return {(letters / kLettersInAlphabet + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const QRect& dialogUnits, BaseUnits units) {
    const int left = MulDivRound(dialogUnits.x(), units.cx, kDialogUnitsPerBaseX);
    const int top = MulDivRound(dialogUnits.y(), units.cy, kDialogUnitsPerBaseY);
    const int right =
        MulDivRound(dialogUnits.x() + dialogUnits.width(), units.cx, kDialogUnitsPerBaseX);
    const int bottom =
        MulDivRound(dialogUnits.y() + dialogUnits.height(), units.cy, kDialogUnitsPerBaseY);
    return QRect(left, top, right - left, bottom - top);
}

QRect ControlBox(const ControlTemplate& control) {
    int height = control.cy;
    if (control.kind == ControlClass::kComboBox &&
        ((control.style & CBS_TYPEMASK) == CBS_DROPDOWN ||
         (control.style & CBS_TYPEMASK) == CBS_DROPDOWNLIST)) {
        height = kDropDownClosedHeightDu;
    }
    return QRect(control.x, control.y, control.cx, height);
}

void CreateDialogFromTemplate(QDialog& dlg, const DialogTemplate& dialog, const QIcon& icon) {
    dlg.setFont(DialogFont(dialog.fontPointSize));
    const BaseUnits units = DialogBaseUnits(dlg.font());
    dlg.setWindowTitle(dialog.caption.toString());
    dlg.setWindowFlags(FrameFlags(dialog.style));
    dlg.setFixedSize(MapDialogRect(QRect(0, 0, dialog.cx, dialog.cy), units).size());

    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = CreateControl(control, dlg, icon);
        SetDlgCtrlID(widget, control.id);
        QRect rect = MapDialogRect(ControlBox(control), units);
        // The template's label widths suit narrower fonts than some desktops use: a label is
        // widened as far as its text needs, so that no caption is cut off.
        if (auto* label = qobject_cast<QLabel*>(widget);
            label != nullptr && label->pixmap().isNull()) {
            rect.setWidth(std::max(rect.width(), TextWidth(*label)));
        }
        widget->setGeometry(rect);
        if (widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocusPolicy((control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus
                                                                     : Qt::ClickFocus);
        }
        widget->setVisible((control.style & WS_VISIBLE) != 0);
    }
}

QWidget* GetDlgItem(const QWidget* dlg, int id) {
    const auto children = dlg->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        const QVariant value = child->property(kControlIdProperty);
        if (value.isValid() && value.toInt() == id) {
            return child;
        }
    }
    return nullptr;
}

void SetDlgCtrlID(QWidget* widget, int id) {
    widget->setProperty(kControlIdProperty, id);
}

int GetDlgCtrlID(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant value = w->property(kControlIdProperty);
        if (value.isValid()) {
            return value.toInt();
        }
        if (w->isWindow()) {
            break;
        }
    }
    return 0;
}

int AddComboString(QComboBox* comboBox, const QString& text) {
    int index = comboBox->count();
    if (comboBox->property(kSortedProperty).toBool()) {
        index = 0;
        while (index < comboBox->count() &&
               QString::compare(comboBox->itemText(index), text, Qt::CaseInsensitive) <= 0) {
            ++index;
        }
    }
    comboBox->insertItem(index, text);
    return index;
}

// SPDX-License-Identifier: MIT
#include "DialogTemplate.h"

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

#include "EditText.h"
#include "ResponseView.h"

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

// A button's caption keeps this much air, in pixels, on each side within the button's contents.
constexpr int kCaptionAirPixels = 2;
// A button's caption that does not fit is set smaller, down to this share of the dialog font.
constexpr int kSmallestCaptionPercent = 70;

// The width that `text` covers in `font`, ink included.
int TextWidth(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
}

bool IsTextLabel(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label != nullptr && label->pixmap().isNull();
}

// How far `label` may reach to the right: up to the nearest control that begins to its right
// on the same row (a group box only frames its fields and does not count), or the dialog's
// edge.
int RoomRightOf(const QWidget& label, const QDialog& dlg) {
    const QRect rect = label.geometry();
    int right = dlg.width();
    const auto children = dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* other : children) {
        const QRect box = other->geometry();
        if (other == &label || other->isHidden() || qobject_cast<const QGroupBox*>(other) ||
            box.top() > rect.bottom() || box.bottom() < rect.top() || box.left() <= rect.left()) {
            continue;
        }
        right = std::min(right, box.left());
    }
    return right - rect.left();
}

// The template's label widths suit narrower fonts than some desktops use: a label is widened
// as far as its text needs, but never into the next control. A caption that still does not fit
// is the one that yields: it is shown elided, whole in its tool tip.
void FitLabel(QLabel& label, const QDialog& dlg) {
    const QString caption = label.text();
    QRect rect = label.geometry();
    rect.setWidth(std::min(std::max(rect.width(), TextWidth(label.font(), caption)),
                           RoomRightOf(label, dlg)));
    label.setGeometry(rect);
    if (TextWidth(label.font(), caption) <= rect.width()) {
        return;
    }
    const QFontMetrics metrics(label.font());
    QString shown;
    for (int width = rect.width(); width > 0; --width) {
        shown = metrics.elidedText(caption, Qt::ElideRight, width);
        if (TextWidth(label.font(), shown) <= rect.width()) {
            break;
        }
    }
    label.setText(shown);
    label.setToolTip(caption);
}

// A push button's caption that would touch its edges is set in a smaller font until it fits,
// so that the whole caption shows while the button keeps its place and size.
void FitButtonCaption(QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const int room =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button).width() -
        2 * kCaptionAirPixels;
    QFont font = button.font();
    const int fullPixels = QFontInfo(font).pixelSize();
    const int smallest = fullPixels * kSmallestCaptionPercent / 100;
    for (int pixels = fullPixels;
         QFontMetrics(font).horizontalAdvance(button.text()) > room && pixels > smallest;) {
        font.setPixelSize(--pixels);
    }
    if (font != button.font()) {
        button.setFont(font);
    }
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

// The scroll bars and the frame of a multi-line edit, as its style asks.
void SetUpScrollArea(QAbstractScrollArea& area, std::uint32_t style) {
    area.setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
    area.setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAlwaysOff);
    if ((style & WS_BORDER) == 0) {
        area.setFrameShape(QFrame::NoFrame);
    }
}

QWidget* CreateEdit(const ControlTemplate& control, QDialog& dlg) {
    const std::uint32_t style = control.style;
    if ((style & ES_MULTILINE) != 0 && control.id == IDC_RESPONSE) {
        // The response view paints the rows it shows straight from the response text; its
        // editable copy takes the same scroll bars and frame.
        auto* view = new ResponseView(&dlg);
        SetUpScrollArea(*view, style);
        SetUpScrollArea(*view->Editor(), style);
        return view;
    }
    if ((style & ES_MULTILINE) != 0) {
        auto* edit = new MultiLineEdit(&dlg);
        const bool scrollsSideways = (style & (ES_AUTOHSCROLL | WS_HSCROLL)) != 0;
        edit->setLineWrapMode(scrollsSideways ? QPlainTextEdit::NoWrap
                                              : QPlainTextEdit::WidgetWidth);
        edit->setTabChangesFocus(true);
        SetUpScrollArea(*edit, style);
        edit->setReadOnly((style & ES_READONLY) != 0);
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
    CreateDialogFromTemplate(dlg, dialog, icon, DialogFont(dialog.fontPointSize));
}

void CreateDialogFromTemplate(QDialog& dlg, const DialogTemplate& dialog, const QIcon& icon,
                              const QFont& font) {
    dlg.setFont(font);
    const BaseUnits units = DialogBaseUnits(dlg.font());
    dlg.setWindowTitle(dialog.caption.toString());
    dlg.setWindowFlags(FrameFlags(dialog.style));
    dlg.setFixedSize(MapDialogRect(QRect(0, 0, dialog.cx, dialog.cy), units).size());

    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = CreateControl(control, dlg, icon);
        SetDlgCtrlID(widget, control.id);
        widget->setGeometry(MapDialogRect(ControlBox(control), units));
        if (widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocusPolicy((control.style & WS_TABSTOP) != 0 ? Qt::StrongFocus
                                                                     : Qt::ClickFocus);
        }
        widget->setVisible((control.style & WS_VISIBLE) != 0);
    }
    // Captions are fitted once every control has its place.
    const auto children = dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (IsTextLabel(child)) {
            FitLabel(*qobject_cast<QLabel*>(child), dlg);
        } else if (auto* button = qobject_cast<QPushButton*>(child)) {
            FitButtonCaption(*button);
        }
    }
}

void NameFields(QDialog& dlg, std::span<const FieldName> names) {
    const auto labels = dlg.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (const FieldName& entry : names) {
        QWidget* field = GetDlgItem(&dlg, entry.id);
        if (field == nullptr) {
            continue;
        }
        if (entry.label.isEmpty()) {
            field->setAccessibleName(entry.name.toString());
            // An editable combo box is named by its text on Linux: the name goes to its edit
            // field too, which assistive technology is given as the box's focus.
            if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit()) {
                combo->lineEdit()->setAccessibleName(entry.name.toString());
            }
            continue;
        }
        // A caption too long for its place is shown elided, whole in its tool tip.
        const auto label = std::find_if(labels.begin(), labels.end(), [&](const QLabel* l) {
            return l->text() == entry.label || l->toolTip() == entry.label;
        });
        if (label != labels.end()) {
            (*label)->setBuddy(field);
        }
        QStringView name = entry.label;
        if (name.endsWith(u':')) {
            name.chop(1);
        }
        field->setAccessibleName(name.toString());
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

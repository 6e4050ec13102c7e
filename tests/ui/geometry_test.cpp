// SPDX-License-Identifier: MIT
// The main window's layout: every control where its template puts it (through the dialog
// font's base units), no control over another except a group box around its own fields, the
// status bar along the bottom, the tab order, and captions that fit their controls.

#include <QAbstractButton>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <vector>

#include "DialogTemplate.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

namespace {

// A caption keeps this much air between its text and its button's contents edge.
constexpr int kCaptionAirPixels = 2;

// The base units as the dialog manager takes them: the average width of A-Z and a-z, rounded,
// and the character height.
BaseUnits ExpectedBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

int ToPixels(int dialogUnits, int baseUnit, int unitsPerBase) {
    return qRound(static_cast<double>(dialogUnits) * baseUnit / unitsPerBase);
}

QRect ExpectedRect(const ControlTemplate& control, BaseUnits units) {
    const bool dropDown = control.kind == ControlClass::kComboBox;
    const int height = dropDown ? kDropDownClosedHeightDu : control.cy;
    const int left = ToPixels(control.x, units.cx, 4);
    const int top = ToPixels(control.y, units.cy, 8);
    const int right = ToPixels(control.x + control.cx, units.cx, 4);
    const int bottom = ToPixels(control.y + height, units.cy, 8);
    return QRect(left, top, right - left, bottom - top);
}

// The width that a label's text needs, ink included.
int TextWidth(const QLabel& label) {
    const QFontMetrics metrics(label.font());
    return std::max(metrics.horizontalAdvance(label.text()),
                    metrics.boundingRect(label.text()).right() + 1);
}

// The control of a template entry: by its ID, or for a static control by its caption.
QWidget* ControlOf(const QWidget& dlg, const ControlTemplate& control) {
    if (control.id != IDC_STATIC) {
        return GetDlgItem(&dlg, control.id);
    }
    for (QWidget* child : dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const auto* label = qobject_cast<QLabel*>(child);
        const auto* box = qobject_cast<QGroupBox*>(child);
        if ((label != nullptr &&
             (label->text() == control.caption || label->toolTip() == control.caption)) ||
            (box != nullptr && box->title() == control.caption)) {
            return child;
        }
    }
    return nullptr;
}

// The controls in template order (group boxes and labels included).
std::vector<QWidget*> TemplateControls(const QWidget& dlg) {
    std::vector<QWidget*> controls;
    for (const ControlTemplate& control : kMainDialogControls) {
        controls.push_back(ControlOf(dlg, control));
    }
    return controls;
}

bool IsLabel(const QWidget* widget) {
    const auto* label = qobject_cast<const QLabel*>(widget);
    return label != nullptr && label->pixmap().isNull();
}

// How far a label of the template may reach to the right: up to the nearest control that
// begins to its right on the same row (a group box frames, it does not count), or the
// dialog's edge.
int RoomRightOf(const ControlTemplate& label, const QRect& rect, const DialogTemplate& dialog,
                BaseUnits units) {
    int right = MapDialogRect(QRect(0, 0, dialog.cx, dialog.cy), units).right() + 1;
    for (const ControlTemplate& other : dialog.controls) {
        const QRect box = ExpectedRect(other, units);
        const bool frame =
            other.kind == ControlClass::kButton && (other.style & BS_TYPEMASK) == BS_GROUPBOX;
        if (&other == &label || frame || box.top() > rect.bottom() || box.bottom() < rect.top() ||
            box.left() <= rect.left()) {
            continue;
        }
        right = std::min(right, box.left());
    }
    return right - rect.left();
}

// The room a push button gives its caption: its contents, less a little air on each side.
int CaptionRoom(const QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const QRect contents =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    return contents.width() - 2 * kCaptionAirPixels;
}

// What a dialog built from the main template with `font` shows: labels, buttons and fields.
struct BuiltDialog {
    QDialog dlg;
    explicit BuiltDialog(const QFont& font) {
        CreateDialogFromTemplate(dlg, kMainDialogTemplate, QIcon(), font);
    }
};

}  // namespace

class GeometryTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void clientAreaIsTheTemplateSize() {
        const BaseUnits units = ExpectedBaseUnits(m_dlg->font());
        QVERIFY(units.cx > 0 && units.cy > 0);
        QCOMPARE(m_dlg->size(), QSize(ToPixels(527, units.cx, 4), ToPixels(285, units.cy, 8)));
        QCOMPARE(m_dlg->font().pointSize(), 9);
    }

    void everyControlIsWhereItsTemplatePutsIt() {
        const BaseUnits units = ExpectedBaseUnits(m_dlg->font());
        const std::vector<QWidget*> controls = TemplateControls(*m_dlg);
        QCOMPARE(controls.size(), std::size_t{21});
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const ControlTemplate& control = kMainDialogControls[i];
            QWidget* widget = controls[i];
            QVERIFY(widget != nullptr);
            QCOMPARE(GetDlgCtrlID(widget), control.id);
            QRect expected = ExpectedRect(control, units);
            // A label is widened as far as its text needs, but never into the next control.
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                expected.setWidth(
                    std::min(std::max(expected.width(), TextWidth(*label)),
                             RoomRightOf(control, expected, kMainDialogTemplate, units)));
            }
            QCOMPARE(widget->geometry(), expected);
            QVERIFY(widget->isVisible());
            if (!control.caption.isEmpty()) {
                if (auto* label = qobject_cast<QLabel*>(widget)) {
                    QCOMPARE(label->text(), control.caption.toString());
                } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                    QCOMPARE(button->text(), control.caption.toString());
                } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
                    QCOMPARE(box->title(), control.caption.toString());
                }
            }
        }
    }

    void noControlCoversAnotherExceptAGroupBoxAroundItsFields() {
        std::vector<QWidget*> controls = TemplateControls(*m_dlg);
        controls.push_back(m_dlg->m_pStatusBar);
        int framedFields = 0;
        for (std::size_t i = 0; i < controls.size(); ++i) {
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                const QRect a = controls[i]->geometry();
                const QRect b = controls[j]->geometry();
                if (!a.intersects(b)) {
                    continue;
                }
                const bool aFramesB =
                    qobject_cast<QGroupBox*>(controls[i]) != nullptr && a.contains(b);
                const bool bFramesA =
                    qobject_cast<QGroupBox*>(controls[j]) != nullptr && b.contains(a);
                if (aFramesB || bFramesA) {
                    ++framedFields;
                    continue;
                }
                QFAIL(qPrintable(QStringLiteral("controls %1 and %2 overlap").arg(i).arg(j)));
            }
        }
        // Host, port, method and two labels; listen port, wait time, listen button and two labels.
        QCOMPARE(framedFields, 10);
    }

    void groupBoxesLieUnderTheirFields() {
        // A click inside a group box's frame reaches the field, not the frame.
        for (const int id :
             {IDC_HOST, IDC_PORT, IDC_METHOD, IDC_LISTEN_PORT, IDC_WAIT_SECONDS, IDC_LISTEN}) {
            QWidget* field = GetDlgItem(m_dlg.get(), id);
            QWidget* hit = m_dlg->childAt(field->geometry().center());
            QVERIFY(hit == field || field->isAncestorOf(hit));
        }
    }

    void statusBarSpansTheBottom() {
        QStatusBar* bar = m_dlg->m_pStatusBar;
        QVERIFY(bar != nullptr);
        QCOMPARE(GetDlgCtrlID(bar), IDC_STATUSBAR);
        QVERIFY(bar->isVisible());
        QVERIFY(!bar->isSizeGripEnabled());
        const QRect rect = bar->geometry();
        QCOMPARE(rect.left(), 0);
        QCOMPARE(rect.width(), m_dlg->width());
        QCOMPARE(rect.bottom() + 1, m_dlg->height());
        QVERIFY(rect.height() >= bar->fontMetrics().height());
        // It stays below the row of buttons.
        QVERIFY(rect.top() >= GetDlgItem(m_dlg.get(), IDC_SUBMIT)->geometry().bottom());
    }

    void tabOrderIsTemplateOrder() {
        std::vector<QWidget*> expected;
        for (const ControlTemplate& control : kMainDialogControls) {
            if ((control.style & WS_TABSTOP) != 0) {
                expected.push_back(GetDlgItem(m_dlg.get(), control.id));
            }
        }
        QWidget* current = expected.front();
        current->setFocus(Qt::TabFocusReason);
        for (std::size_t i = 1; i <= expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QWidget* want = expected[i % expected.size()];
            QVERIFY2(
                focus == want || want->isAncestorOf(focus),
                qPrintable(
                    QStringLiteral("tab stop %1 is control %2").arg(i).arg(GetDlgCtrlID(focus))));
        }
    }

    void theWindowReadsAsDescribed() {
        // The six buttons form one row, left to right in this order.
        const int row[] = {IDC_GET_LEN, IDC_DATA_LEN,  IDC_RESTORE,
                           IDC_STOP,    IDC_OPEN_FILE, IDC_SUBMIT};
        for (std::size_t i = 1; i < std::size(row); ++i) {
            const QRect left = GetDlgItem(m_dlg.get(), row[i - 1])->geometry();
            const QRect right = GetDlgItem(m_dlg.get(), row[i])->geometry();
            QCOMPARE(right.top(), left.top());
            QVERIFY(right.left() > left.right());
        }
        // The request text above the data text, both above the buttons, the response view on
        // the right down to the buttons' row, the two groups across the top.
        const QRect request = GetDlgItem(m_dlg.get(), IDC_REQUEST)->geometry();
        const QRect data = GetDlgItem(m_dlg.get(), IDC_DATA)->geometry();
        const QRect response = GetDlgItem(m_dlg.get(), IDC_RESPONSE)->geometry();
        const QRect submit = GetDlgItem(m_dlg.get(), IDC_SUBMIT)->geometry();
        QVERIFY(request.bottom() < data.top());
        QVERIFY(data.bottom() < submit.top());
        QVERIFY(response.left() > request.right());
        QVERIFY(response.bottom() >= submit.top() && response.bottom() <= submit.bottom());
        for (const int id : {IDC_HOST, IDC_PORT, IDC_METHOD, IDC_LISTEN_PORT, IDC_WAIT_SECONDS}) {
            QVERIFY(GetDlgItem(m_dlg.get(), id)->geometry().bottom() < request.top());
        }
        QVERIFY(GetDlgItem(m_dlg.get(), IDC_LISTEN_PORT)->geometry().left() > response.left());
    }

    // At the template's font every caption is shown whole, in the dialog's font, and no
    // button's caption touches its edges.
    void captionsFitTheirControls() {
        for (QWidget* widget : TemplateControls(*m_dlg)) {
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                QVERIFY2(TextWidth(*label) <= label->width(), qPrintable(label->text()));
                QVERIFY(label->toolTip().isEmpty());
            } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QVERIFY2(
                    button->fontMetrics().horizontalAdvance(button->text()) <= CaptionRoom(*button),
                    qPrintable(button->text()));
                QCOMPARE(button->font(), m_dlg->font());
            }
        }
    }

    // Under other desktop fonts (a CJK font whose Latin letters are narrow makes the Chinese
    // captions wide for the dialog units; larger sizes round differently) the fields and
    // buttons stay where the template puts them; a label that cannot show its caption before
    // the next control shows it elided, with the whole caption as its tool tip, and never
    // reaches into that control; a button's caption is set smaller until it fits.
    void otherFontsElideLabelsAndNeverMoveAField_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("mustElide");  // the Chinese captions are too wide for the rows
        QTest::newRow("desktop font, 9 pt") << QString() << 9 << false;
        QTest::newRow("desktop font, 11 pt") << QString() << 11 << false;
        QTest::newRow("desktop font, 14 pt") << QString() << 14 << false;
        QTest::newRow("Noto Sans CJK SC, 9 pt") << QStringLiteral("Noto Sans CJK SC") << 9 << false;
        QTest::newRow("Noto Sans Mono CJK SC, 9 pt")
            << QStringLiteral("Noto Sans Mono CJK SC") << 9 << true;
        QTest::newRow("Noto Sans Mono CJK SC, 12 pt")
            << QStringLiteral("Noto Sans Mono CJK SC") << 12 << true;
    }
    void otherFontsElideLabelsAndNeverMoveAField() {
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(bool, mustElide);
        QFont font = DialogFont(pointSize);
        if (!family.isEmpty()) {
            font.setFamily(family);
            if (QFontInfo(font).family() != family) {
                QSKIP("the font is not installed (Debian's fonts-noto-cjk)");
            }
        }
        BuiltDialog built(font);
        const BaseUnits units = DialogBaseUnits(built.dlg.font());
        const auto children = built.dlg.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        int labels = 0;
        int elided = 0;
        for (const ControlTemplate& control : kMainDialogControls) {
            QWidget* widget = ControlOf(built.dlg, control);
            QVERIFY(widget != nullptr);
            const QRect rect = widget->geometry();
            const QRect expected = ExpectedRect(control, units);
            if (!IsLabel(widget)) {
                QCOMPARE(rect, expected);
            }
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                QCOMPARE(button->text(), control.caption.toString());
                QVERIFY2(
                    button->fontMetrics().horizontalAdvance(button->text()) <= CaptionRoom(*button),
                    qPrintable(button->text()));
            }
            auto* label = qobject_cast<QLabel*>(widget);
            if (!IsLabel(widget)) {
                continue;
            }
            ++labels;
            QCOMPARE(rect.topLeft(), expected.topLeft());
            QVERIFY(rect.width() >= 1);
            const QString caption = control.caption.toString();
            const int textWidth = QFontMetrics(label->font()).horizontalAdvance(caption);
            if (label->text() == caption) {
                QVERIFY2(TextWidth(*label) <= rect.width(), qPrintable(caption));
            } else {
                // Elided: a beginning of the caption and an ellipsis, within the label.
                QVERIFY2(label->text().endsWith(QChar(0x2026)), qPrintable(label->text()));
                QVERIFY(caption.startsWith(label->text().chopped(1)));
                QVERIFY2(TextWidth(*label) <= rect.width(), qPrintable(label->text()));
                QVERIFY(textWidth > rect.width());
                QCOMPARE(label->toolTip(), caption);
                ++elided;
            }
            // No label reaches into another control.
            for (QWidget* other : children) {
                if (other != widget && qobject_cast<QGroupBox*>(other) == nullptr &&
                    !IsLabel(other)) {
                    QVERIFY2(!rect.intersects(other->geometry()),
                             qPrintable(caption + QStringLiteral(" overlaps a control")));
                }
            }
        }
        QCOMPARE(labels, 4);
        if (mustElide) {
            QVERIFY(elided > 0);
        }
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(GeometryTest)
#include "geometry_test.moc"

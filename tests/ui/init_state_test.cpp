// SPDX-License-Identifier: MIT
// The main window right after it has been initialised: caption, defaults, the fields' accessible
// names, method box, status text, flags, focus, the response view's font and colour, and the
// window's frame.

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

const QString kExpectedRequest = QStringLiteral(
    "GET / HTTP/1.1\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)\r\n"
    "Host: www.example.com\r\n"
    "\r\n");

// How far from the screen's centre a window may open while its frame is not known yet.
constexpr int kFrameAllowanceX = 11;
constexpr int kFrameAllowanceY = 41;

// A dark desktop colour scheme, as a dark theme gives the application.
const QColor kDarkBase(42, 42, 42);
QPalette DarkPalette() {
    QPalette palette;
    const QColor window(53, 53, 53);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, Qt::white);
        palette.setColor(group, QPalette::Base, kDarkBase);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, Qt::white);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    return palette;
}

// Puts the application's palette back when the test ends.
struct PaletteGuard {
    const QPalette saved = QApplication::palette();
    ~PaletteGuard() { QApplication::setPalette(saved); }
};

// The least contrast of normal text that reads well (WCAG AA).
constexpr double kReadableContrast = 4.5;

double RelativeLuminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class InitStateTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void captionAndFieldDefaults_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host") << IDC_HOST << QStringLiteral("www.example.com");
        QTest::newRow("port") << IDC_PORT << QStringLiteral("80");
        QTest::newRow("listen port") << IDC_LISTEN_PORT << QStringLiteral("8000");
        QTest::newRow("wait time") << IDC_WAIT_SECONDS << QStringLiteral("10");
    }
    void captionAndFieldDefaults() {
        QFETCH(int, id);
        QFETCH(QString, expected);
        QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Korvanel -v1.07-"));
        auto* field = Control<QLineEdit>(*m_dlg, id);
        QVERIFY(field != nullptr);
        QCOMPARE(field->text(), expected);
    }

    // A screen reader names each field: by its label, which has the field as its buddy, or by
    // a name of its own where the window shows no label.
    void everyFieldHasAnAccessibleName_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");  // the label's caption, empty when there is none
        QTest::newRow("host") << IDC_HOST << QStringLiteral("主机名") << QStringLiteral("主机名:");
        QTest::newRow("port") << IDC_PORT << QStringLiteral("端口号") << QStringLiteral("端口号:");
        QTest::newRow("listen port")
            << IDC_LISTEN_PORT << QStringLiteral("监听端口") << QStringLiteral("监听端口:");
        QTest::newRow("wait time")
            << IDC_WAIT_SECONDS << QStringLiteral("等待时间(s)") << QStringLiteral("等待时间(s):");
        QTest::newRow("method") << IDC_METHOD << QStringLiteral("请求方法") << QString();
        QTest::newRow("request") << IDC_REQUEST << QStringLiteral("请求内容") << QString();
        QTest::newRow("data") << IDC_DATA << QStringLiteral("POST数据") << QString();
        QTest::newRow("response") << IDC_RESPONSE << QStringLiteral("响应数据") << QString();
    }
    void everyFieldHasAnAccessibleName() {
        QFETCH(int, id);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QWidget* field = GetDlgItem(m_dlg.get(), id);
        QVERIFY(field != nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible != nullptr);
        // An editable combo box is named by its text on Linux; the edit field that assistive
        // technology is given as its focus carries the name.
        if (auto* combo = qobject_cast<QComboBox*>(field)) {
            accessible = accessible->focusChild();
            QVERIFY(accessible != nullptr);
            QCOMPARE(accessible->object(), combo->lineEdit());
        }
        QCOMPARE(accessible->text(QAccessible::Name), name);
        if (label.isEmpty()) {
            return;
        }
        const auto labels = m_dlg->findChildren<QLabel*>();
        const auto buddyOf = std::find_if(labels.begin(), labels.end(),
                                          [&](const QLabel* l) { return l->buddy() == field; });
        QVERIFY(buddyOf != labels.end());
        // A caption elided for want of room is whole in its tool tip.
        const QString caption =
            (*buddyOf)->toolTip().isEmpty() ? (*buddyOf)->text() : (*buddyOf)->toolTip();
        QCOMPARE(caption, label);
        // Assistive technology finds the label from the field.
        const auto relations = accessible->relations(QAccessible::Label);
        QVERIFY(std::any_of(relations.begin(), relations.end(), [&](const auto& relation) {
            return relation.first->object() == *buddyOf;
        }));
    }

    void multiLineDefaults() {
        QCOMPARE(uitest::TextWithCrLf(*Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)),
                 kExpectedRequest);
        QCOMPARE(DefaultRequest(), kExpectedRequest);
        QVERIFY(Control<QPlainTextEdit>(*m_dlg, IDC_DATA)->document()->isEmpty());
        QVERIFY(Control<ResponseView>(*m_dlg, IDC_RESPONSE)->Text().isEmpty());
        // The members hold the start-up values too.
        QCOMPARE(m_dlg->m_strRequest, kExpectedRequest);
        QCOMPARE(m_dlg->m_strHost, QStringLiteral("www.example.com"));
        QCOMPARE(m_dlg->m_strPort, QStringLiteral("80"));
        QCOMPARE(m_dlg->m_strListenPort, QStringLiteral("8000"));
        QCOMPARE(m_dlg->m_strWaitSeconds, QStringLiteral("10"));
        QVERIFY(m_dlg->m_strData.isEmpty());
    }

    void methodBoxListsGetAndPostAndShowsGet() {
        auto* method = Control<QComboBox>(*m_dlg, IDC_METHOD);
        QVERIFY(method != nullptr);
        QVERIFY(method->isEditable());
        QCOMPARE(method->insertPolicy(), QComboBox::NoInsert);
        QCOMPARE(method->count(), 2);
        QCOMPARE(method->itemText(0), QStringLiteral("GET"));
        QCOMPARE(method->itemText(1), QStringLiteral("POST"));
        QCOMPARE(method->currentText(), QStringLiteral("GET"));
        // The member receives the box's text only at the first save.
        QVERIFY(m_dlg->m_strMethod.isEmpty());
    }

    void statusFlagsAndFocus() {
        QCOMPARE(m_dlg->StatusText(), QStringLiteral("窗口初始化完毕!"));
        QVERIFY(!m_dlg->IsListening());
        QVERIFY(!m_dlg->IsRequestRunning());
        QVERIFY(!m_dlg->IsServing());
        QVERIFY(m_dlg->m_pClientEndpoint == nullptr);
        QVERIFY(m_dlg->m_pListener == nullptr);
        QVERIFY(!m_dlg->m_hClientThread);
        QVERIFY(!m_dlg->m_hListenThread);
        auto* request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST);
        QCOMPARE(QApplication::focusWidget(), request);
        QVERIFY(m_dlg->m_submitButton->isEnabled());
        QCOMPARE(m_dlg->m_submitButton, Control<QPushButton>(*m_dlg, IDC_SUBMIT));
        QCOMPARE(m_dlg->m_listenButton, Control<QPushButton>(*m_dlg, IDC_LISTEN));
        QCOMPARE(m_dlg->m_responseView, Control<ResponseView>(*m_dlg, IDC_RESPONSE));
        QCOMPARE(m_dlg->m_listenButton->text(), QStringLiteral("开始监听"));
    }

    void responseViewHasFixedPitchTwelvePixelFont() {
        const QFont font = m_dlg->m_responseView->font();
        QCOMPARE(QFontInfo(font).pixelSize(), 12);
        const QFontMetrics metrics(font);
        const int cell = metrics.horizontalAdvance(u'0');
        QVERIFY(cell > 0);
        for (const QChar ch : {u'i', u'W', u'.', u'|', u' '}) {
            QCOMPARE(metrics.horizontalAdvance(ch), cell);
        }
        // A whole dump row (66 characters) fits beside the scroll bar.
        QVERIFY(metrics.horizontalAdvance(QString(66, u'W')) <
                m_dlg->m_responseView->viewport()->width());
        // The other controls keep the dialog's font.
        QCOMPARE(Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->font(), m_dlg->font());
    }

    void responseViewTextIsBlueInEveryState() {
        const QColor blue(0, 0, 255);
        for (QWidget* view : {static_cast<QWidget*>(m_dlg->m_responseView),
                              static_cast<QWidget*>(m_dlg->m_responseView->Editor())}) {
            const QPalette palette = view->palette();
            for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                QCOMPARE(palette.color(group, QPalette::Text), blue);
            }
        }
        const QPalette request = Control<QPlainTextEdit>(*m_dlg, IDC_REQUEST)->palette();
        QVERIFY(request.color(QPalette::Active, QPalette::Text) != blue);
    }

    // Under a dark desktop scheme the view keeps its blue text, on a light background of its
    // own, so that the text reads as well as on a light desktop.
    void responseViewStaysLightOnADarkPalette() {
        const PaletteGuard guard;
        QApplication::setPalette(DarkPalette());
        const auto dlg = uitest::ShowNewDialog();
        ResponseView* view = dlg->m_responseView;

        const QColor blue(0, 0, 255);
        const QPalette palette = view->palette();
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            QCOMPARE(palette.color(group, QPalette::Text), blue);
            const double contrast = ContrastRatio(palette.color(group, QPalette::Base), blue);
            QVERIFY2(contrast >= kReadableContrast, qPrintable(QString::number(contrast)));
        }
        // What is painted: the empty part of the view is light, and text typed into it (its
        // editable copy) blue.
        const QImage empty = view->viewport()->grab().toImage();
        const QColor background = empty.pixelColor(empty.width() - 3, empty.height() - 3);
        QVERIFY2(ContrastRatio(background, blue) >= kReadableContrast,
                 qPrintable(background.name()));
        view->SetPlainText(QString(40, u'W'));
        const QImage written = view->grab().toImage();
        bool bluePixel = false;
        for (int x = 0; x < written.width() && !bluePixel; ++x) {
            for (int y = 0; y < written.height() / 4 && !bluePixel; ++y) {
                const QColor c = written.pixelColor(x, y);
                bluePixel = c.blue() > 200 && c.red() < 60 && c.green() < 60;
            }
        }
        QVERIFY(bluePixel);
        // The other fields follow the desktop's scheme.
        const QPalette request = Control<QPlainTextEdit>(*dlg, IDC_REQUEST)->palette();
        QCOMPARE(request.color(QPalette::Active, QPalette::Base), kDarkBase);
    }

    void fixedFrameWithMinimiseAndIcon() {
        QCOMPARE(m_dlg->minimumSize(), m_dlg->maximumSize());
        const Qt::WindowFlags flags = m_dlg->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        // Opened centred on the screen. Before the window manager has framed it, Qt places a
        // window as if its frame took up to 10 pixels at the side and 40 above; along an axis
        // where the screen is too small, the window starts at the screen's edge.
        const QRect screen = m_dlg->screen()->availableGeometry();
        const QRect frame = m_dlg->frameGeometry();
        if (frame.width() <= screen.width()) {
            QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= kFrameAllowanceX);
        } else {
            QCOMPARE(frame.left(), screen.left());
        }
        if (frame.height() <= screen.height()) {
            QVERIFY(qAbs(frame.center().y() - screen.center().y()) <= kFrameAllowanceY);
        } else {
            QCOMPARE(frame.top(), screen.top());
        }
        QVERIFY(!m_dlg->windowIcon().isNull());
        // Every size of the hicolor theme, so that no size has to be scaled from another.
        const QList<QSize> sizes = m_dlg->windowIcon().availableSizes();
        for (int side : {16, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
        }
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(InitStateTest)
#include "init_state_test.moc"

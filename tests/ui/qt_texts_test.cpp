// SPDX-License-Identifier: MIT
// Qt's own texts in the window read in Simplified Chinese, as the rest of it does, whatever
// the locale: the standard button of the DATA's Len box and the text fields' context menus.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <memory>

#include "QtTranslations.h"
#include "ResponseView.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

using uitest::Control;

namespace {

// A menu item's text as a person reads it: without its mnemonic, "(&C)" or "&", and without
// the shortcut after a tab.
QString ReadableText(const QAction* action) {
    QString text = action->text().section(u'\t', 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(u'&');
    return text.trimmed();
}

QStringList MenuTexts(QMenu& menu) {
    QStringList texts;
    const auto actions = menu.actions();
    for (const QAction* action : actions) {
        if (!action->isSeparator()) {
            texts << ReadableText(action);
        }
    }
    return texts;
}

}  // namespace

class QtTextsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // An English locale: the texts must not depend on it.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // As the program's start does.
        QVERIFY(InstallQtTranslations());
    }
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    void dataLenBoxButtonReadsChinese() {
        QStringList buttons;
        QVERIFY(uitest::WithModalBox(
            [&] {
                QTest::mouseClick(Control<QAbstractButton>(*m_dlg, IDC_DATA_LEN), Qt::LeftButton);
            },
            [&](QWidget& box) {
                const auto found = box.findChildren<QAbstractButton*>();
                for (const QAbstractButton* button : found) {
                    buttons << button->text();
                }
            }));
        QCOMPARE(buttons, QStringList{QStringLiteral("确定")});
    }

    void textFieldMenusReadChinese_data() {
        QTest::addColumn<int>("id");
        QTest::newRow("host field") << IDC_HOST;
        QTest::newRow("request text") << IDC_REQUEST;
        QTest::newRow("response view") << IDC_RESPONSE;
    }
    void textFieldMenusReadChinese() {
        QFETCH(int, id);
        std::unique_ptr<QMenu> menu;
        if (auto* line = Control<QLineEdit>(*m_dlg, id)) {
            menu.reset(line->createStandardContextMenu());
        } else if (auto* text = Control<QPlainTextEdit>(*m_dlg, id)) {
            menu.reset(text->createStandardContextMenu());
        } else if (auto* view = Control<ResponseView>(*m_dlg, id)) {
            // The editable copy that typing into the view brings up.
            menu.reset(view->Editor()->createStandardContextMenu());
        }
        QVERIFY(menu != nullptr);
        const QStringList texts = MenuTexts(*menu);
        for (const char* expected : {"剪切", "复制", "粘贴", "全选"}) {
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), qPrintable(texts.join(u',')));
        }
        for (const char* english : {"Undo", "Copy", "Paste", "Select All"}) {
            QVERIFY2(!texts.contains(QLatin1String(english)), qPrintable(texts.join(u',')));
        }
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

QTEST_MAIN(QtTextsTest)
#include "qt_texts_test.moc"

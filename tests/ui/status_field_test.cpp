// SPDX-License-Identifier: MIT
// The status bar's fields as a screen reader hears them: the TLS field's accessible name says
// what it is, and the state it shows reaches assistive technology as its description, value
// and text; read both through Qt's accessible interface, as the bridge to the accessibility
// bus reads it, and over the real bus by a separate reader, the dialog shown on a virtual
// display.

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTest>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "QtWindowOps.h"
#include "StatusField.h"
#include "VodiRidareDlg.h"
#include "ui/UiTestSupport.h"

namespace {

constexpr char kShowTlsStateArg[] = "--show-tls-state";
const QString kFieldName = QStringLiteral("TLS状态");
// The TLS field's states, the warning after a cut connection included, and their words.
const korvanel::TlsState kUnverifiedCutState{"TLSv1.3", false, true};
const korvanel::TlsState kVerifiedState{"TLSv1.3", true, false};
const QString kUnverifiedCut = QStringLiteral("TLSv1.3 未验证证书,未经TLS关闭即断开");
const QString kVerified = QStringLiteral("TLSv1.3 已验证证书");

// A state as the helper below reads it: "<protocol> <verified 0|1> <cut short 0|1>".
QString StateLine(const korvanel::TlsState& state) {
    return QStringLiteral("%1 %2 %3")
        .arg(QString::fromStdString(state.protocol))
        .arg(state.bVerified ? 1 : 0)
        .arg(state.bCutShort ? 1 : 0);
}

korvanel::TlsState ReadStateLine(const QString& line) {
    const QStringList parts = line.split(u' ');
    return {parts.value(0).toStdString(), parts.value(1) == u"1", parts.value(2) == u"1"};
}

// Runs the window alone, as the program does, with the TLS field showing `state` (StateLine),
// and says "ready" on its standard output once it shows; each line it then reads on its
// standard input is the field's next state. It runs until it is killed.
int ShowTlsStateForReader(int argc, char** argv, const QString& state) {
    QApplication app(argc, argv);
    const std::unique_ptr<CVodiRidareDlg> dlg = uitest::ShowNewDialog();
    dlg->m_pWindowOps->ShowTlsState(nullptr, ReadStateLine(state));
    QByteArray input;
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier.setEnabled(false);
            return;
        }
        input.append(buffer, n);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QString next = QString::fromUtf8(input.left(end));
            input.remove(0, end + 1);
            dlg->m_pWindowOps->ShowTlsState(nullptr, ReadStateLine(next));
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}

// A program that the test starts and kills when it ends.
class Helper {
public:
    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QProcess& Process() { return m_process; }

    // Starts `program` and waits for its first line of output, which it returns (empty when it
    // ended or said nothing within the wait limit).
    QString StartAndReadLine(
        const QString& program, const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(program, args);
        if (!uitest::ProcessEventsUntil([&] {
                return m_process.canReadLine() || m_process.state() == QProcess::NotRunning;
            })) {
            return {};
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

// What a reader on the accessibility bus reads of the object named `name`: its role, name,
// description and text, keyed; empty when it found none. With `whileListening`, the reader then
// listens for the object's change of description, which `whileListening` makes, and what it
// heard is keyed "changed".
QMap<QString, QString> ReadOverBus(const QProcessEnvironment& env, const QString& name,
                                   const std::function<void()>& whileListening = {}) {
    QProcess reader;
    reader.setProcessEnvironment(env);
    QStringList args{QStringLiteral(KORVANEL_SOURCE_DIR "/tests/support/ui/atspi_read.py"), name,
                     QStringLiteral("20")};
    if (whileListening) {
        args.append(QStringLiteral("--watch"));
    }
    reader.start(QStringLiteral("/usr/bin/python3"), args);
    QMap<QString, QString> read;
    const auto takeLines = [&] {
        while (reader.canReadLine()) {
            const QString line = QString::fromUtf8(reader.readLine()).chopped(1);
            if (line == QStringLiteral("listening") && whileListening) {
                whileListening();
            }
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0) {
                read.insert(line.left(equals), line.mid(equals + 1));
            }
        }
    };
    if (!uitest::ProcessEventsUntil(
            [&] {
                takeLines();
                return reader.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(60))) {
        reader.kill();
        reader.waitForFinished(5000);
    }
    takeLines();
    if (read.isEmpty() || reader.exitCode() != 0) {
        qWarning("reader (exit %d): %s", reader.exitCode(),
                 reader.readAllStandardError().constData());
    }
    return read;
}

}  // namespace

class StatusFieldTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_dlg = uitest::ShowNewDialog(); }
    void cleanup() { m_dlg.reset(); }

    // Each state the field shows is its description, value and text, its name staying the
    // field's; empty, the field is hidden and says nothing.
    void theTlsStateReachesTheAccessibleInterface() {
        StatusField* field = m_dlg->m_pTlsField;
        QVERIFY(field != nullptr);
        const std::pair<korvanel::TlsState, QString> states[] = {
            {kUnverifiedCutState, kUnverifiedCut}, {kVerifiedState, kVerified}};
        for (const auto& [shown, state] : states) {
            m_dlg->m_pWindowOps->ShowTlsState(nullptr, shown);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            QVERIFY(accessible != nullptr);
            QCOMPARE(accessible->role(), QAccessible::StaticText);
            QCOMPARE(accessible->text(QAccessible::Name), kFieldName);
            QCOMPARE(accessible->text(QAccessible::Description), state);
            QCOMPARE(accessible->text(QAccessible::Value), state);
            QAccessibleTextInterface* text = accessible->textInterface();
            QVERIFY(text != nullptr);
            QCOMPARE(text->characterCount(), state.size());
            QCOMPARE(text->text(0, text->characterCount()), state);
            QCOMPARE(text->text(0, -1), state);
            QVERIFY(!accessible->state().invisible);
            // The field is found under the status bar, where a reader looks for it.
            QCOMPARE(accessible->parent()->object(), m_dlg->m_pStatusBar);
        }
        m_dlg->m_pWindowOps->ShowTlsState(nullptr, std::nullopt);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible->state().invisible);
        QVERIFY(accessible->text(QAccessible::Description).isEmpty());
        QCOMPARE(accessible->textInterface()->characterCount(), 0);
    }

    // Over the accessibility bus, as a screen reader reads it: the window runs on a virtual
    // display with its own session bus, and a reader of its own finds the field by its name.
    void aReaderOnTheAccessibilityBusHearsTheTlsState() {
        for (const char* tool : {"Xvfb", "dbus-daemon"}) {
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        }
        Helper display;
        const QString displayNumber = display.StartAndReadLine(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("1024x768x24")});
        QVERIFY2(!displayNumber.isEmpty(), "Xvfb did not start");
        Helper sessionBus;
        const QString busAddress = sessionBus.StartAndReadLine(
            QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                            QStringLiteral("--print-address=1")});
        QVERIFY2(!busAddress.isEmpty(), "dbus-daemon did not start");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), u':' + displayNumber);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        Helper window;
        QCOMPARE(window.StartAndReadLine(
                     QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kShowTlsStateArg), StateLine(kUnverifiedCutState)}, env),
                 QStringLiteral("ready"));

        const QMap<QString, QString> read = ReadOverBus(env, kFieldName);
        QVERIFY2(!read.isEmpty(), "no object named TLS状态 on the accessibility bus");
        QCOMPARE(read.value(QStringLiteral("name")), kFieldName);
        QCOMPARE(read.value(QStringLiteral("description")), kUnverifiedCut);
        QCOMPARE(read.value(QStringLiteral("text")), kUnverifiedCut);

        // A new state is announced to a reader that listens, as a screen reader does.
        const QMap<QString, QString> heard = ReadOverBus(env, kFieldName, [&] {
            window.Process().write((StateLine(kVerifiedState) + u'\n').toUtf8());
        });
        QCOMPARE(heard.value(QStringLiteral("changed")), kVerified);
    }

private:
    std::unique_ptr<CVodiRidareDlg> m_dlg;
};

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kShowTlsStateArg) == 0) {
        return ShowTlsStateForReader(argc, argv, QString::fromUtf8(argv[2]));
    }
    QApplication app(argc, argv);
    StatusFieldTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "status_field_test.moc"

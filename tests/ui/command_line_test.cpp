// SPDX-License-Identifier: MIT
// The program's command line, run as a person runs it, without a display: --help and --version
// print and end with 0, an argument it does not know prints the usage to standard error and
// ends with 2, and Qt's own options are taken; the version agrees with the About box's.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include "DialogTemplate.h"

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void printsOrRefusesWithoutADisplay_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");  // in standard output, or empty when nothing is
        QTest::addColumn<QString>("err");  // in standard error, or empty when nothing is
        const QString usage = QStringLiteral("用法:korvanel [选项]");
        const QString version = QStringLiteral("Korvanel 1.07(软件包版本 %1)")
                                    .arg(QStringLiteral(KORVANEL_PACKAGE_VERSION));
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << usage << "";
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << usage << "";
        QTest::newRow("--version")
            << QStringList{QStringLiteral("--version")} << 0 << version << "";
        QTest::newRow("-v after Qt's options")
            << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"),
                           QStringLiteral("-style=fusion"), QStringLiteral("-reverse"),
                           QStringLiteral("-v")}
            << 0 << version << "";
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << ""
                                           << QStringLiteral("无法识别的参数:--bogus");
        QTest::newRow("a word") << QStringList{QStringLiteral("example.com")} << 2 << ""
                                << QStringLiteral("无法识别的参数:example.com");
        QTest::newRow("Qt's option without its value")
            << QStringList{QStringLiteral("-style")} << 2 << "" << usage;
    }
    void printsOrRefusesWithoutADisplay() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            environment.remove(QLatin1String(name));
        }
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KORVANEL_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), status);
        const QString stdOut = QString::fromUtf8(program.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(program.readAllStandardError());
        if (out.isEmpty()) {
            QVERIFY2(stdOut.isEmpty(), qPrintable(stdOut));
        } else {
            QVERIFY2(stdOut.contains(out), qPrintable(stdOut));
        }
        if (err.isEmpty()) {
            QVERIFY2(stdErr.isEmpty(), qPrintable(stdErr));
        } else {
            QVERIFY2(stdErr.contains(err) && stdErr.contains(QStringLiteral("用法:")),
                     qPrintable(stdErr));
        }
    }

    void theVersionIsTheAboutBoxs() {
        // The About box's caption names the version that --version prints first.
        bool found = false;
        for (const ControlTemplate& control : kAboutBoxControls) {
            found = found || QStringView(control.caption).contains(QStringLiteral("v1.07"));
        }
        QVERIFY(found);
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"

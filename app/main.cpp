// SPDX-License-Identifier: MIT
// Korvanel's start: prepares the process, runs the main dialog modally and ends the process
// as soon as the dialog closes.

#include <QApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CommandLine.h"
#include "QtTranslations.h"
#include "VodiRidareDlg.h"

namespace {

// What an argument that Korvanel does not understand ends the process with.
constexpr int kBadArgumentStatus = 2;
constexpr char kOrganisationName[] = "应用程序向导生成的本地应用程序";
constexpr char kNoDisplayMessage[] =
    "korvanel needs a graphical display, but neither DISPLAY nor WAYLAND_DISPLAY is set;"
    " to run it without a desktop, start it like this:\n"
    "  xvfb-run -a korvanel\n";

// True when the environment names a display, or a platform plugin that needs none.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    // A peer's reset must not end the program; every send also asks for no signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The command line is read before anything needs a display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const CommandLine line = ReadCommandLine(arguments);
    switch (line.action) {
        case CommandLineAction::kHelp:
            std::fputs(UsageText().toLocal8Bit().constData(), stdout);
            return EXIT_SUCCESS;
        case CommandLineAction::kVersion:
            std::fputs(VersionText().toLocal8Bit().constData(), stdout);
            return EXIT_SUCCESS;
        case CommandLineAction::kBadArgument:
            std::fprintf(
                stderr, "korvanel: %s\n\n%s",
                QStringLiteral("无法识别的参数:%1").arg(line.badArgument).toLocal8Bit().constData(),
                UsageText().toLocal8Bit().constData());
            return kBadArgumentStatus;
        case CommandLineAction::kRun:
            break;
    }
    if (!HasDisplay()) {
        std::fputs(kNoDisplayMessage, stderr);
        return EXIT_FAILURE;
    }

    QApplication app(argc, argv);
    // The application name stays Qt's default, the executable's name, which also titles the
    // message boxes. The organisation is named, but nothing is ever stored under it.
    QCoreApplication::setOrganizationName(QString::fromUtf8(kOrganisationName));
    // The desktop entry's name, by which the desktop shows the menu entry's icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral(KORVANEL_APP_ID));
    // Qt's own buttons and menus read Chinese like the rest of the window, whatever the locale.
    InstallQtTranslations();

    {
        CVodiRidareDlg dlg;
        dlg.exec();
    }
    // Workers that still run are cut off from the window; the process ends without them.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

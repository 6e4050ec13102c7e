// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <array>

#include "Version.h"

namespace {

// Qt's own options, as QGuiApplication and QApplication take them (with one dash or two): those
// followed by a value, and those without one.
constexpr std::array kQtOptionsWithValue = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qmljsdebugger",
    "qwindowgeometry",
    "qwindowicon",
    "qwindowtitle",
    "session",
    "display",
    "geometry",
    "title",
    "name",
    "style",
    "stylesheet",
    "visual",
    "im",
    "inputstyle",
};
constexpr std::array kQtFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

}  // namespace

// Parses once, then picks one action in a fixed order: help, version, bad argument, else the
// default kRun. Help and version are tested before the parse result, so "--bogus --help" still
// gives kHelp.
CommandLine ReadCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's options are single words after one dash ("-platform"); so are ours after two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(version);
    for (const char* name : kQtOptionsWithValue) {
        // A value name that is not empty is what makes an option take a value; without it the
        // "xcb" of "-platform xcb" would count as a positional argument and be refused.
        parser.addOption(
            QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    }
    for (const char* name : kQtFlags) {
        parser.addOption(QCommandLineOption(QLatin1String(name)));
    }
    CommandLine line;
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        line.action = CommandLineAction::kHelp;
    } else if (parser.isSet(version)) {
        line.action = CommandLineAction::kVersion;
    } else if (!parsed || !parser.positionalArguments().isEmpty()) {
        line.action = CommandLineAction::kBadArgument;
        if (!parser.unknownOptionNames().isEmpty()) {
            // The parser gives names without dashes, so they are put back by length: "x" becomes
            // "-x" and "bogus" becomes "--bogus", even if typed with one dash.
            const QString name = parser.unknownOptionNames().first();
            line.badArgument =
                (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        } else {
            // A parse that fails with no unknown name means a misused option, such as "-platform"
            // last without its value; the parser's own message is then reported.
            line.badArgument = parsed ? parser.positionalArguments().first() : parser.errorText();
        }
    }
    return line;
}

// Written by hand, not built from the parser: an option added to ReadCommandLine needs its line
// here too.
QString UsageText() {
    return QStringLiteral(
        "用法:korvanel [选项]\n"
        "手动测试 TCP 服务(尤其是 Web 服务器)的工具:在窗口中编写请求、查看回应。\n"
        "\n"
        "选项:\n"
        "  -h, --help     显示此帮助并退出\n"
        "  -v, --version  显示版本并退出\n"
        "\n"
        "也接受 Qt 的标准选项,如 -platform、-style、-display。\n");
}

QString VersionText() {
    // A single arg() call fills both places in one pass, so a "%2" inside the first value would
    // stay as it is.
    return QStringLiteral("Korvanel %1(软件包版本 %2)\n")
        .arg(QLatin1String(KORVANEL_PRODUCT_VERSION), QLatin1String(KORVANEL_PACKAGE_VERSION));
}

// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of Korvanel before any window opens. Korvanel has two options of
// its own, --help and --version; every option of Qt's own (-platform, -style, -display...) is
// left to the application object, which takes it.

enum class CommandLineAction { kRun, kHelp, kVersion, kBadArgument };

struct CommandLine {
    CommandLineAction action = CommandLineAction::kRun;
    QString badArgument;  // for kBadArgument: the first argument not understood
};

// Reads `arguments` (the program's name first). --help (-h) and --version (-v) win over
// everything after them; an argument that is neither of them nor one of Qt's options (with its
// value) is a bad argument.
CommandLine ReadCommandLine(const QStringList& arguments);

// The usage, for standard output (--help) or standard error (a bad argument).
QString UsageText();
// The version: the one the About box shows, and the package's.
QString VersionText();

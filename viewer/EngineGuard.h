// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <vector>

// What keeps the browser engine as the viewer sets it up: no switch from the environment or the
// command line may let a page run scripts, open a debugging port or leave the sandbox; the
// viewer and its engine end with the program that started them; the memory of the whole viewer
// is measured. Everything here works on /proc and the process's own environment, and the
// environment is set before the engine starts.

namespace korvanel::viewer {

// The engine switches of `flags` (as in QTWEBENGINE_CHROMIUM_FLAGS, split at white space) that
// change none of the viewer's own settings, in their order, joined by one space: accessibility,
// GPU and rendering choices, and logging to standard error. Every other switch, and every word
// that is not a switch, is dropped.
QByteArray AllowedEngineFlags(const QByteArray& flags);

// Leaves in this process's environment only what the engine may take from it: the engine flags
// that AllowedEngineFlags() keeps, and the QTWEBENGINE_ variables that only choose
// accessibility or where the GPU runs. The others (remote debugging, the sandbox, other
// programs, resources, locales or dictionaries in other places) are removed. Before the
// application object exists, while this process has one thread.
void ConfineEngineEnvironment();

// Why the engine cannot sandbox its page processes here (root, or no user namespaces allowed),
// as a line for standard error; empty when it can. Forks once; while this process has one
// thread.
QString SandboxUnavailableReason();

// The layers of the engine's sandbox that page process `pid` runs without (its own namespaces,
// its system-call filter), named; empty when all are on or the process is gone.
QStringList SandboxLayersOff(pid_t pid);

// Ends this process when the program that started it is gone: a termination signal (which the
// starter asks the kernel to send at its end) ends this process's group at once when this
// process leads it, the engine's processes with it, else this process alone. Before any other
// thread or process is started.
void EndWithStarter();

// This process and every process below it, from /proc, this process first.
std::vector<pid_t> ProcessTree();
// The memory resident in ProcessTree(), in bytes.
qint64 ResidentBytesOfProcessTree();

}  // namespace korvanel::viewer

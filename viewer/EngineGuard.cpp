// SPDX-License-Identifier: MIT
#include "EngineGuard.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

extern char** environ;

namespace korvanel::viewer {

namespace {

constexpr char kFlagsVariable[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kSandboxVariable[] = "QTWEBENGINE_DISABLE_SANDBOX";
// Every variable the engine reads starts so (QTWEBENGINEPROCESS_PATH among them).
constexpr std::string_view kEnginePrefix = "QTWEBENGINE";
// The engine's variables kept as they are: they choose accessibility or where the GPU runs.
constexpr std::string_view kKeptVariables[] = {
    "QTWEBENGINE_CHROMIUM_FLAGS",  // filtered below
    "QTWEBENGINE_ENABLE_LINUX_ACCESSIBILITY",
    "QTWEBENGINE_DISABLE_GPU_THREAD",
};
// Other variables through which the engine's sandbox is set aside: another sandbox helper.
constexpr const char* kOtherRemoved[] = {"CHROME_DEVEL_SANDBOX"};

enum class Value { None, Optional, Required };

struct AllowedFlag {
    std::string_view name;
    Value value;
};

// The switches that weaken none of the viewer's settings (no scripts, no requests, no
// debugging, the sandbox): accessibility, GPU and rendering choices, logging to standard error.
constexpr AllowedFlag kAllowedFlags[] = {
    {"disable-gpu", Value::None},
    {"disable-gpu-compositing", Value::None},
    {"disable-gpu-rasterization", Value::None},
    {"enable-gpu-rasterization", Value::None},
    {"disable-software-rasterizer", Value::None},
    {"ignore-gpu-blocklist", Value::None},
    {"use-gl", Value::Required},
    {"use-angle", Value::Required},
    {"force-device-scale-factor", Value::Required},
    {"disable-smooth-scrolling", Value::None},
    {"force-renderer-accessibility", Value::Optional},
    {"disable-renderer-accessibility", Value::None},
    {"enable-logging", Value::Optional},  // "stderr" only: no file is named
    {"log-level", Value::Required},
    {"v", Value::Required},
};

// A switch's value: letters, digits and . _ - only, so that it names nothing else.
bool IsPlainValue(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    for (const char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

bool IsAllowedFlag(std::string_view word) {
    if (word.size() < 3 || word.substr(0, 2) != "--") {
        return false;
    }
    word.remove_prefix(2);
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const bool hasValue = equals != std::string_view::npos;
    const std::string_view value = hasValue ? word.substr(equals + 1) : std::string_view();
    for (const AllowedFlag& allowed : kAllowedFlags) {
        if (allowed.name != name) {
            continue;
        }
        if (name == "enable-logging") {
            return !hasValue || value == "stderr";
        }
        switch (allowed.value) {
            case Value::None:
                return !hasValue;
            case Value::Optional:
                return !hasValue || IsPlainValue(value);
            case Value::Required:
                return hasValue && IsPlainValue(value);
        }
    }
    return false;
}

// The parent of process `pid`, from /proc; 0 when it cannot be read.
pid_t ParentOf(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The command's name is in brackets and may hold spaces: the fields follow the last ')'.
    const qsizetype end = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields[1].toLong()) : 0;
}

// The resident size of process `pid` in bytes, from /proc; 0 when it cannot be read.
qint64 ResidentBytes(pid_t pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The namespace `kind` of process `pid` ("pid:[4026531836]"); empty when it cannot be read.
QByteArray NamespaceOf(pid_t pid, const char* kind) {
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    char target[128];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

void EndGroup(int signal) {
    // Only async-signal-safe calls. A group of this process's own holds the engine's processes.
    if (getpgrp() == getpid()) {
        kill(0, SIGKILL);
    }
    _exit(128 + signal);
}

}  // namespace

QByteArray AllowedEngineFlags(const QByteArray& flags) {
    QByteArrayList kept;
    for (const QByteArray& word : flags.simplified().split(' ')) {
        if (IsAllowedFlag(std::string_view(word.constData(), static_cast<size_t>(word.size())))) {
            kept.append(word);
        }
    }
    return kept.join(' ');
}

void ConfineEngineEnvironment() {
    std::vector<std::string> removed;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name.substr(0, kEnginePrefix.size()) != kEnginePrefix) {
            continue;
        }
        bool kept = false;
        for (const std::string_view keep : kKeptVariables) {
            kept = kept || name == keep;
        }
        if (!kept) {
            removed.emplace_back(name);
        }
    }
    for (const std::string& name : removed) {
        unsetenv(name.c_str());
    }
    for (const char* name : kOtherRemoved) {
        unsetenv(name);
    }
    const QByteArray flags = AllowedEngineFlags(qgetenv(kFlagsVariable));
    if (flags.isEmpty()) {
        qunsetenv(kFlagsVariable);
    } else {
        qputenv(kFlagsVariable, flags);
    }
}

QString SandboxUnavailableReason() {
    if (geteuid() == 0) {
        return QStringLiteral(
            "korvanel-page-viewer: running as root, where the browser engine cannot sandbox its"
            " page processes; the page is shown without the engine's sandbox\n");
    }
    // The engine's sandbox puts each page process in new user, process and network namespaces.
    const pid_t probe = fork();
    if (probe == 0) {
        _exit(unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    const bool made = probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
    if (made) {
        return {};
    }
    return QStringLiteral(
        "korvanel-page-viewer: this system lets no user namespaces be made, where the browser"
        " engine cannot sandbox its page processes; the page is shown without the engine's"
        " sandbox\n");
}

QStringList SandboxLayersOff(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (pid <= 0 || !status.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray text = status.readAll();
    const QByteArray own = NamespaceOf(getpid(), "user");
    const QByteArray theirs = NamespaceOf(pid, "user");
    if (theirs.isEmpty()) {
        return {};
    }
    QStringList off;
    if (theirs == own || NamespaceOf(pid, "pid") == NamespaceOf(getpid(), "pid")) {
        off << QStringLiteral("its own namespaces");
    }
    // 2: a seccomp-bpf filter is on.
    if (!text.contains("\nSeccomp:\t2\n")) {
        off << QStringLiteral("its system-call filter");
    }
    return off;
}

void EndWithStarter() {
    struct sigaction action {};
    action.sa_handler = EndGroup;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

std::vector<pid_t> ProcessTree() {
    // The engine's processes descend from this one (its zygotes, renderers, utility processes).
    std::map<pid_t, std::vector<pid_t>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(entry.toLong(&number));
        if (number) {
            children[ParentOf(entry)].push_back(pid);
        }
    }
    std::vector<pid_t> tree{getpid()};
    for (std::size_t next = 0; next < tree.size(); ++next) {
        const auto found = children.find(tree[next]);
        if (found != children.end()) {
            tree.insert(tree.end(), found->second.begin(), found->second.end());
        }
    }
    return tree;
}

qint64 ResidentBytesOfProcessTree() {
    qint64 total = 0;
    for (const pid_t pid : ProcessTree()) {
        total += ResidentBytes(pid);
    }
    return total;
}

}  // namespace korvanel::viewer

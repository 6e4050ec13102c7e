// SPDX-License-Identifier: MIT
#include "PageViewerProcess.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QProcess>
#include <QWidget>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>

#include "ViewerExit.h"

namespace {

constexpr char kViewerName[] = "korvanel-page-viewer";
// Where the viewer is, from the program's folder: installed, then in the build tree.
constexpr const char* kViewerPlaces[] = {"../lib/korvanel", "../viewer"};
constexpr char kNotStarted[] = "无法启动页面窗口:%1";
constexpr char kCrashed[] = "页面窗口意外结束";
constexpr char kOverMemoryLimit[] = "页面窗口占用的内存超过上限,已关闭";
constexpr char kNoInput[] = "无法读取捕获文件";

QString g_program;

// Input events that the owner does not take while the viewer is open.
bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

CPageViewerProcess::CPageViewerProcess(QWidget* owner) : QObject(owner), m_owner(owner) {}

CPageViewerProcess::~CPageViewerProcess() {
    if (m_pProcess != nullptr) {
        m_pProcess->disconnect(this);
        KillGroup();
        // Killed, it ends at once; the wait only reaps it.
        m_pProcess->waitForFinished(1000);
        delete m_pProcess;
    }
}

void CPageViewerProcess::SetProgram(const QString& path) {
    g_program = path;
}

QString CPageViewerProcess::Program() {
    if (!g_program.isEmpty()) {
        return g_program;
    }
    const QDir home(QCoreApplication::applicationDirPath());
    for (const char* place : kViewerPlaces) {
        const QFileInfo candidate(
            home.filePath(QLatin1String(place) + QLatin1Char('/') + QLatin1String(kViewerName)));
        if (candidate.isExecutable()) {
            return candidate.canonicalFilePath();
        }
    }
    return home.filePath(QLatin1String(kViewerPlaces[0]) + QLatin1Char('/') +
                         QLatin1String(kViewerName));
}

bool CPageViewerProcess::IsOpen() const {
    return m_pProcess != nullptr;
}

bool CPageViewerProcess::Open(const QString& fileName, int captureFd, const QString& message) {
    if (m_pProcess != nullptr || !m_owner) {
        return false;
    }
    QStringList arguments{QStringLiteral("--title"), fileName};
    const int input = message.isEmpty() ? captureFd : -1;
    if (input < 0) {
        arguments << QStringLiteral("--message")
                  << (message.isEmpty() ? QString::fromUtf8(kNoInput) : message);
    }
    const QRect frame = m_owner->frameGeometry();
    arguments << QStringLiteral("--over")
              << QStringLiteral("%1,%2,%3,%4")
                     .arg(frame.x())
                     .arg(frame.y())
                     .arg(frame.width())
                     .arg(frame.height());
    arguments << QStringLiteral("--transient-for") << QString::number(m_owner->winId());

    m_pProcess = new QProcess;
    m_pProcess->setProgram(Program());
    m_pProcess->setArguments(arguments);
    // Its messages go where this program's go; its output is of no use here. Its input is the
    // capture file itself, put in place of the null device in the child, so that the window
    // never reads or copies the page, however large.
    m_pProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_pProcess->setStandardOutputFile(QProcess::nullDevice());
    m_pProcess->setStandardInputFile(QProcess::nullDevice());
    // A process group of its own, so that the engine's processes end with it; and a signal
    // when this process is gone, however it ends, which the viewer answers by ending its group.
    // A parent gone before the signal was asked for is seen here: the viewer does not start.
    const pid_t parent = getpid();
    m_pProcess->setChildProcessModifier([input, parent] {
        setpgid(0, 0);
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(EXIT_FAILURE);
        }
        if (input >= 0) {
            dup2(input, STDIN_FILENO);
        }
    });
    connect(m_pProcess, &QProcess::started, this, [this] {
        if (m_bClosing) {
            KillGroup();
        }
    });
    connect(m_pProcess, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            Ended(false, QString::fromUtf8(kNotStarted).arg(m_pProcess->program()));
        }
    });
    connect(
        m_pProcess, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
            const bool normally = m_bClosing || (status == QProcess::NormalExit && exitCode == 0);
            const bool overLimit = status == QProcess::NormalExit &&
                                   exitCode == korvanel::viewer::kExitOverMemoryLimit;
            Ended(normally, normally    ? QString()
                            : overLimit ? QString::fromUtf8(kOverMemoryLimit)
                                        : QString::fromUtf8(kCrashed));
        });
    qApp->installEventFilter(this);
    m_pProcess->start(QIODevice::ReadOnly);
    return m_pProcess != nullptr;
}

void CPageViewerProcess::Close() {
    if (m_pProcess == nullptr) {
        return;
    }
    m_bClosing = true;
    KillGroup();
}

void CPageViewerProcess::KillGroup() {
    if (m_pProcess == nullptr) {
        return;
    }
    // Once it runs (its exec done, so its setpgid too), the viewer leads a process group named
    // after it; before, only the process itself can be ended.
    if (const qint64 group = m_pProcess->processId();
        m_pProcess->state() == QProcess::Running && group > 0) {
        ::kill(static_cast<pid_t>(-group), SIGKILL);
    } else {
        m_pProcess->kill();
    }
}

void CPageViewerProcess::Ended(bool normally, const QString& reason) {
    if (m_pProcess == nullptr) {
        return;
    }
    qApp->removeEventFilter(this);
    m_pProcess->disconnect(this);
    m_pProcess->deleteLater();
    m_pProcess = nullptr;
    m_bClosing = false;
    emit ended(normally, reason);
}

bool CPageViewerProcess::eventFilter(QObject* watched, QEvent* event) {
    if (m_pProcess != nullptr && m_owner && IsInput(event->type()) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == m_owner) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

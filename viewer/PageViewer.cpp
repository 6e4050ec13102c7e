// SPDX-License-Identifier: MIT
#include "PageViewer.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMetaObject>
#include <QShortcut>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "EngineGuard.h"
#include "ViewerExit.h"

namespace korvanel::viewer {

namespace {

constexpr char kScheme[] = "korvanel-page";
constexpr char kPageAddress[] = "korvanel-page:capture";
constexpr int kMemoryCheckMs = 200;
constexpr char kOverLimitText[] = "页面占用的内存超过 %1 MB,已停止显示。";
constexpr char kOverLimitNote[] =
    "korvanel-page-viewer: more than %lld MiB held with the page dropped; the viewer ends\n";
constexpr char kSandboxLayersNote[] =
    "korvanel-page-viewer: the page's process runs without %s of the engine's sandbox\n";

// Every attribute that lets a page run, reach out or read: off.
constexpr QWebEngineSettings::WebAttribute kAttributesOff[] = {
    QWebEngineSettings::AutoLoadImages,
    QWebEngineSettings::JavascriptEnabled,
    QWebEngineSettings::JavascriptCanOpenWindows,
    QWebEngineSettings::JavascriptCanAccessClipboard,
    QWebEngineSettings::JavascriptCanPaste,
    QWebEngineSettings::LocalStorageEnabled,
    QWebEngineSettings::LocalContentCanAccessRemoteUrls,
    QWebEngineSettings::LocalContentCanAccessFileUrls,
    QWebEngineSettings::HyperlinkAuditingEnabled,
    QWebEngineSettings::ErrorPageEnabled,
    QWebEngineSettings::PluginsEnabled,
    QWebEngineSettings::FullScreenSupportEnabled,
    QWebEngineSettings::ScreenCaptureEnabled,
    QWebEngineSettings::WebGLEnabled,
    QWebEngineSettings::AutoLoadIconsForPage,
    QWebEngineSettings::TouchIconsEnabled,
    QWebEngineSettings::AllowRunningInsecureContent,
    QWebEngineSettings::AllowGeolocationOnInsecureOrigins,
    QWebEngineSettings::AllowWindowActivationFromJavaScript,
    QWebEngineSettings::DnsPrefetchEnabled,
    QWebEngineSettings::PdfViewerEnabled,
    QWebEngineSettings::NavigateOnDropEnabled,
};

// Ends this process and every process below it, saying why: the memory limit held no longer.
[[noreturn]] void EndOverLimit(qint64 limit) {
    std::fprintf(stderr, kOverLimitNote, static_cast<long long>(limit / (1024 * 1024)));
    std::fflush(stderr);
    for (const pid_t pid : ProcessTree()) {
        if (pid != getpid()) {
            ::kill(pid, SIGKILL);
        }
    }
    _exit(kExitOverMemoryLimit);
}

// Measures the whole viewer every kMemoryCheckMs for ever: past `limit`, calls `dropPage`
// once, and ends the process when it is still past the limit kOverLimitGraceMs after that.
void WatchMemory(qint64 limit, const std::function<void()>& dropPage) {
    std::optional<std::chrono::steady_clock::time_point> firstOver;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMemoryCheckMs));
        if (ResidentBytesOfProcessTree() <= limit) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!firstOver) {
            firstOver = now;
            dropPage();
        } else if (now - *firstOver >= std::chrono::milliseconds(kOverLimitGraceMs)) {
            EndOverLimit(limit);
        }
    }
}

}  // namespace

QUrl PageUrl() {
    return QUrl(QString::fromLatin1(kPageAddress));
}

void RegisterPageScheme() {
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local: no other scheme's page may load it, and it may load no file.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

CPageSchemeHandler::CPageSchemeHandler(QByteArray html, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_html(std::move(html)) {}

void CPageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    if (job->requestUrl() != PageUrl() || job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(m_html);
    buffer->open(QIODevice::ReadOnly);
    // The page was decoded already: its character set is UTF-8 now, whatever it declares.
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
}

void CRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const bool page = info.requestUrl() == PageUrl() &&
                      info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                      info.requestMethod() == QByteArrayLiteral("GET");
    info.block(!page);
}

bool CCapturePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The program's own load() is "typed"; everything the page asks for is refused.
    return isMainFrame && type == NavigationTypeTyped && url == PageUrl();
}

QWebEnginePage* CCapturePage::createWindow(WebWindowType /*type*/) {
    return nullptr;
}

QByteArray MessagePage(const QString& text) {
    return QByteArrayLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><p>") +
           text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</p>");
}

CPageViewer::CPageViewer(const QString& title, QByteArray html, qint64 memoryLimit, bool bSandboxed)
    // Off the record: the profile keeps nothing on disk, neither cache nor cookies.
    : m_pProfile(new QWebEngineProfile(this)),
      m_pScheme(new CPageSchemeHandler(std::move(html), this)),
      m_nMemoryLimit(memoryLimit),
      m_bSandboxChecked(!bSandboxed) {
    m_pProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_pProfile->setSpellCheckEnabled(false);
    m_pProfile->setUrlRequestInterceptor(new CRequestGuard(this));
    m_pProfile->installUrlSchemeHandler(kScheme, m_pScheme);
    QWebEngineSettings* settings = m_pProfile->settings();
    for (const QWebEngineSettings::WebAttribute attribute : kAttributesOff) {
        settings->setAttribute(attribute, false);
    }
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    m_pPage = new CCapturePage(m_pProfile, this);
    setPage(m_pPage);
    setContextMenuPolicy(Qt::NoContextMenu);
    setWindowTitle(title);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        CheckSandbox();
        // A page over the limit already is not told as shown: its message page follows.
        CheckMemory();
        // The page cut off by the limit ends its load too; only the message's load counts.
        if (m_bOverLimit && (!m_bMessageShown || !ok)) {
            return;
        }
        m_pPage->toPlainText([this, ok](const QString& text) { emit pageShown(ok, text); });
    });
    // A renderer ended (by the limit below, or by a fault): its message page takes its place.
    connect(m_pPage, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (m_bOverLimit) {
            ShowOverLimit();
        }
    });
    // Escape closes the window wherever the focus is inside it (the page's own widget has it).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // The viewer lives as long as the process, which ends with _Exit, never waiting for this
    // thread; the page is dropped on the window's thread.
    std::thread(WatchMemory, m_nMemoryLimit, [this] {
        QMetaObject::invokeMethod(this, &CPageViewer::DropPage, Qt::QueuedConnection);
    }).detach();
    m_pPage->load(PageUrl());
}

void CPageViewer::CheckMemory() {
    if (!m_bOverLimit && ResidentBytesOfProcessTree() > m_nMemoryLimit) {
        DropPage();
    }
}

void CPageViewer::DropPage() {
    if (m_bOverLimit) {
        return;
    }
    m_bOverLimit = true;
    const qint64 renderer = m_pPage->renderProcessPid();
    if (renderer > 0) {
        ::kill(static_cast<pid_t>(renderer), SIGKILL);
    } else {
        ShowOverLimit();
    }
}

void CPageViewer::ShowOverLimit() {
    m_pScheme->SetHtml(
        MessagePage(QString::fromUtf8(kOverLimitText).arg(m_nMemoryLimit / (1024 * 1024))));
    m_bMessageShown = true;
    m_pPage->load(PageUrl());
}

void CPageViewer::CheckSandbox() {
    if (m_bSandboxChecked) {
        return;
    }
    const qint64 renderer = m_pPage->renderProcessPid();
    if (renderer <= 0) {
        return;
    }
    m_bSandboxChecked = true;
    const QStringList off = SandboxLayersOff(static_cast<pid_t>(renderer));
    if (!off.isEmpty()) {
        std::fprintf(stderr, kSandboxLayersNote,
                     off.join(QStringLiteral(" and ")).toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

void CPageViewer::closeEvent(QCloseEvent* event) {
    event->accept();
    // The engine's orderly end can take its time; nothing is left to keep.
    QCoreApplication::exit(0);
}

}  // namespace korvanel::viewer

// SPDX-License-Identifier: MIT
#include "PageViewer.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <vector>

namespace korvanel::viewer {

namespace {

constexpr char kScheme[] = "korvanel-page";
constexpr char kPageAddress[] = "korvanel-page:capture";
constexpr int kMemoryCheckMs = 200;
constexpr char kOverLimitText[] = "页面占用的内存超过 %1 MB,已停止显示。";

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

// The resident size of process `pid` in bytes, from /proc; 0 when it cannot be read.
qint64 ResidentBytes(qint64 pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// The parent of process `pid`, from /proc; 0 when it cannot be read.
qint64 ParentOf(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The command's name is in brackets and may hold spaces: the fields follow the last ')'.
    const qsizetype end = text.lastIndexOf(')');
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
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

qint64 ResidentBytesOfProcessTree() {
    // The engine's processes descend from this one (its zygote, renderers, GPU process).
    std::map<qint64, std::vector<qint64>> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number) {
            children[ParentOf(entry)].push_back(pid);
        }
    }
    qint64 total = 0;
    std::vector<qint64> pending{getpid()};
    while (!pending.empty()) {
        const qint64 pid = pending.back();
        pending.pop_back();
        total += ResidentBytes(pid);
        const auto found = children.find(pid);
        if (found != children.end()) {
            pending.insert(pending.end(), found->second.begin(), found->second.end());
        }
    }
    return total;
}

QByteArray MessagePage(const QString& text) {
    return QByteArrayLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><p>") +
           text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</p>");
}

CPageViewer::CPageViewer(const QString& title, QByteArray html, qint64 memoryLimit)
    // Off the record: the profile keeps nothing on disk, neither cache nor cookies.
    : m_pProfile(new QWebEngineProfile(this)),
      m_pScheme(new CPageSchemeHandler(std::move(html), this)),
      m_pMemoryTimer(new QTimer(this)),
      m_nMemoryLimit(memoryLimit) {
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
    connect(m_pMemoryTimer, &QTimer::timeout, this, &CPageViewer::CheckMemory);
    m_pMemoryTimer->start(kMemoryCheckMs);
    m_pPage->load(PageUrl());
}

void CPageViewer::CheckMemory() {
    if (m_bOverLimit || ResidentBytesOfProcessTree() <= m_nMemoryLimit) {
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

void CPageViewer::closeEvent(QCloseEvent* event) {
    event->accept();
    // The engine's orderly end can take its time; nothing is left to keep.
    QCoreApplication::exit(0);
}

}  // namespace korvanel::viewer

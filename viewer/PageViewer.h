// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <utility>

class QWebEngineProfile;

// The page viewer: the capture of the latest reply shown by a browser engine in a window of
// its own process, so that no page can hold the main window. Nothing in the page runs, and
// nothing is fetched or read but the page itself, which this process already holds.

namespace korvanel::viewer {

// The only address the engine may load: the page this process was given.
QUrl PageUrl();
// Registers the scheme of PageUrl() with the engine; before the application object exists.
void RegisterPageScheme();

// Serves the page's bytes at PageUrl(), and refuses every other address of its scheme.
class CPageSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    CPageSchemeHandler(QByteArray html, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    // What the next load of PageUrl() gets.
    void SetHtml(QByteArray html) { m_html = std::move(html); }

private:
    QByteArray m_html;
};

// Refuses every request of the profile but the page's own: images, style sheets, fonts,
// frames, media, prefetches, pings, favicons, and file: addresses alike.
class CRequestGuard final : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// A page that goes nowhere: only this program's own loads of PageUrl() are accepted; links,
// forms, refreshes, redirects and frames are not followed, and no new window is opened.
class CCapturePage final : public QWebEnginePage {
    Q_OBJECT

public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

// How long the whole viewer may stay past its memory limit once its page is dropped.
inline constexpr int kOverLimitGraceMs = 10000;

// The viewer's window. Escape or the close box closes it; the process then ends at once.
class CPageViewer final : public QWebEngineView {
    Q_OBJECT

public:
    // Shows `html` (UTF-8) titled `title`. Past `memoryLimit` bytes held by this process and
    // every process below it (the engine's), the page is dropped and a message page shown in
    // its place; when the whole is still past the limit kOverLimitGraceMs later, the process
    // ends with its engine (kExitOverMemoryLimit). The memory is watched from a thread of its
    // own, whatever the window's thread is doing. With `bSandboxed`, a layer of the engine's
    // sandbox that the page's process runs without is said once on standard error.
    CPageViewer(const QString& title, QByteArray html, qint64 memoryLimit, bool bSandboxed);

signals:
    // The page has been laid out (or failed to), with its text.
    void pageShown(bool ok, const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Drops the page for the message page when the whole viewer holds more than the limit.
    void CheckMemory();
    // Drops the page: its process is ended, and the message page follows.
    void DropPage();
    // Replaces the page by the message that it held too much memory.
    void ShowOverLimit();
    // Says once which layers of the engine's sandbox the page's process runs without.
    void CheckSandbox();

    QWebEngineProfile* m_pProfile;
    CPageSchemeHandler* m_pScheme;
    CCapturePage* m_pPage;
    qint64 m_nMemoryLimit;
    bool m_bSandboxChecked;
    bool m_bOverLimit = false;
    bool m_bMessageShown = false;
};

// One paragraph of `text` as a page, escaped.
QByteArray MessagePage(const QString& text);

}  // namespace korvanel::viewer

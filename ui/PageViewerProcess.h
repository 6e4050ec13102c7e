// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QProcess;
class QWidget;

// The page viewer, a program of its own that shows the capture with a browser engine, run for
// a window of this process. While it is open the window takes no input (keys, mouse, wheel,
// drops) but goes on painting, so a running request's updates still show; the window never
// waits for the viewer, whatever the page does. The viewer runs in a process group of its own,
// which ends at once, engine processes and all, when the viewer is closed or this object goes,
// and also when this process ends in any way, killed included (the viewer is asked to end by
// the kernel then).
class CPageViewerProcess final : public QObject {
    Q_OBJECT

public:
    explicit CPageViewerProcess(QWidget* owner);
    // Ends a viewer that is still open without waiting for it.
    ~CPageViewerProcess() override;
    CPageViewerProcess(const CPageViewerProcess&) = delete;
    CPageViewerProcess& operator=(const CPageViewerProcess&) = delete;

    // Opens the viewer over the owner, titled after `fileName`, for the one-line `message` when
    // it is not empty, otherwise for the capture that `captureFd` (left open; the caller closes
    // it) reads from its current position, which the viewer gets as its input: this process
    // reads none of it. False when a viewer is open already or the program cannot be started
    // (ended() then tells why).
    bool Open(const QString& fileName, int captureFd, const QString& message = {});
    bool IsOpen() const;
    // Ends the viewer at once, as closing its window does.
    void Close();

    // The viewer program: set here (tests), else found where the program is installed or built.
    static void SetProgram(const QString& path);
    static QString Program();

signals:
    // The viewer has ended: closed (`normally`), or it failed to start, crashed, was killed by
    // someone else or ended past its memory limit, with a one-line reason in Chinese.
    void ended(bool normally, const QString& reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sends the end of the viewer once, however it came.
    void Ended(bool normally, const QString& reason);
    // Kills the viewer's process group.
    void KillGroup();

    QPointer<QWidget> m_owner;
    QProcess* m_pProcess = nullptr;
    bool m_bClosing = false;
};

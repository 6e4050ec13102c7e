// SPDX-License-Identifier: MIT
#pragma once

// Shared helpers of the window tests: waiting on conditions, reading what a person sees, and
// a loopback client; the scripted loopback peer is common/LoopbackPeer.h.

#include <QImage>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DialogTemplate.h"
#include "common/Descriptors.h"
#include "common/Loopback.h"
#include "common/LoopbackPeer.h"

class CVodiRidareDlg;
class QPlainTextEdit;

namespace uitest {

using namespace std::chrono_literals;

// The longest any single wait of a test may take; generous for a loaded two-core machine.
inline constexpr std::chrono::milliseconds kWaitLimit = 20s;

// Runs the Qt event loop, looking at `condition` every few milliseconds, until it holds or
// `limit` has passed; returns the condition. The dialog's timers and queued calls go on while
// it waits.
bool ProcessEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds limit = kWaitLimit);

// The view's text as its lines would be read out: each line break as CR LF.
QString TextWithCrLf(const QPlainTextEdit& edit);

// The pixels of an image that are not white: those in blue (glyph edges blend blue into white,
// so red and green move together) and all others.
struct InkCount {
    int blue = 0;
    int other = 0;
};
InkCount CountInk(const QImage& image);

// The control of the dialog with the ID `id`, cast to what the test expects (null if not).
template <class T>
T* Control(const QWidget& dlg, int id) {
    return qobject_cast<T*>(GetDlgItem(&dlg, id));
}

// A new main dialog as at a first start (no settings kept), shown and active, with the keyboard
// focus where the dialog put it. Every test process keeps its settings in a private folder of
// its own ($XDG_CONFIG_HOME), never in the user's.
std::unique_ptr<CVodiRidareDlg> ShowNewDialog();

// The same with what the dialogs before it kept, as at a later start.
std::unique_ptr<CVodiRidareDlg> ShowDialogKeepingSettings();

// Removes the settings file that the dialogs keep, as before a first start.
void ForgetSettings();

// Closes a modal box that `action` opens: once it shows, `inspect` sees it, then it is
// accepted. Returns false when no box showed within the wait limit.
bool WithModalBox(const std::function<void()>& action,
                  const std::function<void(QWidget&)>& inspect);

// Waits until the worker of a run has ended and let go of the run (take the weak pointer from
// the dialog's thread handle while the run is on).
bool WaitForWorkerGone(const std::weak_ptr<void>& run);

// A client connected to 127.0.0.1:port; closed with the object. It reads only when asked.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    // False when the connection could not be made.
    bool IsConnected() const { return m_fd >= 0; }
    // Sends `text` in one call; false unless all of it went.
    bool Send(const char* text) const;
    // Reads until `expected` bytes have come, the connection ends or the wait limit has passed.
    std::string Read(std::size_t expected) const;
    // True once the other end has closed or reset the connection (reads and drops any data).
    bool IsClosedByPeer() const;

private:
    int m_fd = -1;
};

// The script of a peer that the window's requests talk to: the reply goes out once the request's
// head (up to its blank line) has come, except for a peer that reads nothing, and `end` says
// what comes after it. Each wait of the peer is bounded by a minute.
korvanel::test::PeerScript RequestPeer(std::string reply, korvanel::test::PeerEnd end);

// The port that the dialog's listener is bound to; 0 when it holds none.
std::uint16_t ListeningPort(const CVodiRidareDlg& dlg);

// Waits until this process has at most `count` descriptors open, or the wait limit has passed;
// returns the count seen last.
int WaitForDescriptorCount(int count);

}  // namespace uitest

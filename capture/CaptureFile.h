// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "PrivateFolder.h"
#include "UniqueFd.h"

namespace korvanel {

// Where the raw reply of the latest client request is kept: $KORVANEL_CAPTURE_FILE when set,
// otherwise my.html in Korvanel's own cache folder, $XDG_CACHE_HOME/korvanel (~/.cache/korvanel
// when that variable is unset or not an absolute path), so that the delete at each request can
// never take a user's own file. The two cache folders are made with mode 0700 when missing,
// each in the folder reached before it (see CaptureFolder), never through a symbolic link that
// another user could have put on the way. Empty when no home directory can be found.
std::string CaptureFilePath();

// The folder that holds the capture, opened once and checked, the way OpenSSH checks ~/.ssh:
// the path is walked one folder at a time from "/" (from the working folder when relative),
// each opened relative to the one before without following a symbolic link. A link on the way
// is followed, its target walked the same way, only when the folder that holds it may be
// written by no one but root and the user; the folder reached must be the user's own and
// writable by no one else. Every later step on the capture (delete, create, write, read) goes
// through this folder's descriptor and the file's name in it, never through the path again,
// so that no one can swap a folder of the path for a link while a request or the page view
// uses it. Nothing is created. The descriptor is closed with the object.
class CaptureFolder {
public:
    explicit CaptureFolder(const std::string& path);
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

    PrivateFolderState State() const { return m_state; }
    bool IsOpen() const { return m_fd.Get() >= 0; }
    // The open folder (an O_PATH descriptor for the *at calls), or -1 unless State() is kOpen.
    int Fd() const { return m_fd.Get(); }
    // The capture's name in the folder.
    const std::string& FileName() const { return m_fileName; }
    // The folder as the path names it ("." for a bare file name), to tell the user which one.
    const std::string& FolderPath() const { return m_folderPath; }

private:
    UniqueFd m_fd;
    PrivateFolderState m_state = PrivateFolderState::kMissing;
    std::string m_fileName;
    std::string m_folderPath;
};

// What a request leaves at the capture's name, and what the page view shows.
//   - A regular file of the user's own that its owner may write: the capture. Each request
//     deletes it and makes a fresh one with mode 0600, whatever the old one's group and other
//     bits were (a file others could read is never written again).
//   - A regular file of the user's own without its owner's write permission: the read-only
//     capture, neither deleted nor written, also when the program runs as root.
//   - A symbolic link: deleted itself (never its target), and never followed.
//   - Anything else (another user's file, a folder, a device, a pipe): left alone; the request
//     has no capture.

// Why a request has no capture, or only a part of one.
enum class CaptureProblem {
    kNone,               // every byte received is in the capture (or nothing was received)
    kNoPath,             // no home directory, so no capture path
    kFolderMissing,      // a folder on the way to the capture does not exist
    kFolderNotPrivate,   // PrivateFolderState::kNotPrivate
    kFolderUnreachable,  // PrivateFolderState::kUnreachable
    kReadOnlyCapture,    // the user's read-only capture stands at the name, and is kept
    kNameTaken,          // something that is not the user's to replace stands at the name
    kNotMade,            // the file could not be made (`error` says why)
    kCutShort,           // a write failed (`error` says why): the capture holds only a part
};

// What became of a request's capture: the problem, and the system's error number for kNotMade
// and kCutShort (0 otherwise).
struct CaptureOutcome {
    CaptureProblem problem = CaptureProblem::kNone;
    int error = 0;

    bool operator==(const CaptureOutcome&) const = default;
};

// The capture of one client request, in `folder` (which must outlive it): the raw bytes of
// every receive, in order. The file is made at the first append, with O_CREAT | O_EXCL and mode
// 0600 (replies can hold cookies), never through a symbolic link, and kept open until the
// request ends, so that a long reply costs one write per receive; a capture of the user's own
// or a link still at the name is first deleted as above. Where it cannot be deleted (a folder
// the user may not write into), a file that is the user's own, private and has no other name is
// emptied and written in place. A folder that is not open, anything at the name that is not the
// user's to replace, a file that cannot be made, or a write that fails means no capture (or no
// more of it) for this request; Outcome() says which. Nothing blocks on a pipe.
class CaptureWriter {
public:
    explicit CaptureWriter(const CaptureFolder& folder);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Appends `length` bytes to this request's capture.
    void Append(const void* data, std::size_t length);

    // Whether the capture holds every byte appended so far, and if not, why. A folder that is
    // not open is told also before the first append.
    CaptureOutcome Outcome() const;

private:
    const CaptureFolder& m_folder;
    int m_fd = -1;
    CaptureOutcome m_outcome;
};

// The capture path of a window's slot `slot` (1 for the first window) for the capture path
// `path`: `path` itself for slot 1; otherwise "-N" goes before the file name's extension (the
// part from its last dot, when that dot does not begin the name): my.html gives my-2.html,
// capture gives capture-2, .page.htm gives .page-2.htm.
std::string CaptureSlotPath(const std::string& path, int slot);

// The most slots a user's windows take for one capture path; a window beyond them shares the
// first slot's capture.
inline constexpr int kMaxCaptureSlots = 64;

// A window's own capture, so that two windows of one user never write or show each other's
// replies. A window holds the first free slot of the capture path for its whole life: an
// exclusive flock(2) on the slot's lock file, ".NAME.lock" beside the slot's capture NAME in
// the same checked folder (a regular file of the user's own, mode 0600, made when missing and
// never through a link). A numbered slot whose capture name is taken by a file without a lock
// file beside it is passed over: that file is the user's own, not a capture. The kernel drops the
// lock when the process ends, however it ends, so the slot of a window that died is taken by the
// next window that starts, and the folder holds no more captures than windows ever ran at one time.
// Without an open private folder there is no lock to take: the window uses the path itself (and its
// requests say why they have no capture). Not thread-safe: the window thread uses it.
class CaptureSlot {
public:
    CaptureSlot() = default;
    CaptureSlot(const CaptureSlot&) = delete;
    CaptureSlot& operator=(const CaptureSlot&) = delete;

    // This window's capture path for the capture path `path` (CaptureFilePath()): the slot held
    // for it, or the first free one, taken now (a slot held for another path is let go first).
    const std::string& PathFor(const std::string& path);
    // The slot held (1 for the first), or 0 when none is held.
    int Slot() const { return m_lock.Get() >= 0 ? m_slot : 0; }

private:
    std::string m_basePath;
    std::string m_path;
    UniqueFd m_lock;
    int m_slot = 0;
    bool m_bClaimed = false;
};

// Deletes what stands at the capture's name in `folder` when it is a symbolic link (the link
// itself) or a capture of the user's own that its owner may write; anything else is left
// alone, and so is everything when the folder is not open. A few short calls, none of which can
// block. Failures are silent.
void DeleteCaptureFile(const CaptureFolder& folder);

}  // namespace korvanel

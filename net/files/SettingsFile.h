// SPDX-License-Identifier: MIT
#pragma once

// What the window keeps between runs, and the file that keeps it.
//
// The file, settings.conf in $XDG_CONFIG_HOME/korvanel (~/.config/korvanel when that variable is
// unset or not an absolute path), is UTF-8 text of lines ended by LF:
//
//   korvanel-settings 1          the first line, exactly
//   # ...                        comments and empty lines, anywhere before "end"
//   KEY=VALUE                    KEY is [a-z][a-z0-9_]*; keys this version does not know are
//                                skipped, a known key given twice makes the file bad
//   end                          the last line, exactly: a file without it was cut short
//
// In a VALUE "\\", "\r", "\n", "\t" and "\uXXXX" (four hex digits: one UTF-16 code unit, so that
// any text of the window, lone surrogates included, comes back unchanged) stand for what they
// name; no other backslash and no control character but the tab may appear. The known keys:
// host, port, method, request, data, listen_port, wait_seconds (texts), escapes (on|off),
// view_mode (hex|text), charset (auto|utf-8|gb18030|latin-1), wrap (on|off: the text mode
// wraps its rows at the view's width) and recent_host (a text, one line each, the most recent
// first; past the 20th, and any longer than 512 UTF-16 code units, they are skipped).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TextDecoder.h"

namespace korvanel {

// How the response view shows a reply, and the character set it reads text in.
enum class ViewMode { kHex, kText };
using ViewCharset = TextCharset;

// The hosts that the host field offers to complete: at most this many.
inline constexpr std::size_t kMaxRecentHosts = 20;
// A recent host longer than this (UTF-16 code units) is neither kept nor read back: a host name
// has at most 253 characters, and a scheme, brackets and a port add a few more.
inline constexpr std::size_t kMaxRecentHostLength = 512;
// A settings file larger than this is not read (the window's texts are far smaller).
inline constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;
inline constexpr char kSettingsFileName[] = "settings.conf";

// What the window keeps. A text the file does not hold stays unset, and the window keeps its
// default for it.
struct Settings {
    std::optional<std::u16string> host;
    std::optional<std::u16string> port;
    std::optional<std::u16string> method;
    std::optional<std::u16string> request;
    std::optional<std::u16string> data;
    std::optional<std::u16string> listenPort;
    std::optional<std::u16string> waitSeconds;
    bool bEscapes = false;
    ViewMode viewMode = ViewMode::kHex;
    ViewCharset charset = ViewCharset::kAuto;
    bool bWrap = true;
    std::vector<std::u16string> recentHosts;  // the most recent first

    bool operator==(const Settings&) const = default;
};

// Why a settings text could not be read.
enum class SettingsError {
    kNone,
    kTooLarge,      // more than kMaxSettingsFileBytes
    kNotUtf8,       // not valid UTF-8
    kNoHeader,      // the first line is not the header
    kBadLine,       // a line that is no KEY=VALUE, a control character, text after "end"
    kBadEscape,     // a backslash that stands for nothing
    kBadValue,      // a value that its key does not take
    kDuplicateKey,  // a known key given twice
    kCutShort,      // no "end" line
};

// A settings text read: the settings, or why it could not be read and on which line (1-based;
// 0 when the fault is not on one line).
struct SettingsParse {
    Settings settings;
    SettingsError error = SettingsError::kNone;
    std::size_t line = 0;
};

// Reads the text of a settings file. Any fault makes the whole text bad: nothing of it is used.
SettingsParse ParseSettings(std::string_view text);

// The text of a settings file that ParseSettings reads back as `settings` (empty recent hosts,
// those longer than kMaxRecentHostLength and those past kMaxRecentHosts left out).
std::string FormatSettings(const Settings& settings);

// Puts `host` at the front of `hosts`, removing an earlier copy of it, and keeps at most
// kMaxRecentHosts. An empty text, or one longer than kMaxRecentHostLength, changes nothing.
void RememberHost(std::vector<std::u16string>& hosts, std::u16string_view host);

// The host field as the completion list keeps it, with its scheme and the port used: the text
// as typed (UTF-8, without white space around it and a trailing "/") with ":PORT" added when it
// names no port, an IPv6 address put in brackets first. Empty when the text names no host, or
// is longer than kMaxRecentHostLength.
std::string RecentHostText(std::string_view hostField, std::uint16_t port);

// The folder that holds the settings file; empty when no home directory can be found.
std::string SettingsFolderPath();

// What reading the settings file found.
enum class SettingsLoadState {
    kLoaded,      // read
    kMissing,     // no file (a first start), or no folder
    kSetAside,    // something at the name that is not a good settings file: renamed aside
    kNotPrivate,  // the folder belongs to another user or others may write into it: not read
    kUnreadable,  // the folder or the file could not be reached or read, and was left as it is
};

struct SettingsLoad {
    Settings settings;  // the defaults unless the file was read
    SettingsLoadState state = SettingsLoadState::kMissing;
    std::string setAsideName;  // the name the bad file was given in the folder (kSetAside)
};

// Reads the settings file in `folderPath` (SettingsFolderPath()), creating nothing. The folder
// must be the user's own and writable by no one else. What stands at the file's name must be a
// regular file of the user's own that no one else may write, of at most kMaxSettingsFileBytes
// (no more is ever read), that ParseSettings reads; anything else (a link, a folder, a pipe,
// another user's file, a larger file, invalid UTF-8, a bad or cut-short text) is renamed to
// "settings.conf.bad-YYYYMMDD-HHMMSS" (UTC) in the same folder, never overwritten, and the
// defaults are given. A file that others may read is made private (0600) once read.
SettingsLoad LoadSettings(const std::string& folderPath);

// What writing the settings file came to.
enum class SettingsSaveResult {
    kSaved,
    kTooLarge,     // the text would be larger than kMaxSettingsFileBytes: the old file stays
    kNoFolder,     // no home directory, or the folder cannot be reached or made
    kNotPrivate,   // the folder belongs to another user or others may write into it
    kWriteFailed,  // the file could not be written whole: the old file stays
};

// Writes `settings` to the settings file in `folderPath`, making the folder and the one above it
// with mode 0700 when missing: into a new file of mode 0600 in the same folder (O_EXCL, never
// through a link) named "settings.conf.tmp-PID-N", flushed to the disk, then renamed over the
// old one, so that a crash leaves the old file or the new one, never a part of either. The
// recent hosts that the file holds now (another window may have written them) follow those of
// `settings` that it does not hold, up to kMaxRecentHosts; every other value is `settings`'s.
// The user's windows save one at a time (a lock on the folder, waited for at most 2 s), and a
// save first removes the temporary files that killed saves left (of processes that are gone).
// On kWriteFailed, `systemError` (when given) gets the system's error number; 0 otherwise.
SettingsSaveResult SaveSettings(const std::string& folderPath, Settings settings,
                                int* systemError = nullptr);

// The words the file uses for the view's mode and character set.
std::string_view ViewModeName(ViewMode mode);
std::string_view ViewCharsetName(ViewCharset charset);

}  // namespace korvanel

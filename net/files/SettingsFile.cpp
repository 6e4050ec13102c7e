// SPDX-License-Identifier: MIT
#include "SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "HostTarget.h"
#include "PrivateFolder.h"
#include "Unicode.h"
#include "UniqueFd.h"

namespace korvanel {

namespace {

constexpr std::string_view kHeader = "korvanel-settings 1";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kComment = "# Korvanel 的设置:关闭窗口和每次提交时由程序写入。";
constexpr char kConfigHomeVariable[] = "XDG_CONFIG_HOME";
constexpr char kConfigInHome[] = "/.config";
constexpr char kSettingsFolderName[] = "/korvanel";
// The config folder and Korvanel's folder in it: the folders made when missing.
constexpr std::size_t kOwnFolders = 2;
constexpr mode_t kSettingsFileMode = 0600;  // requests carry cookies and tokens
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersRead = S_IRGRP | S_IROTH;
constexpr char kSetAsidePrefix[] = "settings.conf.bad-";
constexpr char kTemporaryPrefix[] = "settings.conf.tmp-";
// How many names a bad file tries when one made in the same second is already there.
constexpr int kSetAsideAttempts = 100;
constexpr std::size_t kReadBlock = 64 * 1024;
// How long a save waits for another window's save to finish, and how often it looks.
constexpr auto kSaveLockWait = std::chrono::seconds(2);
constexpr auto kSaveLockPoll = std::chrono::milliseconds(10);

enum class Key {
    kHost,
    kPort,
    kMethod,
    kRequest,
    kData,
    kListenPort,
    kWaitSeconds,
    kEscapes,
    kViewMode,
    kCharset,
    kWrap,
    kRecentHost,
};

struct KeyName {
    Key key;
    std::string_view name;
    std::optional<std::u16string> Settings::*text;  // null for the keys that are not texts
};

// The keys in the order the file is written.
constexpr std::array<KeyName, 12> kKeys = {{
    {Key::kHost, "host", &Settings::host},
    {Key::kPort, "port", &Settings::port},
    {Key::kMethod, "method", &Settings::method},
    {Key::kRequest, "request", &Settings::request},
    {Key::kData, "data", &Settings::data},
    {Key::kListenPort, "listen_port", &Settings::listenPort},
    {Key::kWaitSeconds, "wait_seconds", &Settings::waitSeconds},
    {Key::kEscapes, "escapes", nullptr},
    {Key::kViewMode, "view_mode", nullptr},
    {Key::kCharset, "charset", nullptr},
    {Key::kWrap, "wrap", nullptr},
    {Key::kRecentHost, "recent_host", nullptr},
}};

constexpr std::array<std::pair<ViewMode, std::string_view>, 2> kViewModes = {{
    {ViewMode::kHex, "hex"},
    {ViewMode::kText, "text"},
}};
constexpr std::array<std::pair<ViewCharset, std::string_view>, 4> kCharsets = {{
    {ViewCharset::kAuto, "auto"},
    {ViewCharset::kUtf8, "utf-8"},
    {ViewCharset::kGb18030, "gb18030"},
    {ViewCharset::kLatin1, "latin-1"},
}};
constexpr std::string_view kOn = "on";
constexpr std::string_view kOff = "off";

// Decodes one UTF-8 sequence at `text[i]` (strictly: no overlong forms, no surrogates, nothing
// past U+10FFFF) into `out` as UTF-16, advancing `i`; false when there is none.
bool DecodeUtf8(std::string_view text, std::size_t& i, std::u16string& out) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        out += static_cast<char16_t>(lead);
        ++i;
        return true;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return false;
    }
    if (text.size() - i < length) {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0u) != 0x80u) {
            return false;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || IsSurrogate(cp)) {
        return false;
    }
    AppendUtf16(out, cp);
    i += length;
    return true;
}

// Decodes a value: UTF-8 with the file's escapes. Returns the error, kNone when it was read.
SettingsError DecodeValue(std::string_view value, std::u16string& out) {
    out.reserve(out.size() + value.size());
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && c != '\\') {
            // A run of printable ASCII, the bulk of most texts, is taken at once.
            std::size_t end = i + 1;
            while (end < value.size() && static_cast<unsigned char>(value[end]) >= 0x20 &&
                   static_cast<unsigned char>(value[end]) < 0x7F && value[end] != '\\') {
                ++end;
            }
            out.append(value.begin() + static_cast<std::ptrdiff_t>(i),
                       value.begin() + static_cast<std::ptrdiff_t>(end));
            i = end;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= value.size()) {
                return SettingsError::kBadEscape;
            }
            const char kind = value[i + 1];
            if (kind == '\\') {
                out += u'\\';
            } else if (kind == 'r') {
                out += u'\r';
            } else if (kind == 'n') {
                out += u'\n';
            } else if (kind == 't') {
                out += u'\t';
            } else if (kind == 'u' && value.size() - i >= 6) {
                int unit = 0;
                for (std::size_t k = i + 2; k < i + 6 && unit >= 0; ++k) {
                    const int digit = HexDigitValue(value[k]);
                    unit = digit < 0 ? -1 : unit << 4 | digit;
                }
                if (unit < 0) {
                    return SettingsError::kBadEscape;
                }
                out += static_cast<char16_t>(unit);
                i += 6;
                continue;
            } else {
                return SettingsError::kBadEscape;
            }
            i += 2;
            continue;
        }
        if ((b < 0x20 && c != '\t') || b == 0x7F) {
            return SettingsError::kBadLine;
        }
        if (!DecodeUtf8(value, i, out)) {
            return SettingsError::kNotUtf8;
        }
    }
    return SettingsError::kNone;
}

// A text as a value: UTF-8, with the control characters, the backslash and every lone
// surrogate escaped.
void AppendValue(std::string& out, std::u16string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == u'\\') {
            out += "\\\\";
        } else if (unit == u'\r') {
            out += "\\r";
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, CombineSurrogates(unit, text[i + 1]));
            ++i;
        } else if (unit < 0x20 || unit == 0x7F || IsSurrogate(unit)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                out += kHex[(unit >> shift) & 0xF];
            }
        } else {
            AppendUtf8(out, unit);
        }
    }
}

bool IsKeyName(std::string_view key) {
    if (key.empty() || key[0] < 'a' || key[0] > 'z') {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

template <class T, std::size_t N>
std::optional<T> FindByName(const std::array<std::pair<T, std::string_view>, N>& table,
                            std::string_view name) {
    for (const auto& [value, word] : table) {
        if (word == name) {
            return value;
        }
    }
    return std::nullopt;
}

template <class T, std::size_t N>
std::string_view NameOf(const std::array<std::pair<T, std::string_view>, N>& table, T value) {
    for (const auto& [entry, word] : table) {
        if (entry == value) {
            return word;
        }
    }
    return table[0].second;
}

// Applies one KEY=VALUE line to `settings`; `seen` marks the keys given so far.
SettingsError ApplyLine(std::string_view key, std::string_view value, Settings& settings,
                        std::array<bool, kKeys.size()>& seen) {
    const auto entry =
        std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyName& k) { return k.name == key; });
    std::u16string text;
    if (const SettingsError error = DecodeValue(value, text); error != SettingsError::kNone) {
        return error;
    }
    if (entry == kKeys.end()) {
        return SettingsError::kNone;  // a later version's key
    }
    const auto index = static_cast<std::size_t>(entry - kKeys.begin());
    if (entry->key == Key::kRecentHost) {
        if (!text.empty() && text.size() <= kMaxRecentHostLength &&
            settings.recentHosts.size() < kMaxRecentHosts &&
            std::find(settings.recentHosts.begin(), settings.recentHosts.end(), text) ==
                settings.recentHosts.end()) {
            settings.recentHosts.push_back(std::move(text));
        }
        return SettingsError::kNone;
    }
    if (seen[index]) {
        return SettingsError::kDuplicateKey;
    }
    seen[index] = true;
    if (entry->text != nullptr) {
        settings.*(entry->text) = std::move(text);
        return SettingsError::kNone;
    }
    switch (entry->key) {
        case Key::kEscapes:
            if (value != kOn && value != kOff) {
                return SettingsError::kBadValue;
            }
            settings.bEscapes = value == kOn;
            return SettingsError::kNone;
        case Key::kWrap:
            if (value != kOn && value != kOff) {
                return SettingsError::kBadValue;
            }
            settings.bWrap = value == kOn;
            return SettingsError::kNone;
        case Key::kViewMode:
            if (const auto mode = FindByName(kViewModes, value)) {
                settings.viewMode = *mode;
                return SettingsError::kNone;
            }
            return SettingsError::kBadValue;
        case Key::kCharset:
            if (const auto charset = FindByName(kCharsets, value)) {
                settings.charset = *charset;
                return SettingsError::kNone;
            }
            return SettingsError::kBadValue;
        default:
            return SettingsError::kNone;
    }
}

// A name for a bad file that no file in the folder has yet: the time of day in UTC, then a
// number when that is taken. Returns the name given, or empty when it could not be renamed.
std::string SetAside(int folder) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    for (int attempt = 0; attempt < kSetAsideAttempts; ++attempt) {
        std::string name = std::string(kSetAsidePrefix) + stamp;
        if (attempt > 0) {
            name += '-';
            name += std::to_string(attempt);
        }
        // Never over another file: RENAME_NOREPLACE, or where the file system lacks it, a look
        // first (the folder is the user's own, so no one else can put a file there meanwhile).
        if (renameat2(folder, kSettingsFileName, folder, name.c_str(), RENAME_NOREPLACE) == 0) {
            return name;
        }
        if (errno == EINVAL) {
            struct stat st {};
            if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                continue;
            }
            if (errno == ENOENT && renameat(folder, kSettingsFileName, folder, name.c_str()) == 0) {
                return name;
            }
            return {};
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Reads at most `limit` + 1 bytes of `fd`; false on a read error.
bool ReadAtMost(int fd, std::size_t limit, std::string& out) {
    char block[kReadBlock];
    while (out.size() <= limit) {
        const std::size_t want = std::min(sizeof block, limit + 1 - out.size());
        const ssize_t n = read(fd, block, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(block, static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes the settings folder's save lock: an exclusive flock(2) on the folder itself, waited for
// at most kSaveLockWait. Returns the descriptor that holds it, or an empty one without it.
UniqueFd LockFolder(int folder) {
    UniqueFd lock(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (lock.Get() < 0) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + kSaveLockWait;
    while (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            return {};
        }
        std::this_thread::sleep_for(kSaveLockPoll);
    }
    return lock;
}

// The process id in a save's temporary name ("settings.conf.tmp-PID-N", digits only), or 0
// when `name` is not one.
pid_t TemporaryOwner(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) {
        return 0;
    }
    name.remove_prefix(std::string_view(kTemporaryPrefix).size());
    const std::size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == name.size()) {
        return 0;
    }
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!std::all_of(name.begin(), name.end(), [&](char c) { return isDigit(c) || c == '-'; }) ||
        name.find('-', dash + 1) != std::string_view::npos || name.size() - dash - 1 > 10) {
        return 0;
    }
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes what killed saves left: the user's own regular files named as a save's temporary
// whose process is gone. This process's own are gone too: its saves run one at a time, and
// each renames or removes its file before it returns, so one seen here is of an earlier process
// that had the same id. A running process's file is left alone (its save may be in progress).
void RemoveDeadTemporaries(int folder) {
    const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* dir = fdopendir(listing);
    if (dir == nullptr) {
        close(listing);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = readdir(dir)) {
        const pid_t pid = TemporaryOwner(entry->d_name);
        if (pid <= 0) {
            continue;
        }
        const bool gone = pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH);
        struct stat st {};
        if (gone && fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            dead.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    for (const std::string& name : dead) {
        unlinkat(folder, name.c_str(), 0);
    }
}

// The recent hosts of the settings file now in `folder`, when it is a regular file of the
// user's own that no one else may write, of at most kMaxSettingsFileBytes; only its
// "recent_host" lines are read (a line that does not decode is skipped), so another window's
// hosts are kept without judging the rest of its file.
std::vector<std::u16string> ReadKeptRecentHosts(int folder) {
    std::vector<std::u16string> hosts;
    const UniqueFd file(openat(folder, kSettingsFileName,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (file.Get() < 0 || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & kOthersWrite) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
        return hosts;
    }
    std::string text;
    if (!ReadAtMost(file.Get(), kMaxSettingsFileBytes, text) ||
        text.size() > kMaxSettingsFileBytes) {
        return hosts;
    }
    constexpr std::string_view kKey = "\nrecent_host=";
    for (std::size_t at = text.find(kKey);
         at != std::string::npos && hosts.size() < kMaxRecentHosts; at = text.find(kKey, at + 1)) {
        const std::size_t start = at + kKey.size();
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            break;
        }
        std::u16string host;
        if (DecodeValue(std::string_view(text).substr(start, end - start), host) ==
                SettingsError::kNone &&
            !host.empty() && host.size() <= kMaxRecentHostLength) {
            hosts.push_back(std::move(host));
        }
    }
    return hosts;
}

// Puts `others` after `own`, without the ones `own` holds already, keeping at most
// kMaxRecentHosts.
void MergeRecentHosts(std::vector<std::u16string>& own, const std::vector<std::u16string>& others) {
    for (const std::u16string& host : others) {
        if (own.size() >= kMaxRecentHosts) {
            break;
        }
        if (std::find(own.begin(), own.end(), host) == own.end()) {
            own.push_back(host);
        }
    }
}

}  // namespace

SettingsParse ParseSettings(std::string_view text) {
    SettingsParse result;
    const auto fail = [&](SettingsError error, std::size_t line) {
        result.settings = Settings{};
        result.error = error;
        result.line = line;
        return result;
    };
    if (text.size() > kMaxSettingsFileBytes) {
        return fail(SettingsError::kTooLarge, 0);
    }
    std::array<bool, kKeys.size()> seen{};
    std::size_t lineNumber = 0;
    bool bEnded = false;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t lf = text.find('\n');
        if (lf == std::string_view::npos) {
            return fail(SettingsError::kCutShort, lineNumber);  // a last line without its LF
        }
        const std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf + 1);
        if (bEnded) {
            return fail(SettingsError::kBadLine, lineNumber);
        }
        if (lineNumber == 1) {
            if (line != kHeader) {
                return fail(SettingsError::kNoHeader, lineNumber);
            }
            continue;
        }
        if (line == kEnd) {
            bEnded = true;
            continue;
        }
        if (line.starts_with('#') || line.empty()) {
            std::u16string ignored;
            if (const SettingsError error = DecodeValue(line, ignored);
                error == SettingsError::kNotUtf8 || error == SettingsError::kBadLine) {
                return fail(error, lineNumber);
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || !IsKeyName(line.substr(0, equals))) {
            return fail(SettingsError::kBadLine, lineNumber);
        }
        if (const SettingsError error =
                ApplyLine(line.substr(0, equals), line.substr(equals + 1), result.settings, seen);
            error != SettingsError::kNone) {
            return fail(error, lineNumber);
        }
    }
    if (!bEnded) {
        return fail(lineNumber == 0 ? SettingsError::kNoHeader : SettingsError::kCutShort,
                    lineNumber);
    }
    return result;
}

std::string FormatSettings(const Settings& settings) {
    std::string out;
    out += kHeader;
    out += '\n';
    out += kComment;
    out += '\n';
    const auto line = [&out](std::string_view key, std::u16string_view value) {
        out += key;
        out += '=';
        AppendValue(out, value);
        out += '\n';
    };
    const auto word = [&out](std::string_view key, std::string_view value) {
        out += key;
        out += '=';
        out += value;
        out += '\n';
    };
    for (const KeyName& key : kKeys) {
        if (key.text != nullptr) {
            if (const auto& text = settings.*(key.text)) {
                line(key.name, *text);
            }
            continue;
        }
        switch (key.key) {
            case Key::kEscapes:
                word(key.name, settings.bEscapes ? kOn : kOff);
                break;
            case Key::kViewMode:
                word(key.name, ViewModeName(settings.viewMode));
                break;
            case Key::kCharset:
                word(key.name, ViewCharsetName(settings.charset));
                break;
            case Key::kWrap:
                word(key.name, settings.bWrap ? kOn : kOff);
                break;
            case Key::kRecentHost: {
                std::size_t count = 0;
                for (const std::u16string& host : settings.recentHosts) {
                    if (count == kMaxRecentHosts) {
                        break;
                    }
                    if (!host.empty() && host.size() <= kMaxRecentHostLength) {
                        line(key.name, host);
                        ++count;
                    }
                }
                break;
            }
            default:
                break;
        }
    }
    out += kEnd;
    out += '\n';
    return out;
}

void RememberHost(std::vector<std::u16string>& hosts, std::u16string_view host) {
    if (host.empty() || host.size() > kMaxRecentHostLength) {
        return;
    }
    std::erase(hosts, host);
    hosts.insert(hosts.begin(), std::u16string(host));
    if (hosts.size() > kMaxRecentHosts) {
        hosts.resize(kMaxRecentHosts);
    }
}

std::string RecentHostText(std::string_view hostField, std::uint16_t port) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = hostField.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    std::string_view text = hostField.substr(first, hostField.find_last_not_of(kSpace) + 1 - first);
    // A text far longer than any host name is never kept: the completion matches every entry
    // at each key typed.
    if (text.size() > kMaxRecentHostLength) {
        return {};
    }
    const HostText parsed = ParseHostText(text);
    if (parsed.error != HostTextError::kNone || text.find('\0') != std::string_view::npos) {
        return {};
    }
    if (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    if (parsed.target.port) {
        return std::string(text);
    }
    const std::size_t schemeEnd = text.find("://");
    const std::string_view scheme =
        schemeEnd == std::string_view::npos ? std::string_view() : text.substr(0, schemeEnd + 3);
    std::string_view name = text.substr(scheme.size());
    std::string entry(scheme);
    if (IsIPv6Literal(parsed.target.name) && !name.starts_with('[')) {
        entry += '[';
        entry += name;
        entry += ']';
    } else {
        entry += name;
    }
    entry += ':';
    entry += std::to_string(port);
    return entry;
}

std::string SettingsFolderPath() {
    const std::string config = XdgBaseFolder(kConfigHomeVariable, kConfigInHome);
    if (config.empty()) {
        return {};
    }
    return (config == "/" ? std::string() : config) + kSettingsFolderName;
}

SettingsLoad LoadSettings(const std::string& folderPath) {
    SettingsLoad result;
    if (folderPath.empty()) {
        return result;
    }
    PrivateFolderState folderState = PrivateFolderState::kMissing;
    const UniqueFd folder = OpenPrivateFolder(folderPath, 0, folderState);
    switch (folderState) {
        case PrivateFolderState::kOpen:
            break;
        case PrivateFolderState::kMissing:
            return result;
        case PrivateFolderState::kNotPrivate:
            result.state = SettingsLoadState::kNotPrivate;
            return result;
        case PrivateFolderState::kUnreachable:
            result.state = SettingsLoadState::kUnreadable;
            return result;
    }
    const auto setAside = [&] {
        result.settings = Settings{};
        result.setAsideName = SetAside(folder.Get());
        result.state = result.setAsideName.empty() ? SettingsLoadState::kUnreadable
                                                   : SettingsLoadState::kSetAside;
        return result;
    };
    struct stat st {};
    if (fstatat(folder.Get(), kSettingsFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            result.state = SettingsLoadState::kUnreadable;
        }
        return result;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & kOthersWrite) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > kMaxSettingsFileBytes) {
        return setAside();
    }
    // Never through a link, and never held by a pipe swapped in since the look above.
    const UniqueFd file(openat(folder.Get(), kSettingsFileName,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.Get() < 0 || fstat(file.Get(), &opened) != 0) {
        return setAside();
    }
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino || !S_ISREG(opened.st_mode)) {
        return setAside();
    }
    std::string text;
    if (!ReadAtMost(file.Get(), kMaxSettingsFileBytes, text)) {
        return setAside();
    }
    SettingsParse parsed = ParseSettings(text);
    if (parsed.error != SettingsError::kNone) {
        return setAside();
    }
    if ((opened.st_mode & kOthersRead) != 0) {
        static_cast<void>(fchmod(file.Get(), kSettingsFileMode));
    }
    result.settings = std::move(parsed.settings);
    result.state = SettingsLoadState::kLoaded;
    return result;
}

SettingsSaveResult SaveSettings(const std::string& folderPath, Settings settings,
                                int* systemError) {
    const auto fail = [systemError](SettingsSaveResult result, int error) {
        if (systemError != nullptr) {
            *systemError = error;
        }
        return result;
    };
    if (folderPath.empty()) {
        return fail(SettingsSaveResult::kNoFolder, 0);
    }
    PrivateFolderState folderState = PrivateFolderState::kMissing;
    const UniqueFd folder = OpenPrivateFolder(folderPath, kOwnFolders, folderState);
    if (folderState == PrivateFolderState::kNotPrivate) {
        return fail(SettingsSaveResult::kNotPrivate, 0);
    }
    if (folder.Get() < 0) {
        return fail(SettingsSaveResult::kNoFolder, 0);
    }
    // One save at a time among the user's windows, so that none loses the hosts another merged
    // in; a save that cannot have the lock soon goes ahead without it, and leaves the earlier
    // saves' files alone.
    const UniqueFd saveLock = LockFolder(folder.Get());
    if (saveLock.Get() >= 0) {
        RemoveDeadTemporaries(folder.Get());
    }
    MergeRecentHosts(settings.recentHosts, ReadKeptRecentHosts(folder.Get()));
    const std::string text = FormatSettings(settings);
    if (text.size() > kMaxSettingsFileBytes) {
        return fail(SettingsSaveResult::kTooLarge, 0);
    }
    // A name of this process's own; a crash between its making and the rename leaves only it.
    static std::atomic<unsigned> s_nextTemporary{0};
    const std::string temporary = std::string(kTemporaryPrefix) + std::to_string(getpid()) + "-" +
                                  std::to_string(s_nextTemporary.fetch_add(1));
    UniqueFd file(openat(folder.Get(), temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                         kSettingsFileMode));
    if (file.Get() < 0) {
        return fail(SettingsSaveResult::kWriteFailed, errno);
    }
    // The mode whatever the umask says.
    bool saved = fchmod(file.Get(), kSettingsFileMode) == 0 && WriteAll(file.Get(), text) &&
                 fsync(file.Get()) == 0;
    int error = saved ? 0 : errno;
    if (close(file.Release()) != 0 && saved) {
        saved = false;
        error = errno;
    }
    if (saved && renameat(folder.Get(), temporary.c_str(), folder.Get(), kSettingsFileName) != 0) {
        saved = false;
        error = errno;
    }
    if (!saved) {
        unlinkat(folder.Get(), temporary.c_str(), 0);
        return fail(SettingsSaveResult::kWriteFailed, error);
    }
    // The rename itself reaches the disk with the folder.
    const UniqueFd directory(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        static_cast<void>(fsync(directory.Get()));
    }
    return fail(SettingsSaveResult::kSaved, 0);
}

std::string_view ViewModeName(ViewMode mode) {
    return NameOf(kViewModes, mode);
}

std::string_view ViewCharsetName(ViewCharset charset) {
    return NameOf(kCharsets, charset);
}

}  // namespace korvanel

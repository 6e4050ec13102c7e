// SPDX-License-Identifier: MIT
// The settings file: its text read and written (every field, awkward texts, faults with their
// line), and the file on disk (the folder and file modes, the atomic replacement, and the
// hostile cases: a 100 MB file, invalid UTF-8, a cut-short text, a folder, pipe or link in the
// file's place, wrong modes, another owner).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SettingsFile.h"
#include "common/OtherUser.h"
#include "common/ScopedEnv.h"
#include "common/ScopedFileSizeLimit.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using namespace std::string_literals;
using test::GiveToNobody;
using test::NobodyIds;
using test::ScopedEnv;
using test::ScopedFileSizeLimit;
using test::TempDir;

constexpr char kHeaderLine[] = "korvanel-settings 1\n";

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission, set-id and sticky bits. A path that can't be examined gives 0, which
// matches none of the modes the tests expect, so a missing file fails the comparison.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// The names in `folder`, without "." and "..".
std::vector<std::string> Names(const std::string& folder) {
    // A folder that can't be opened gives an empty list, the same as an empty folder. Names come
    // in readdir's order, which is unspecified, so callers compare a list of one name or just the
    // count.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            // Copied at once, because the next readdir may overwrite the entry.
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// The one name in `folder` that begins with "settings.conf.bad-", or empty.
std::string SetAsideName(const std::string& folder) {
    // Works only while the folder holds at most one such file. A test that sets two aside has to
    // use the names LoadSettings returns.
    std::string found;
    for (const std::string& name : Names(folder)) {
        if (name.starts_with("settings.conf.bad-")) {
            // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a
            // value.
            EXPECT_TRUE(found.empty()) << "two files set aside: " << found << ", " << name;
            found = name;
        }
    }
    return found;
}

// Settings with every field set, each text one that a careless format would break.
Settings AwkwardSettings() {
    // Tests use this both as the input and as the expected result, so it must build equal settings
    // on every call.
    Settings s;
    s.host = u"tls://例子.测试:8443";
    s.port = u" 80 ";
    s.method = u"POST";
    // The doubled backslashes are single ones in the text: it holds the characters \b and \x41
    // themselves, next to real tabs and CR LF pairs. A writer that left backslashes unescaped
    // would get something else back.
    s.request = u"GET /a\\b HTTP/1.1\r\nX-Tab:\tv\r\nCookie: k=v; t=\"\\x41\"\r\n\r\n";
    s.data = std::u16string(u"line1\r\nline2\n\rcr-only\r\0nul\x7f del \U0001F600 ", 36) +
             u"\u00e9\u4e2d\\" + std::u16string(1, u'\xD800') + u"=end\\u0041";
    s.listenPort = u"";
    // The word that closes the file, used here as a value.
    s.waitSeconds = u"end";
    s.bEscapes = true;
    s.viewMode = ViewMode::kText;
    s.charset = ViewCharset::kGb18030;
    s.bWrap = false;
    // One entry starts like a comment line and another holds an equals sign. Both must survive
    // because only the start of the whole line and its first equals sign have a meaning.
    s.recentHosts = {u"tls://example.org:443", u"[::1]:8080", u"# not a comment", u"x=y"};
    return s;
}

TEST(SettingsText, EveryFieldComesBackUnchanged) {
    struct Case {
        const char* name;
        Settings settings;
    };
    std::vector<Case> cases;
    cases.push_back({"the defaults", Settings{}});
    cases.push_back({"awkward texts in every field", AwkwardSettings()});
    // After an empty request line and a closing "end", these texts would end the file early or
    // start it again if their line breaks were written raw.
    Settings lines;
    lines.request = u"\r\n\r\n";
    lines.data = u"end\nend\r\nkorvanel-settings 1";
    cases.push_back({"texts that look like the file's own lines", lines});
    Settings surrogates;
    // DC00 before D800 is a pair in the wrong order, so both are lone and have no UTF-8 form. D83D
    // DE00 is a proper pair and must come back as the same two units.
    surrogates.request = std::u16string(u"\xDC00\xD800 \xD83D\xDE00 \xDBFF", 6);
    cases.push_back({"lone and paired surrogates", surrogates});
    // Covers all eight pairs of mode and character set. They share one case name, so the formatted
    // text printed on a failure is what tells them apart.
    for (ViewMode mode : {ViewMode::kHex, ViewMode::kText}) {
        for (ViewCharset charset : {ViewCharset::kAuto, ViewCharset::kUtf8, ViewCharset::kGb18030,
                                    ViewCharset::kLatin1}) {
            Settings view;
            view.viewMode = mode;
            view.charset = charset;
            cases.push_back({"a view mode and character set", view});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = FormatSettings(c.settings);
        const SettingsParse parsed = ParseSettings(text);
        // Not fatal, so one bad case doesn't hide the results of those after it.
        EXPECT_EQ(parsed.error, SettingsError::kNone) << "line " << parsed.line << "\n" << text;
        EXPECT_TRUE(parsed.settings == c.settings) << text;
    }
}

TEST(SettingsText, KeepsTheLastTwentyHostsInOrder) {
    Settings s;
    // Remembers hosta to hosty, 25 names, each going to the front of the list.
    for (int i = 0; i < 25; ++i) {
        RememberHost(s.recentHosts, u"host" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
    }
    RememberHost(s.recentHosts, u"hostc");  // used again: to the front, not twice
    RememberHost(s.recentHosts, u"");
    // With hostc in front, 19 places remain for the newest others, hosty down to hostg, so index
    // 19 is hostg. The empty text was ignored; had it been stored, it would stand at index 0.
    ASSERT_EQ(s.recentHosts.size(), kMaxRecentHosts);
    EXPECT_EQ(s.recentHosts[0], u"hostc");
    EXPECT_EQ(s.recentHosts[1], u"hosty");
    EXPECT_EQ(s.recentHosts[19], u"hostg");
    EXPECT_TRUE(ParseSettings(FormatSettings(s)).settings == s);

    // A file with more of them, and a repeated one, gives the first twenty different ones.
    std::string text = kHeaderLine;
    // Unlike a second host or port line, a repeated recent_host is no fault: it is dropped and the
    // text stays valid.
    text += "recent_host=a\nrecent_host=a\n";
    for (int i = 0; i < 30; ++i) {
        text += "recent_host=h" + std::to_string(i) + "\n";
    }
    text += "end\n";
    const SettingsParse parsed = ParseSettings(text);
    ASSERT_EQ(parsed.error, SettingsError::kNone);
    // The 32 lines hold 31 different hosts. The first twenty are a and then h0 to h18, so h18 is
    // at index 19. File order is kept and the surplus is cut from the end, where the least recent
    // hosts stand.
    ASSERT_EQ(parsed.settings.recentHosts.size(), kMaxRecentHosts);
    EXPECT_EQ(parsed.settings.recentHosts[0], u"a");
    EXPECT_EQ(parsed.settings.recentHosts[1], u"h0");
    EXPECT_EQ(parsed.settings.recentHosts[19], u"h18");
}

TEST(SettingsText, ReadsWhatAPersonMayWrite) {
    // Comments and empty lines are skipped; so is a later version's key, whose value must still
    // be well formed.
    const SettingsParse good = ParseSettings(
        "korvanel-settings 1\n"
        "# a comment\n"
        "\n"
        "host=example.org\n"
        "future_key=skipped\n"
        "request=a\tb\\u4E2d\n"
        "end\n");
    // The request value has a raw tab and an escape with capital hex digits, and both are
    // accepted. Keys that don't appear leave their defaults: port has no value at all, which is
    // not the same as an empty one.
    ASSERT_EQ(good.error, SettingsError::kNone);
    EXPECT_EQ(good.settings.host, u"example.org");
    EXPECT_EQ(good.settings.request, u"a\tb\u4e2d");
    EXPECT_FALSE(good.settings.port.has_value());
    EXPECT_FALSE(good.settings.bEscapes);
}

TEST(SettingsText, RefusesABadTextWithItsLine) {
    struct Case {
        const char* name;
        std::string text;
        SettingsError error;
        std::size_t line;
    };
    // A std::string, so that the rows can join literals to it with +.
    const std::string h = kHeaderLine;
    const std::vector<Case> cases = {
        {"empty", "", SettingsError::kNoHeader, 0},
        {"another header", "korvanel-settings 2\nend\n", SettingsError::kNoHeader, 1},
        {"header with CR", "korvanel-settings 1\r\nend\n", SettingsError::kNoHeader, 1},
        {"no end", h + "host=a\n", SettingsError::kCutShort, 2},
        {"cut inside a line", h + "host=a\nreq", SettingsError::kCutShort, 3},
        {"end without its LF", h + "end", SettingsError::kCutShort, 2},
        {"a line after end", h + "end\nhost=a\n", SettingsError::kBadLine, 3},
        {"an empty line after end", h + "end\n\n", SettingsError::kBadLine, 3},
        {"no equals sign", h + "host\nend\n", SettingsError::kBadLine, 2},
        {"capital key", h + "Host=a\nend\n", SettingsError::kBadLine, 2},
        {"space before equals", h + "host =a\nend\n", SettingsError::kBadLine, 2},
        {"CR LF lines", h + "host=a\r\nend\n", SettingsError::kBadLine, 2},
        {"NUL in a value", h + "host=a\0b\nend\n"s, SettingsError::kBadLine, 2},
        {"DEL in a value", h + "host=a\x7f\nend\n", SettingsError::kBadLine, 2},
        {"unknown escape", h + "port=1\nhost=a\\qb\nend\n", SettingsError::kBadEscape, 3},
        {"backslash at the end", h + "host=a\\\nend\n", SettingsError::kBadEscape, 2},
        {"short \\u", h + "host=\\u12\nend\n", SettingsError::kBadEscape, 2},
        {"\\u without hex", h + "host=\\u12G4\nend\n", SettingsError::kBadEscape, 2},
        {"\\x is not a file escape", h + "host=\\x41\nend\n", SettingsError::kBadEscape, 2},
        {"lone continuation byte", h + "host=\x80\nend\n", SettingsError::kNotUtf8, 2},
        {"byte FF", h + "host=\xff\nend\n", SettingsError::kNotUtf8, 2},
        {"overlong slash", h + "host=\xc0\xaf\nend\n", SettingsError::kNotUtf8, 2},
        {"encoded surrogate", h + "host=\xed\xa0\x80\nend\n", SettingsError::kNotUtf8, 2},
        {"past U+10FFFF", h + "host=\xf4\x90\x80\x80\nend\n", SettingsError::kNotUtf8, 2},
        {"cut sequence", h + "host=\xe4\xb8\nend\n", SettingsError::kNotUtf8, 2},
        {"invalid UTF-8 in a comment", h + "# \xff\nend\n", SettingsError::kNotUtf8, 2},
        {"duplicate host", h + "host=a\nport=1\nhost=a\nend\n", SettingsError::kDuplicateKey, 4},
        {"duplicate escapes", h + "escapes=on\nescapes=on\nend\n", SettingsError::kDuplicateKey, 3},
        {"escapes neither on nor off", h + "escapes=yes\nend\n", SettingsError::kBadValue, 2},
        {"unknown view mode", h + "view_mode=octal\nend\n", SettingsError::kBadValue, 2},
        {"unknown character set", h + "charset=koi8-r\nend\n", SettingsError::kBadValue, 2},
        {"character set in capitals", h + "charset=UTF-8\nend\n", SettingsError::kBadValue, 2},
        {"wrap neither on nor off", h + "wrap=yes\nend\n", SettingsError::kBadValue, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsParse parsed = ParseSettings(c.text);
        EXPECT_EQ(parsed.error, c.error);
        // The line matters as much as the error, since a wrong count would point a person at the
        // wrong place in the file.
        EXPECT_EQ(parsed.line, c.line);
        // Nothing of a bad text is used.
        EXPECT_TRUE(parsed.settings == Settings{});
    }
    // A text past the limit is refused before anything in it is looked at.
    EXPECT_EQ(ParseSettings(std::string(kMaxSettingsFileBytes + 1, 'a')).error,
              SettingsError::kTooLarge);
}

TEST(RecentHosts, KeepTheSchemeAndThePortUsed) {
    // The port is the one the connection used, and the entry is the text to remember for it.
    struct Case {
        const char* typed;
        std::uint16_t port;
        const char* entry;
    };
    const Case cases[] = {
        {"example.org", 80, "example.org:80"},
        {"  example.org/ ", 8080, "example.org:8080"},
        {"tls://example.org", 443, "tls://example.org:443"},
        {"HTTPS+insecure://Example.org:8443/", 80, "HTTPS+insecure://Example.org:8443"},
        {"tls://example.org:9443", 443, "tls://example.org:9443"},
        {"127.0.0.1", 8000, "127.0.0.1:8000"},
        {"::1", 8080, "[::1]:8080"},
        {"tls://[::1]", 443, "tls://[::1]:443"},
        {"[::1]:99", 80, "[::1]:99"},
        {"", 80, ""},
        {"   ", 80, ""},
        {"ftp://example.org", 21, ""},
        {"example.org/path", 80, ""},
        {"user@example.org", 80, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(RecentHostText(c.typed, c.port), c.entry);
    }
}

TEST(SettingsFolder, FollowsXdgConfigHome) {
    TempDir home;
    // HOME points into the temporary folder, so the fallback path is known and the real user's
    // settings play no part.
    const ScopedEnv homeVariable("HOME", home.Path().c_str());
    {
        // The trailing slash must not turn into a double slash in the result.
        const ScopedEnv config("XDG_CONFIG_HOME", "/somewhere/config/");
        EXPECT_EQ(SettingsFolderPath(), "/somewhere/config/korvanel");
    }
    // A relative value would make the folder depend on the current directory, so it is treated
    // like an empty or unset one and the path under HOME is used.
    for (const char* notAbsolute : {"relative/config", ""}) {
        const ScopedEnv config("XDG_CONFIG_HOME", notAbsolute);
        EXPECT_EQ(SettingsFolderPath(), home.Path() + "/.config/korvanel");
    }
    const ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(SettingsFolderPath(), home.Path() + "/.config/korvanel");
}

// A settings folder under a private temporary folder, as $XDG_CONFIG_HOME/korvanel.
class SettingsFileTest : public ::testing::Test {
protected:
    // The fixture never creates this folder. The first save has to make both it and the korvanel
    // folder inside it, which lets the tests check the modes of both.
    std::string ConfigHome() const { return m_temp->Path() + "/config"; }
    // Starts again in a new temporary folder (for the rows of a table).
    void Fresh() { m_temp = std::make_unique<TempDir>(); }
    std::string Folder() const { return ConfigHome() + "/korvanel"; }
    std::string File() const { return Folder() + "/settings.conf"; }
    // The folder made as the program makes it, with a settings file holding `text`.
    void PutFile(std::string_view text, unsigned mode = 0600) {
        // Saving first lets the program create the folder with the private mode it demands; the
        // file's contents are then replaced.
        ASSERT_EQ(SaveSettings(Folder(), Settings{}), SettingsSaveResult::kSaved);
        ASSERT_TRUE(test::WriteFileBytes(File(), text, mode));
        // Set explicitly because a creation mode has no effect on a file that already exists and
        // the umask can clear bits from it. The ASSERTs in this helper leave only the helper, not
        // the test that called it.
        ASSERT_EQ(chmod(File().c_str(), mode), 0);
    }
    // Loading sets the file aside, unchanged, and gives the defaults.
    void ExpectSetAside(const std::string& contents) {
        // Loaded just once, because loading is what moves the file away; a second load would find
        // nothing there. The folder must hold no earlier set-aside file, which is why tests that
        // loop over cases call Fresh before each one.
        const SettingsLoad load = LoadSettings(Folder());
        EXPECT_EQ(load.state, SettingsLoadState::kSetAside);
        EXPECT_TRUE(load.settings == Settings{});
        EXPECT_FALSE(test::FileExists(File()));
        EXPECT_EQ(load.setAsideName, SetAsideName(Folder()));
        EXPECT_TRUE(load.setAsideName.starts_with("settings.conf.bad-"));
        // Pass an empty text to skip this comparison, where the thing set aside is too large to
        // read or is no regular file. Opening a pipe that has no writer could block the test for
        // good.
        if (!contents.empty()) {
            EXPECT_EQ(test::ReadFileBytes(Folder() + "/" + load.setAsideName), contents);
        }
        // The next save writes a fresh file beside it.
        EXPECT_EQ(SaveSettings(Folder(), AwkwardSettings()), SettingsSaveResult::kSaved);
        // The settings come back exactly, recent hosts included, because the bad file is out of
        // the way and the save finds no older hosts to add.
        EXPECT_TRUE(LoadSettings(Folder()).settings == AwkwardSettings());
        // Still the same single name: neither the save nor the load that followed removed or
        // renamed the file set aside.
        EXPECT_EQ(SetAsideName(Folder()), load.setAsideName);
    }

    // Each test gets its own fixture object and with it a folder of its own.
    std::unique_ptr<TempDir> m_temp = std::make_unique<TempDir>();
};

TEST_F(SettingsFileTest, AFirstStartGivesTheDefaultsAndMakesNothing) {
    const SettingsLoad load = LoadSettings(Folder());
    EXPECT_EQ(load.state, SettingsLoadState::kMissing);
    EXPECT_TRUE(load.settings == Settings{});
    // Checks the parent folder, so that not even the first of the two levels was made.
    EXPECT_FALSE(test::FileExists(ConfigHome()));
    // An empty path stands for having no folder: loading treats it as a missing file, but saving
    // must report that nothing was kept.
    EXPECT_EQ(LoadSettings("").state, SettingsLoadState::kMissing);
    EXPECT_EQ(SaveSettings("", Settings{}), SettingsSaveResult::kNoFolder);
}

TEST_F(SettingsFileTest, SavesPrivatelyAndReadsEveryFieldBack) {
    // With no mask, the modes checked below can come only from what the save itself asks for.
    const mode_t oldMask = umask(0);  // a careless umask changes nothing
    const SettingsSaveResult saved = SaveSettings(Folder(), AwkwardSettings());
    // Put back before the first ASSERT, which could leave the test early. The mask belongs to the
    // whole process and would carry over into later tests.
    umask(oldMask);
    ASSERT_EQ(saved, SettingsSaveResult::kSaved);
    EXPECT_EQ(ModeOf(ConfigHome()), 0700u);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    EXPECT_EQ(ModeOf(File()), 0600u);
    // Nothing but the file: no temporary file is left.
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"settings.conf"});
    const SettingsLoad load = LoadSettings(Folder());
    EXPECT_EQ(load.state, SettingsLoadState::kLoaded);
    EXPECT_TRUE(load.settings == AwkwardSettings());
}

TEST_F(SettingsFileTest, ReplacesTheOldFileWhole) {
    ASSERT_EQ(SaveSettings(Folder(), AwkwardSettings()), SettingsSaveResult::kSaved);
    struct stat before {};
    ASSERT_EQ(stat(File().c_str(), &before), 0);
    // A reader that opened the old file keeps reading the old file whole.
    const int oldReader = open(File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(oldReader, 0);
    Settings next;
    next.host = u"next.example";
    ASSERT_EQ(SaveSettings(Folder(), next), SettingsSaveResult::kSaved);
    struct stat after {};
    ASSERT_EQ(stat(File().c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    struct stat held {};
    // fstat asks about the open file and not the path, which by now names the new one. Writing in
    // place would have changed this size.
    ASSERT_EQ(fstat(oldReader, &held), 0);
    EXPECT_EQ(held.st_size, before.st_size);
    close(oldReader);
    // Every value is the new one's; the hosts the old file kept follow the new one's (none).
    Settings expected = next;
    expected.recentHosts = AwkwardSettings().recentHosts;
    EXPECT_TRUE(LoadSettings(Folder()).settings == expected);
    EXPECT_EQ(Names(Folder()).size(), 1u);
}

TEST_F(SettingsFileTest, AFileOthersMayReadIsReadAndMadePrivate) {
    PutFile(FormatSettings(AwkwardSettings()), 0644);
    const SettingsLoad load = LoadSettings(Folder());
    EXPECT_EQ(load.state, SettingsLoadState::kLoaded);
    EXPECT_TRUE(load.settings == AwkwardSettings());
    // Read access for others doesn't put the contents in doubt, so the file is used and only its
    // mode is corrected. Write access is handled differently: such a file is set aside.
    EXPECT_EQ(ModeOf(File()), 0600u);
}

TEST_F(SettingsFileTest, BadContentsAreSetAside) {
    const std::string good = FormatSettings(AwkwardSettings());
    struct Case {
        const char* name;
        std::string contents;
    };
    // The row without its end line drops 4 bytes, the three letters of "end" and the LF. What
    // remains is whole lines, so only the missing end shows that something was lost.
    const std::vector<Case> cases = {
        {"invalid UTF-8", std::string(kHeaderLine) + "host=\xff\xfe\nend\n"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"without its end line", good.substr(0, good.size() - 4)},
        {"a duplicate key", std::string(kHeaderLine) + "port=1\nport=2\nend\n"},
        {"empty", ""},
        {"not a settings file", "<html>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since the check that follows allows only one file set aside.
        Fresh();
        PutFile(c.contents);
        ExpectSetAside(c.contents);
    }
}

TEST_F(SettingsFileTest, AHundredMegabyteFileIsSetAsideUnread) {
    PutFile("");
    // Sparse: 100 MB that take no room, holding a good text at the start.
    ASSERT_TRUE(test::WriteFileBytes(File(), FormatSettings(AwkwardSettings())));
    // Grows the file to 104,857,600 bytes; the added part reads as NULs. A loader that looked only
    // at the start would find valid settings there, so the size itself has to decide.
    ASSERT_EQ(truncate(File().c_str(), 100LL << 20), 0);
    // The empty text keeps the helper from reading all 100 MB back.
    ExpectSetAside("");
    struct stat st {};
    ASSERT_EQ(stat((Folder() + "/" + SetAsideName(Folder())).c_str(), &st), 0);
    // The full size shows that the file was moved and not shortened.
    EXPECT_EQ(st.st_size, 100LL << 20);
}

TEST_F(SettingsFileTest, WhatIsNoRegularFileIsSetAside) {
    struct Case {
        const char* name;
        // Plain function pointers are enough because the lambdas capture nothing. They return
        // void, as ASSERT requires, and a failed one leaves only the lambda.
        void (*make)(const std::string& path, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a folder", [](const std::string& path,
                        const std::string&) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
        {"a pipe that no one writes",
         [](const std::string& path, const std::string&) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }},
        {"a link to a good file",
         [](const std::string& path, const std::string& elsewhere) {
             ASSERT_TRUE(test::WriteFileBytes(elsewhere, FormatSettings(AwkwardSettings())));
             ASSERT_EQ(symlink(elsewhere.c_str(), path.c_str()), 0);
         }},
        {"a dangling link",
         [](const std::string& path, const std::string& elsewhere) {
             ASSERT_EQ(symlink((elsewhere + ".missing").c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const std::string elsewhere = m_temp->File("elsewhere.conf");
        // Makes the private folder in the usual way. The file is then removed to free its name for
        // the pipe, link or folder.
        PutFile("");
        ASSERT_EQ(unlink(File().c_str()), 0);
        c.make(File(), elsewhere);
        ExpectSetAside("");
        // A link's target is never touched.
        if (test::FileExists(elsewhere)) {
            EXPECT_EQ(test::ReadFileBytes(elsewhere), FormatSettings(AwkwardSettings()));
        }
    }
}

TEST_F(SettingsFileTest, AFileOthersMayWriteOrAnotherUserOwnsIsSetAside) {
    const std::string good = FormatSettings(AwkwardSettings());
    // Group write, write for others, and both. The trace prints the modes in decimal: 0620 as 400,
    // 0602 as 386 and 0666 as 438.
    for (const unsigned mode : {0620u, 0602u, 0666u}) {
        SCOPED_TRACE(mode);
        Fresh();
        PutFile(good, mode);
        ExpectSetAside(good);
    }
    // Comes after the loop, so the modes are checked for every user and only the part about
    // ownership is skipped.
    if (!NobodyIds() || geteuid() != 0) {
        GTEST_SKIP() << "giving a file to the user nobody needs root and that user";
    }
    Fresh();
    PutFile(good);
    ASSERT_TRUE(GiveToNobody(File()));
    // The mode is still 0600 and root can normally open the file anyway, so it is the owner that
    // gets it refused.
    ExpectSetAside(good);
}

TEST_F(SettingsFileTest, AFolderThatIsNotPrivateIsNeitherReadNorWritten) {
    struct Case {
        const char* name;
        unsigned mode;
        bool bNobody;
    };
    // The row that needs root stands last, because skipping ends the whole test and the first two
    // rows must have run by then.
    const Case cases[] = {
        {"writable by the group", 0770, false},
        {"writable by everyone", 0777, false},
        {"another user's", 0700, true},
    };
    const std::string good = FormatSettings(AwkwardSettings());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        PutFile(good);
        // Done only after PutFile, whose own save would be refused in a folder that isn't private.
        ASSERT_EQ(chmod(Folder().c_str(), c.mode), 0);
        if (c.bNobody && !GiveToNobody(Folder())) {
            GTEST_SKIP() << "giving a folder to the user nobody needs root and that user";
        }
        const SettingsLoad load = LoadSettings(Folder());
        EXPECT_EQ(load.state, SettingsLoadState::kNotPrivate);
        EXPECT_TRUE(load.settings == Settings{});
        Settings secret;
        secret.request = u"Cookie: secret\r\n";
        // Refused before anything is written: in a folder that others control, they could rename
        // or replace the file whatever its own mode is.
        EXPECT_EQ(SaveSettings(Folder(), secret), SettingsSaveResult::kNotPrivate);
        // Nothing was renamed or written there.
        EXPECT_EQ(test::ReadFileBytes(File()), good);
        EXPECT_EQ(Names(Folder()).size(), 1u);
    }
}

TEST_F(SettingsFileTest, TwoBadFilesInOneSecondKeepBoth) {
    PutFile("first bad\n");
    const SettingsLoad first = LoadSettings(Folder());
    ASSERT_EQ(first.state, SettingsLoadState::kSetAside);
    // Written directly and not with PutFile, which would run another save first.
    ASSERT_TRUE(test::WriteFileBytes(File(), "second bad\n"));
    const SettingsLoad second = LoadSettings(Folder());
    ASSERT_EQ(second.state, SettingsLoadState::kSetAside);
    // The loads follow each other closely, so a name made only from the time in seconds could
    // repeat, and a rename onto it would silently replace the first file.
    EXPECT_NE(first.setAsideName, second.setAsideName);
    EXPECT_EQ(test::ReadFileBytes(Folder() + "/" + first.setAsideName), "first bad\n");
    EXPECT_EQ(test::ReadFileBytes(Folder() + "/" + second.setAsideName), "second bad\n");
}

TEST_F(SettingsFileTest, ATextTooLargeToKeepLeavesTheOldFile) {
    ASSERT_EQ(SaveSettings(Folder(), AwkwardSettings()), SettingsSaveResult::kSaved);
    Settings huge;
    // Each letter takes at least a byte in the file, so the value alone fills the limit and the
    // header and key push the text past it.
    huge.request = std::u16string(kMaxSettingsFileBytes, u'a');
    EXPECT_EQ(SaveSettings(Folder(), huge), SettingsSaveResult::kTooLarge);
    EXPECT_TRUE(LoadSettings(Folder()).settings == AwkwardSettings());
}

// Two windows save in turn: the texts are the last saver's, the recent hosts both windows'
// (the saver's first, then those the file kept that it does not hold), at most twenty.
TEST_F(SettingsFileTest, EachSaveKeepsTheHostsAnotherWindowSaved) {
    Settings first;
    first.request = u"first window";
    first.recentHosts = {u"a.example:80", u"shared.example:80"};
    ASSERT_EQ(SaveSettings(Folder(), first), SettingsSaveResult::kSaved);
    Settings second;
    second.request = u"second window";
    second.recentHosts = {u"b.example:80", u"shared.example:80"};
    // The file holds a and shared, the saver b and shared. The saver's two go first and only a is
    // added after them, as shared is already there.
    ASSERT_EQ(SaveSettings(Folder(), second), SettingsSaveResult::kSaved);

    SettingsLoad load = LoadSettings(Folder());
    ASSERT_EQ(load.state, SettingsLoadState::kLoaded);
    EXPECT_EQ(load.settings.request, u"second window");
    EXPECT_EQ(
        load.settings.recentHosts,
        (std::vector<std::u16string>{u"b.example:80", u"shared.example:80", u"a.example:80"}));

    // The first window closes last: its texts, its hosts first.
    ASSERT_EQ(SaveSettings(Folder(), first), SettingsSaveResult::kSaved);
    load = LoadSettings(Folder());
    EXPECT_EQ(load.settings.request, u"first window");
    EXPECT_EQ(
        load.settings.recentHosts,
        (std::vector<std::u16string>{u"a.example:80", u"shared.example:80", u"b.example:80"}));

    // Capped as one window's list is.
    Settings many;
    // The saver's 19 hosts, h0 to h18, leave one place. The file holds a, shared and b in that
    // order, so a takes index 19 and the other two are dropped.
    for (int i = 0; i < 19; ++i) {
        many.recentHosts.push_back(u"h" + test::Widen(std::to_string(i)));
    }
    ASSERT_EQ(SaveSettings(Folder(), many), SettingsSaveResult::kSaved);
    load = LoadSettings(Folder());
    ASSERT_EQ(load.settings.recentHosts.size(), kMaxRecentHosts);
    EXPECT_EQ(load.settings.recentHosts[18], u"h18");
    EXPECT_EQ(load.settings.recentHosts[19], u"a.example:80");
}

// A host entry far longer than any host name is not kept, not written and not read back: the
// completion would match every letter typed against all of it.
TEST(RecentHosts, AnEntryLongerThanAnyHostIsNeitherKeptNorRead) {
    // The limit is inclusive: a host of exactly this length is kept, and one unit more is refused.
    const std::u16string longest(kMaxRecentHostLength, u'a');
    const std::u16string tooLong(kMaxRecentHostLength + 1, u'a');
    std::vector<std::u16string> hosts;
    RememberHost(hosts, tooLong);
    EXPECT_TRUE(hosts.empty());
    RememberHost(hosts, longest);
    EXPECT_EQ(hosts, std::vector<std::u16string>{longest});
    EXPECT_TRUE(RecentHostText(std::string(800 * 1024, 'x'), 80).empty());

    std::string text = kHeaderLine;
    // An entry that is too long is skipped without a fault, so the good line after it is still
    // read. The text of just over 819,200 bytes must stay below the file limit, or the parse would
    // end in kTooLarge.
    text += "recent_host=" + std::string(800 * 1024, 'h') + "\n";
    text += "recent_host=short.example:80\n";
    text += "recent_host=" + std::string(kMaxRecentHostLength + 1, 'x') + "\n";
    text += "end\n";
    const SettingsParse parsed = ParseSettings(text);
    ASSERT_EQ(parsed.error, SettingsError::kNone);
    EXPECT_EQ(parsed.settings.recentHosts, std::vector<std::u16string>{u"short.example:80"});

    Settings s;
    // An entry that got into the list without RememberHost must still be gone after writing and
    // reading, and the one behind it must stay.
    s.recentHosts = {tooLong, u"kept.example:80"};
    EXPECT_EQ(ParseSettings(FormatSettings(s)).settings.recentHosts,
              std::vector<std::u16string>{u"kept.example:80"});
}

// A save that cannot write its file says why, with the system's error number, and leaves the
// file written last and no temporary file.
TEST_F(SettingsFileTest, AFailedWriteSaysWhyAndLeavesTheOldFile) {
    ASSERT_EQ(SaveSettings(Folder(), AwkwardSettings()), SettingsSaveResult::kSaved);
    Settings large;
    // 65,536 letters, far beyond the 4,096 bytes allowed below, so the write can't finish.
    large.request = std::u16string(64 * 1024, u'r');
    int error = 0;
    {
        // The block holds just the one save, so the limit is gone before the checks and before the
        // same settings are saved again.
        const ScopedFileSizeLimit limit(4096);
        EXPECT_EQ(SaveSettings(Folder(), large, &error), SettingsSaveResult::kWriteFailed);
    }
    EXPECT_EQ(error, EFBIG);
    EXPECT_TRUE(LoadSettings(Folder()).settings == AwkwardSettings());
    EXPECT_EQ(Names(Folder()), std::vector<std::string>{"settings.conf"});
    // Starts at a value no save would report, so the 0 below shows that a successful save sets the
    // number and doesn't leave it alone.
    error = -1;
    EXPECT_EQ(SaveSettings(Folder(), large, &error), SettingsSaveResult::kSaved);
    EXPECT_EQ(error, 0);
}

// A process that is gone, started and reaped here.
pid_t GonePid() {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and the flushing of buffers copied from the parent, so the
        // child can't print test output a second time.
        _exit(0);
    }
    int status = 0;
    // Without this the child would stay as a zombie that still holds its process number, and it
    // would count as running.
    waitpid(pid, &status, 0);
    return pid;
}

// What killed saves left is removed by the next save: only the user's own regular files named
// exactly as a save's temporary file, of a process that is gone (or of this process, whose
// saves run one at a time); a running process's file may be a save in progress.
TEST_F(SettingsFileTest, ASaveRemovesWhatKilledSavesLeft) {
    // Makes the folder before the leftovers are put in it; the save further down is the one under
    // test.
    ASSERT_EQ(SaveSettings(Folder(), Settings{}), SettingsSaveResult::kSaved);
    const std::string gone = std::to_string(GonePid());
    // The parent of the test is a process that is surely running and isn't this one.
    const std::string running = std::to_string(getppid());
    const std::string own = std::to_string(getpid());
    struct Leftover {
        std::string name;
        enum { kFile, kLink, kFolder, kNobodysFile } kind;
        bool removed;
    };
    // Only three rows are removed: regular files with an exact name, from the gone process or from
    // this one. The rest each miss one condition: the process still runs, the counter is missing
    // or has something after it, a second dash stands before the process number, or the name fits
    // but belongs to a link, a folder or another user's file.
    const std::vector<Leftover> leftovers = {
        {"settings.conf.tmp-" + gone + "-0", Leftover::kFile, true},
        {"settings.conf.tmp-" + gone + "-17", Leftover::kFile, true},
        {"settings.conf.tmp-" + own + "-99", Leftover::kFile, true},
        {"settings.conf.tmp-" + running + "-0", Leftover::kFile, false},
        {"settings.conf.tmp-" + gone + "-0x", Leftover::kFile, false},
        {"settings.conf.tmp-" + gone, Leftover::kFile, false},
        {"settings.conf.tmp--" + gone + "-0", Leftover::kFile, false},
        {"settings.conf.tmp-" + gone + "-1.keep", Leftover::kFile, false},
        {"settings.conf.tmp-" + gone + "-2", Leftover::kLink, false},
        {"settings.conf.tmp-" + gone + "-3", Leftover::kFolder, false},
        {"settings.conf.tmp-" + gone + "-4", Leftover::kNobodysFile, false},
        {"notes.txt", Leftover::kFile, false},
    };
    // Lies outside the settings folder, so it can only be reached by following the link.
    const std::string target = m_temp->File("target");
    ASSERT_TRUE(test::WriteFileBytes(target, "the link's target"));
    bool bNobody = true;
    for (const Leftover& l : leftovers) {
        const std::string path = Folder() + "/" + l.name;
        switch (l.kind) {
            case Leftover::kFile:
            case Leftover::kNobodysFile:
                ASSERT_TRUE(test::WriteFileBytes(path, "a request cut short", 0600));
                break;
            case Leftover::kLink:
                ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
                break;
            case Leftover::kFolder:
                ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
                break;
        }
        if (l.kind == Leftover::kNobodysFile) {
            // If the file can't be given away, it remains the user's own with a gone process's
            // name, and the save rightly removes it. The row's expectation doesn't hold then, so
            // the check below passes over it.
            bNobody = GiveToNobody(path);
        }
    }

    ASSERT_EQ(SaveSettings(Folder(), AwkwardSettings()), SettingsSaveResult::kSaved);

    for (const Leftover& l : leftovers) {
        if (l.kind == Leftover::kNobodysFile && !bNobody) {
            continue;  // giving a file to the user nobody needs root and that user
        }
        struct stat st {};
        // lstat looks at the link itself. The comparison is true when the name is gone, which must
        // agree with the row's flag.
        EXPECT_EQ(lstat((Folder() + "/" + l.name).c_str(), &st) != 0, l.removed) << l.name;
    }
    EXPECT_EQ(test::ReadFileBytes(target), "the link's target");
    EXPECT_TRUE(LoadSettings(Folder()).settings == AwkwardSettings());
}

}  // namespace
}  // namespace korvanel

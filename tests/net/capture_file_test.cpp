// SPDX-License-Identifier: MIT
// The capture file: where it is, how it is created, appended and deleted, and what a client
// request leaves in it.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "CaptureFile.h"
#include "StatusTexts.h"
#include "common/LoopbackPeer.h"
#include "net/ClientHarness.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using namespace std::string_literals;

constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr char kOldContents[] = "<html>previous reply</html>";

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

// Sets an environment variable for the length of a scope, then puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Runs with a known umask, so that the created file's mode shows what the program asked for.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
    ~ScopedUmask() { umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

bool IsFolderWithMode(const std::string& path, unsigned mode) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777u) == mode;
}

TEST(CaptureFilePath, TakesTheVariableWhenSet) {
    const ScopedEnv file("KORVANEL_CAPTURE_FILE", "/some/where/capture.html");
    EXPECT_EQ(CaptureFilePath(), "/some/where/capture.html");
}

// Without the variable the capture lives in Korvanel's own cache folder, never beside the
// user's files; the folders are made private when they are missing.
TEST(CaptureFilePath, DefaultsToKorvanelsOwnCacheFolder) {
    const test::TempDir dir;
    const ScopedUmask mask(022);
    const ScopedEnv file("KORVANEL_CAPTURE_FILE", "");
    const ScopedEnv home("HOME", (dir.Path() + "/").c_str());
    {
        const ScopedEnv noCache("XDG_CACHE_HOME", nullptr);
        EXPECT_EQ(CaptureFilePath(), dir.File(".cache/korvanel/my.html"));
        EXPECT_TRUE(IsFolderWithMode(dir.File(".cache"), 0700));
        EXPECT_TRUE(IsFolderWithMode(dir.File(".cache/korvanel"), 0700));
    }
    {
        // A relative cache folder is not a valid one and counts as unset.
        const ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");
        EXPECT_EQ(CaptureFilePath(), dir.File(".cache/korvanel/my.html"));
    }
    ASSERT_EQ(mkdir(dir.File("cache").c_str(), 0755), 0);
    const ScopedEnv cache("XDG_CACHE_HOME", dir.File("cache").c_str());
    EXPECT_EQ(CaptureFilePath(), dir.File("cache/korvanel/my.html"));
    EXPECT_TRUE(IsFolderWithMode(dir.File("cache"), 0755)) << "an existing folder is left as it is";
    EXPECT_TRUE(IsFolderWithMode(dir.File("cache/korvanel"), 0700));
    EXPECT_FALSE(test::FileExists(dir.File("my.html")));
}

TEST(CaptureFilePath, FallsBackToThePasswordDatabaseWithoutHome) {
    const ScopedEnv noVariable("KORVANEL_CAPTURE_FILE", nullptr);
    const ScopedEnv noHome("HOME", nullptr);
    const test::TempDir dir;
    const ScopedEnv cache("XDG_CACHE_HOME", dir.Path().c_str());
    EXPECT_EQ(CaptureFilePath(), dir.File("korvanel/my.html"));
    const ScopedEnv noCache("XDG_CACHE_HOME", nullptr);
    const std::string path = CaptureFilePath();
    ASSERT_FALSE(path.empty()) << "the user's home directory from the password database";
    EXPECT_EQ(path.substr(path.size() - 24), "/.cache/korvanel/my.html");
}

TEST(CaptureFile, IsCreatedPrivateAndAppendedByteForByte) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    const ScopedUmask mask(022);
    const std::string first = test::AllByteValues();
    const std::string second = "\r\n\0second\xFF"s;

    CaptureWriter capture(path);
    capture.Append(first.data(), first.size());
    EXPECT_EQ(ModeOf(path), 0600u);
    capture.Append(second.data(), second.size());
    EXPECT_EQ(test::ReadFileBytes(path), first + second);
    EXPECT_EQ(ModeOf(path), 0600u);
}

// A request's capture starts empty even when the delete before it left the old file there
// (as it does in a folder the user may not write into).
TEST(CaptureFile, ACaptureReplacesWhatTheFileHeld) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents));
    {
        CaptureWriter capture(path);
        capture.Append("REPLY-ONE", 9);
    }
    EXPECT_EQ(test::ReadFileBytes(path), "REPLY-ONE");
    CaptureWriter capture(path);
    capture.Append("TWO", 3);
    capture.Append("+", 1);
    EXPECT_EQ(test::ReadFileBytes(path), "TWO+");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(CaptureFile, DeletionRemovesAWritableFileAndIgnoresAMissingOne) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents));
    DeleteCaptureFile(path);
    EXPECT_FALSE(test::FileExists(path));
    DeleteCaptureFile(path);
    EXPECT_FALSE(test::FileExists(path));
}

TEST(CaptureFile, ReadOnlyFileIsNeitherDeletedNorWritten) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, 0400));

    DeleteCaptureFile(path);
    CaptureWriter(path).Append("more", 4);

    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    EXPECT_EQ(ModeOf(path), 0400u);
}

TEST(CaptureFile, MissingDirectoryIsSilentAndCreatesNothing) {
    const test::TempDir dir;
    const std::string path = dir.File("absent/my.html");
    CaptureWriter(path).Append("data", 4);
    DeleteCaptureFile(path);
    EXPECT_FALSE(test::FileExists(dir.File("absent")));
}

// Something other than a regular file at the capture's path (a pipe nobody reads, a
// directory) is neither removed nor written, and never holds the worker.
TEST(CaptureFile, AnythingButARegularFileIsLeftAlone) {
    const test::TempDir dir;
    const std::string pipe = dir.File("pipe.html");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = dir.File("folder.html");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {pipe, folder}) {
        DeleteCaptureFile(path);
        CaptureWriter writer(path);
        writer.Append("data", 4);  // would block for ever on the pipe if it were opened to write
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(path == pipe ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode)) << path;
    }
}

// A symbolic link at the path: the delete removes the link itself, and no write ever goes
// through a link to its target.
TEST(CaptureFile, ALinkIsDeletedItselfAndNeverWrittenThrough) {
    const test::TempDir dir;
    const std::string target = dir.File("target.html");
    ASSERT_TRUE(test::WriteFileBytes(target, "OLD"));
    const std::string path = dir.File("my.html");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);

    CaptureWriter(path).Append("THROUGH", 7);
    EXPECT_EQ(test::ReadFileBytes(target), "OLD") << "a link still at the path is not followed";

    DeleteCaptureFile(path);
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_EQ(test::ReadFileBytes(target), "OLD");

    ASSERT_EQ(symlink(dir.File("absent.html").c_str(), path.c_str()), 0);
    DeleteCaptureFile(path);
    EXPECT_FALSE(test::FileExists(path)) << "a dangling link goes too";
    EXPECT_FALSE(test::FileExists(dir.File("absent.html")));
}

std::optional<struct stat> LinkStatus(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

// The uid and gid of the user `nobody`, to give a file another owner.
std::optional<std::pair<uid_t, gid_t>> NobodyIds() {
    const passwd* user = getpwnam("nobody");
    if (user == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(user->pw_uid, user->pw_gid);
}

// A reply of more than one chunk, holding every byte value, CR, LF and NUL.
std::string TwoChunkReply() {
    std::string reply = test::AllByteValues();
    reply += test::PatternBytes(1300 - reply.size(), 5);
    return reply;
}

std::u16string ViewOfTwoChunks(const std::string& reply) {
    return test::Widen(test::ReferenceHexDump(reply.substr(0, 1024)) +
                       test::ReferenceHexDump(reply.substr(1024)));
}

TEST(CaptureOfARequest, HoldsExactlyTheReceivedBytesWhileTheViewShowsTheSameChunks) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents));
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientHarness harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET / HTTP/1.1\r\n\r\n"),
                                 kRequestLimit));

    EXPECT_EQ(test::ReadFileBytes(path), reply) << "the old reply is gone, the new one is raw";
    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().StatusText(), FormatStatus(kStatusReceiveDone, 1300));
}

TEST(CaptureOfARequest, ReadOnlyFileKeepsItsContentsWhileEveryChunkIsShown) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, 0400));
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientHarness harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().StatusText(), FormatStatus(kStatusReceiveDone, 1300));
}

// Each request replaces the link with a fresh private file of its own; the link's target
// keeps what it held.
TEST(CaptureOfARequest, ALinkAtThePathIsReplacedByAFreshPrivateFile) {
    const test::TempDir dir;
    const std::string target = dir.File("target.html");
    ASSERT_TRUE(test::WriteFileBytes(target, "OLD"));
    const std::string path = dir.File("my.html");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    test::ClientHarness harness(path);

    for (const std::string reply : {"REPLY-ONE", "REPLY-TWO"}) {
        test::LoopbackPeer peer({.reply = reply});
        ASSERT_TRUE(
            harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));
        const std::optional<struct stat> st = LinkStatus(path);
        ASSERT_TRUE(st.has_value()) << reply;
        EXPECT_TRUE(S_ISREG(st->st_mode)) << reply;
        EXPECT_EQ(st->st_mode & 07777u, 0600u) << reply;
        EXPECT_EQ(test::ReadFileBytes(path), reply);
        EXPECT_EQ(test::ReadFileBytes(target), "OLD");
    }
}

// A file that others may read or write, or that belongs to another user, is never written
// (replies can hold cookies) nor deleted: the request goes on without a capture.
struct ForeignCase {
    const char* name;
    unsigned mode;
    bool ownedByNobody;  // given to the user `nobody`, which needs root
    bool sharedFolder;   // in a sticky folder that everyone may write into, like /tmp
};

class ForeignCapture : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignCapture, IsLeftAloneWhileTheTransferWorks) {
    const ForeignCase& c = GetParam();
    const test::TempDir dir;
    std::string folder = dir.Path();
    if (c.sharedFolder) {
        folder = dir.File("shared");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), 01777), 0);
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    }
    const std::string path = folder + "/my.html";
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, c.mode));
    if (c.ownedByNobody) {
        const auto nobody = NobodyIds();
        if (geteuid() != 0 || !nobody) {
            GTEST_SKIP() << "giving a file to the user nobody needs root and that user";
        }
        ASSERT_EQ(chown(path.c_str(), nobody->first, nobody->second), 0);
    }
    const std::optional<struct stat> before = LinkStatus(path);
    ASSERT_TRUE(before.has_value());

    DeleteCaptureFile(path);
    CaptureWriter(path).Append("NEW", 3);
    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);

    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientHarness harness(path);
    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().StatusText(), FormatStatus(kStatusReceiveDone, 1300));
    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    const std::optional<struct stat> after = LinkStatus(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->st_ino, before->st_ino);
    EXPECT_EQ(after->st_mode, before->st_mode);
    EXPECT_EQ(after->st_uid, before->st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignCapture,
    ::testing::Values(ForeignCase{"GroupMayRead", 0640, false, false},
                      ForeignCase{"OthersMayRead", 0604, false, false},
                      ForeignCase{"GroupMayWrite", 0620, false, false},
                      ForeignCase{"EveryoneMayReadAndWrite", 0666, false, false},
                      ForeignCase{"AnotherUsersPrivateFile", 0600, true, false},
                      ForeignCase{"AnotherUsersOpenFileInASharedFolder", 0666, true, true}),
    [](const ::testing::TestParamInfo<ForeignCase>& param) { return param.param.name; });

// A capture path that cannot be written: the reply is still counted and shown whole.
struct UnwritableCase {
    const char* name;
    bool inTempDir;    // `path` is under a fresh temporary folder
    const char* path;  // the capture path, and the folder that must not appear after
    const char* folder;
};

class UnwritableCapture : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableCapture, LeavesTheTransferWorking) {
    const UnwritableCase& c = GetParam();
    const test::TempDir dir;
    const std::string path = c.inTempDir ? dir.File(c.path) : std::string(c.path);
    const std::string folder = c.inTempDir ? dir.File(c.folder) : std::string(c.folder);
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientHarness harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().StatusText(), FormatStatus(kStatusReceiveDone, 1300));
    EXPECT_TRUE(harness.Window().SubmitEnabled());
    EXPECT_FALSE(test::FileExists(c.inTempDir ? folder : path));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableCapture,
    ::testing::Values(UnwritableCase{"MissingFolder", true, "absent/my.html", "absent"},
                      // No one, not even root, creates files in the process's own folder of /proc.
                      UnwritableCase{"FolderNoOneMayWriteInto", false, "/proc/self/my.html", ""}),
    [](const ::testing::TestParamInfo<UnwritableCase>& param) { return param.param.name; });

}  // namespace
}  // namespace korvanel

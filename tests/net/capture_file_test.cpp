// SPDX-License-Identifier: MIT
// The capture file: where it is, how it is created, appended and deleted, and what a client
// request leaves in it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CaptureFile.h"
#include "common/LoopbackPeer.h"
#include "common/OtherUser.h"
#include "common/ScopedEnv.h"
#include "net/ClientTransfer.h"
#include "net/NetTestSupport.h"

namespace korvanel {
namespace {

using test::GiveToNobody;
using test::NobodyIds;
using test::ScopedEnv;

using namespace std::string_literals;

constexpr auto kRequestLimit = std::chrono::milliseconds(15000);
constexpr char kOldContents[] = "<html>previous reply</html>";
// What became of the capture when its folder is not private, or something not the user's own
// stands at its name, or it is read-only, or its folder is missing or cannot be entered.
constexpr CaptureOutcome kNotPrivate{CaptureProblem::kFolderNotPrivate, 0};
constexpr CaptureOutcome kNameTaken{CaptureProblem::kNameTaken, 0};
constexpr CaptureOutcome kReadOnly{CaptureProblem::kReadOnlyCapture, 0};
constexpr CaptureOutcome kFolderMissing{CaptureProblem::kFolderMissing, 0};
constexpr CaptureOutcome kFolderUnreachable{CaptureProblem::kFolderUnreachable, 0};

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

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

    const CaptureFolder folder(path);
    CaptureWriter capture(folder);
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
    const CaptureFolder folder(path);
    {
        CaptureWriter capture(folder);
        capture.Append("REPLY-ONE", 9);
    }
    EXPECT_EQ(test::ReadFileBytes(path), "REPLY-ONE");
    CaptureWriter capture(folder);
    capture.Append("TWO", 3);
    capture.Append("+", 1);
    EXPECT_EQ(test::ReadFileBytes(path), "TWO+");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(CaptureFile, DeletionRemovesAWritableFileAndIgnoresAMissingOne) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents));
    DeleteCaptureFile(CaptureFolder(path));
    EXPECT_FALSE(test::FileExists(path));
    DeleteCaptureFile(CaptureFolder(path));
    EXPECT_FALSE(test::FileExists(path));
}

TEST(CaptureFile, ReadOnlyFileIsNeitherDeletedNorWritten) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, 0400));

    DeleteCaptureFile(CaptureFolder(path));
    CaptureWriter(CaptureFolder(path)).Append("more", 4);

    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    EXPECT_EQ(ModeOf(path), 0400u);
}

TEST(CaptureFile, MissingDirectoryIsSilentAndCreatesNothing) {
    const test::TempDir dir;
    const std::string path = dir.File("absent/my.html");
    CaptureWriter(CaptureFolder(path)).Append("data", 4);
    DeleteCaptureFile(CaptureFolder(path));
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
        DeleteCaptureFile(CaptureFolder(path));
        const CaptureFolder captureFolder(path);
        CaptureWriter writer(captureFolder);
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

    CaptureWriter(CaptureFolder(path)).Append("THROUGH", 7);
    EXPECT_EQ(test::ReadFileBytes(target), "OLD") << "a link still at the path is not followed";

    DeleteCaptureFile(CaptureFolder(path));
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_EQ(test::ReadFileBytes(target), "OLD");

    ASSERT_EQ(symlink(dir.File("absent.html").c_str(), path.c_str()), 0);
    DeleteCaptureFile(CaptureFolder(path));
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
    test::ClientTransfer harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET / HTTP/1.1\r\n\r\n"),
                                 kRequestLimit));

    EXPECT_EQ(test::ReadFileBytes(path), reply) << "the old reply is gone, the new one is raw";
    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(1300));
}

TEST(CaptureOfARequest, ReadOnlyFileKeepsItsContentsWhileEveryChunkIsShown) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, 0400));
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    // The status bar says that the reply is not in the capture, and why.
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(1300, kReadOnly));
}

// Each request replaces the link with a fresh private file of its own; the link's target
// keeps what it held.
TEST(CaptureOfARequest, ALinkAtThePathIsReplacedByAFreshPrivateFile) {
    const test::TempDir dir;
    const std::string target = dir.File("target.html");
    ASSERT_TRUE(test::WriteFileBytes(target, "OLD"));
    const std::string path = dir.File("my.html");
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    test::ClientTransfer harness(path);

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

// A file of the user's own that its owner may write is replaced by a fresh private capture,
// whatever its group and other bits: deleted and made anew, never written in place (a reader
// that opened the old file keeps reading the old reply). Without its owner's write permission
// it is the read-only capture: neither deleted nor written, also for root.
struct OwnFileCase {
    const char* name;
    unsigned mode;
    bool replaced;
};

class OwnCapture : public ::testing::TestWithParam<OwnFileCase> {};

TEST_P(OwnCapture, IsReplacedByAFreshPrivateFileUnlessReadOnly) {
    const OwnFileCase& c = GetParam();
    const test::TempDir dir;
    if (geteuid() != 0 && (c.mode & S_IRUSR) == 0) {
        GTEST_SKIP() << "only root reads a file without its owner's read permission";
    }
    const std::string path = dir.File("my.html");
    ASSERT_TRUE(test::WriteFileBytes(path, kOldContents, c.mode));
    // Held open, the old file keeps its inode number while the request runs, so a fresh file
    // cannot be given the same one.
    const int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);
    struct stat before {};
    ASSERT_EQ(fstat(old, &before), 0);

    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(path);
    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    // The read-only capture keeps its old reply, and the status bar says so.
    EXPECT_EQ(harness.Window().Status(),
              test::ReplyDone(1300, c.replaced ? CaptureOutcome{} : kReadOnly));
    struct stat oldNow {};
    ASSERT_EQ(fstat(old, &oldNow), 0);
    std::string oldBytes(sizeof kOldContents, '\0');
    const ssize_t n = pread(old, oldBytes.data(), oldBytes.size(), 0);
    close(old);
    EXPECT_EQ(oldBytes.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0), kOldContents)
        << "the old file is never written";
    const std::optional<struct stat> after = LinkStatus(path);
    ASSERT_TRUE(after.has_value());
    if (c.replaced) {
        EXPECT_EQ(oldNow.st_nlink, 0u) << "the old file was deleted";
        EXPECT_NE(after->st_ino, before.st_ino);
        EXPECT_TRUE(S_ISREG(after->st_mode));
        EXPECT_EQ(after->st_mode & 07777u, 0600u);
        EXPECT_EQ(after->st_uid, geteuid());
        EXPECT_EQ(test::ReadFileBytes(path), reply);
    } else {
        EXPECT_EQ(oldNow.st_nlink, 1u);
        EXPECT_EQ(after->st_ino, before.st_ino);
        EXPECT_EQ(after->st_mode, before.st_mode);
        EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OwnCapture,
    ::testing::Values(OwnFileCase{"Private", 0600, true}, OwnFileCase{"OthersMayRead", 0644, true},
                      OwnFileCase{"GroupMayRead", 0640, true},
                      OwnFileCase{"OnlyOthersMayRead", 0604, true},
                      OwnFileCase{"GroupMayWrite", 0620, true},
                      OwnFileCase{"EveryoneMayReadAndWrite", 0666, true},
                      OwnFileCase{"OwnerMayOnlyWrite", 0200, true},
                      OwnFileCase{"Executable", 0755, true}, OwnFileCase{"ReadOnly", 0400, false},
                      OwnFileCase{"ReadOnlyForEveryone", 0444, false},
                      OwnFileCase{"NoPermissionAtAll", 0000, false}),
    [](const ::testing::TestParamInfo<OwnFileCase>& param) { return param.param.name; });

// A file that belongs to another user is never written (replies can hold cookies) nor
// deleted: the request goes on without a capture.
struct ForeignCase {
    const char* name;
    unsigned mode;
    bool sharedFolder;       // in a sticky folder that everyone may write into, like /tmp
    CaptureOutcome capture;  // what the request's end says of its capture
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
    if (!GiveToNobody(path)) {
        GTEST_SKIP() << "giving a file to the user nobody needs root and that user";
    }
    const std::optional<struct stat> before = LinkStatus(path);
    ASSERT_TRUE(before.has_value());

    DeleteCaptureFile(CaptureFolder(path));
    CaptureWriter(CaptureFolder(path)).Append("NEW", 3);
    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);

    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(path);
    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(1300, c.capture));
    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    const std::optional<struct stat> after = LinkStatus(path);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->st_ino, before->st_ino);
    EXPECT_EQ(after->st_mode, before->st_mode);
    EXPECT_EQ(after->st_uid, before->st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignCapture,
    ::testing::Values(ForeignCase{"AnotherUsersPrivateFile", 0600, false, kNameTaken},
                      ForeignCase{"AnotherUsersFileEveryoneMayWrite", 0666, false, kNameTaken},
                      ForeignCase{"AnotherUsersOpenFileInASharedFolder", 0666, true, kNotPrivate}),
    [](const ::testing::TestParamInfo<ForeignCase>& param) { return param.param.name; });

// The folders on the way to the capture, laid out under a private temporary folder. Every case
// also has the folder `private` (0700) holding the user's own `my.html`, which no request may
// touch.
struct LayoutEntry {
    enum Kind { kFolder, kLink, kFile };
    Kind kind;
    const char* path;              // under the temporary folder
    unsigned mode = 0;             // a folder's or a file's mode
    const char* target = nullptr;  // a link's target; a leading "%" stands for the temporary folder
    bool nobody = false;           // given to the user nobody, which needs root
};

struct FolderCase {
    const char* name;
    std::vector<LayoutEntry> layout;  // made in this order
    const char* cacheHome;  // XDG_CACHE_HOME under the temporary folder, for the default path
    const char* capture;    // else the capture path under the temporary folder
    const char* landsIn;    // where the reply must be written, or nullptr for no capture
};

constexpr char kCanary[] = "the user's own page, which no request may touch";

enum class Made { kAll, kFailed, kNeedsNobody };

// Makes `layout` under `dir`, in order.
Made MakeLayout(const test::TempDir& dir, const std::vector<LayoutEntry>& layout) {
    for (const LayoutEntry& entry : layout) {
        const std::string path = dir.File(entry.path);
        bool made = false;
        switch (entry.kind) {
            case LayoutEntry::kFolder:
                made = mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), entry.mode) == 0;
                break;
            case LayoutEntry::kFile:
                made = test::WriteFileBytes(path, kOldContents, entry.mode);
                break;
            case LayoutEntry::kLink: {
                std::string target = entry.target;
                if (target.starts_with('%')) {
                    target = dir.Path() + target.substr(1);
                }
                made = symlink(target.c_str(), path.c_str()) == 0;
                break;
            }
        }
        if (!made) {
            ADD_FAILURE() << "could not make " << path;
            return Made::kFailed;
        }
        if (entry.nobody && !GiveToNobody(path)) {
            return Made::kNeedsNobody;
        }
    }
    return Made::kAll;
}

class CaptureFolderOfARequest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(CaptureFolderOfARequest, HoldsACaptureOnlyWhenPrivateAndReachedSafely) {
    const FolderCase& c = GetParam();
    const test::TempDir dir;
    const ScopedUmask mask(022);
    ASSERT_EQ(mkdir(dir.File("private").c_str(), 0700), 0);
    const std::string canary = dir.File("private/my.html");
    ASSERT_TRUE(test::WriteFileBytes(canary, kCanary));
    const std::optional<struct stat> canaryBefore = LinkStatus(canary);
    ASSERT_TRUE(canaryBefore.has_value());
    switch (MakeLayout(dir, c.layout)) {
        case Made::kAll:
            break;
        case Made::kFailed:
            FAIL() << "the layout could not be made";
        case Made::kNeedsNobody:
            GTEST_SKIP() << "giving a folder to the user nobody needs root and that user";
    }
    std::string capture;
    std::optional<ScopedEnv> variable;
    std::optional<ScopedEnv> cacheHome;
    if (c.cacheHome != nullptr) {
        variable.emplace("KORVANEL_CAPTURE_FILE", nullptr);
        cacheHome.emplace("XDG_CACHE_HOME", dir.File(c.cacheHome).c_str());
        capture = CaptureFilePath();
        ASSERT_EQ(capture, dir.File(c.cacheHome) + "/korvanel/my.html");
    } else {
        capture = dir.File(c.capture);
    }

    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(capture);
    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    // The request itself is the same whether it has a capture or not; a folder that holds
    // none is told after the count.
    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().Status(),
              test::ReplyDone(1300, c.landsIn != nullptr ? CaptureOutcome{} : kNotPrivate));
    EXPECT_TRUE(harness.Window().SubmitEnabled());
    EXPECT_EQ(test::ReadFileBytes(canary), kCanary);
    const std::optional<struct stat> canaryAfter = LinkStatus(canary);
    ASSERT_TRUE(canaryAfter.has_value()) << "the user's own file was deleted";
    EXPECT_EQ(canaryAfter->st_ino, canaryBefore->st_ino);
    EXPECT_EQ(canaryAfter->st_mode, canaryBefore->st_mode);
    if (c.landsIn != nullptr) {
        EXPECT_EQ(test::ReadFileBytes(dir.File(c.landsIn)), reply);
        EXPECT_EQ(ModeOf(dir.File(c.landsIn)), 0600u);
    } else {
        EXPECT_NE(test::ReadFileBytes(capture), reply) << "a capture was written at " << capture;
    }
}

using Entry = LayoutEntry;

INSTANTIATE_TEST_SUITE_P(
    Layouts, CaptureFolderOfARequest,
    ::testing::Values(
        FolderCase{"PrivateFolder",
                   {{Entry::kFolder, "mine", 0700}},
                   nullptr,
                   "mine/my.html",
                   "mine/my.html"},
        FolderCase{"FolderOthersMayEnterAndRead",
                   {{Entry::kFolder, "mine", 0755}},
                   nullptr,
                   "mine/my.html",
                   "mine/my.html"},
        FolderCase{"FolderOfAnotherUser",
                   {{Entry::kFolder, "theirs", 0777, nullptr, true}},
                   nullptr,
                   "theirs/my.html",
                   nullptr},
        FolderCase{"PrivateFolderOfAnotherUser",
                   {{Entry::kFolder, "theirs", 0700, nullptr, true}},
                   nullptr,
                   "theirs/my.html",
                   nullptr},
        FolderCase{"FolderTheGroupMayWrite",
                   {{Entry::kFolder, "shared", 0770}},
                   nullptr,
                   "shared/my.html",
                   nullptr},
        FolderCase{"FolderOthersMayWrite",
                   {{Entry::kFolder, "shared", 0703}},
                   nullptr,
                   "shared/my.html",
                   nullptr},
        FolderCase{"StickyFolderEveryoneMayWrite",
                   {{Entry::kFolder, "shared", 01777}},
                   nullptr,
                   "shared/my.html",
                   nullptr},
        // The reported attack: another user makes `korvanel` in a cache folder they may
        // write a link to one of the user's private folders.
        FolderCase{"KorvanelALinkInACacheFolderOthersMayWrite",
                   {{Entry::kFolder, "cache", 0777, nullptr, true},
                    {Entry::kLink, "cache/korvanel", 0, "%/private", true}},
                   "cache",
                   nullptr,
                   nullptr},
        FolderCase{"CacheFolderAndKorvanelOfAnotherUser",
                   {{Entry::kFolder, "cache", 0777, nullptr, true},
                    {Entry::kFolder, "cache/korvanel", 0777, nullptr, true}},
                   "cache",
                   nullptr,
                   nullptr},
        FolderCase{
            "LinkInAStickyFolder",
            {{Entry::kFolder, "sticky", 01777}, {Entry::kLink, "sticky/link", 0, "%/private"}},
            nullptr,
            "sticky/link/my.html",
            nullptr},
        FolderCase{"RelativeLinkInAFolderTheGroupMayWrite",
                   {{Entry::kFolder, "shared", 0775}, {Entry::kLink, "shared/up", 0, "../private"}},
                   nullptr,
                   "shared/up/my.html",
                   nullptr},
        FolderCase{"LinkInAPrivateFolderToAFolderOfAnotherUser",
                   {{Entry::kFolder, "mine", 0700},
                    {Entry::kFolder, "theirs", 0777, nullptr, true},
                    {Entry::kLink, "mine/link", 0, "%/theirs"}},
                   nullptr,
                   "mine/link/my.html",
                   nullptr},
        FolderCase{"LinkInAFolderOnlyTheUserMayWrite",
                   {{Entry::kFolder, "mine", 0755},
                    {Entry::kFolder, "target", 0700},
                    {Entry::kLink, "mine/link", 0, "%/target"}},
                   nullptr,
                   "mine/link/my.html",
                   "target/my.html"},
        FolderCase{"ChainOfRelativeLinksInAPrivateFolder",
                   {{Entry::kFolder, "mine", 0700},
                    {Entry::kFolder, "target", 0700},
                    {Entry::kLink, "mine/a", 0, "b/."},
                    {Entry::kLink, "mine/b", 0, "../target"}},
                   nullptr,
                   "mine/../mine/a/my.html",
                   "target/my.html"},
        FolderCase{
            "KorvanelFolderMadeWhereMissing", {}, "cache", nullptr, "cache/korvanel/my.html"},
        // A folder made by the user, private, holds the capture wherever it stands: whoever
        // may write the folder around it can only take it away.
        FolderCase{"KorvanelFolderMadeInACacheFolderOthersMayWrite",
                   {{Entry::kFolder, "cache", 0777, nullptr, true}},
                   "cache",
                   nullptr,
                   "cache/korvanel/my.html"}),
    [](const ::testing::TestParamInfo<FolderCase>& param) { return param.param.name; });

// The folder on its own: what opening it reports for each way to it, and the names it keeps.
struct WalkCase {
    const char* name;
    std::vector<LayoutEntry> layout;
    const char* capture;  // under the temporary folder
    PrivateFolderState state;
    const char* folder;  // the folder as named, under the temporary folder
};

class CaptureFolderWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(CaptureFolderWalk, ReportsWhatItFound) {
    const WalkCase& c = GetParam();
    const test::TempDir dir;
    switch (MakeLayout(dir, c.layout)) {
        case Made::kAll:
            break;
        case Made::kFailed:
            FAIL() << "the layout could not be made";
        case Made::kNeedsNobody:
            GTEST_SKIP() << "giving a folder to the user nobody needs root and that user";
    }
    const int fdsBefore = test::CountOpenFds();
    {
        const CaptureFolder folder(dir.File(c.capture));
        EXPECT_EQ(folder.State(), c.state);
        EXPECT_EQ(folder.IsOpen(), c.state == PrivateFolderState::kOpen);
        EXPECT_EQ(folder.FolderPath(), dir.File(c.folder));
        if (folder.IsOpen()) {
            struct stat st {};
            ASSERT_EQ(fstat(folder.Fd(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(folder.FileName(), "my.html");
        }
    }
    EXPECT_EQ(test::CountOpenFds(), fdsBefore) << "every folder opened on the way was closed";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CaptureFolderWalk,
    ::testing::Values(
        WalkCase{"PrivateFolder",
                 {{Entry::kFolder, "mine", 0700}},
                 "mine/my.html",
                 PrivateFolderState::kOpen,
                 "mine"},
        WalkCase{"SlashesAndDots",
                 {{Entry::kFolder, "mine", 0700}},
                 "mine//./my.html",
                 PrivateFolderState::kOpen,
                 "mine//."},
        WalkCase{"MissingFolder", {}, "absent/my.html", PrivateFolderState::kMissing, "absent"},
        WalkCase{"DanglingLink",
                 {{Entry::kFolder, "mine", 0700}, {Entry::kLink, "mine/link", 0, "%/absent"}},
                 "mine/link/my.html",
                 PrivateFolderState::kMissing,
                 "mine/link"},
        WalkCase{"FileWhereAFolderShouldBe",
                 {{Entry::kFile, "file", 0600}},
                 "file/my.html",
                 PrivateFolderState::kUnreachable,
                 "file"},
        WalkCase{"LinksInACircle",
                 {{Entry::kFolder, "mine", 0700},
                  {Entry::kLink, "mine/a", 0, "b"},
                  {Entry::kLink, "mine/b", 0, "a"}},
                 "mine/a/my.html",
                 PrivateFolderState::kUnreachable,
                 "mine/a"},
        WalkCase{"NoFileName",
                 {{Entry::kFolder, "mine", 0700}},
                 "mine/",
                 PrivateFolderState::kUnreachable,
                 "mine"},
        WalkCase{"ParentAsFileName",
                 {{Entry::kFolder, "mine", 0700}},
                 "mine/..",
                 PrivateFolderState::kUnreachable,
                 "mine"},
        WalkCase{"FolderOfAnotherUser",
                 {{Entry::kFolder, "theirs", 0700, nullptr, true}},
                 "theirs/my.html",
                 PrivateFolderState::kNotPrivate,
                 "theirs"},
        WalkCase{"FolderTheGroupMayWrite",
                 {{Entry::kFolder, "shared", 0770}},
                 "shared/my.html",
                 PrivateFolderState::kNotPrivate,
                 "shared"},
        WalkCase{"LinkInAStickyFolder",
                 {{Entry::kFolder, "mine", 0700},
                  {Entry::kFolder, "sticky", 01777},
                  {Entry::kLink, "sticky/link", 0, "%/mine"}},
                 "sticky/link/my.html",
                 PrivateFolderState::kNotPrivate,
                 "sticky/link"},
        // A link further on, in a folder reached through a good link, is judged by its own
        // folder.
        WalkCase{"SecondLinkInAFolderOthersMayWrite",
                 {{Entry::kFolder, "mine", 0700},
                  {Entry::kFolder, "shared", 0777},
                  {Entry::kFolder, "target", 0700},
                  {Entry::kLink, "mine/link", 0, "../shared/up"},
                  {Entry::kLink, "shared/up", 0, "../target"}},
                 "mine/link/my.html",
                 PrivateFolderState::kNotPrivate,
                 "mine/link"},
        WalkCase{"LinkInAPrivateFolder",
                 {{Entry::kFolder, "mine", 0755},
                  {Entry::kFolder, "target", 0700},
                  {Entry::kLink, "mine/link", 0, "../target"}},
                 "mine/link/my.html",
                 PrivateFolderState::kOpen,
                 "mine/link"}),
    [](const ::testing::TestParamInfo<WalkCase>& param) { return param.param.name; });

// A relative path is walked from the working folder, and a bare name is in that folder.
TEST(CaptureFolderWalkRelative, StartsAtTheWorkingFolder) {
    const test::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("mine").c_str(), 0700), 0);
    const int home = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const CaptureFolder inFolder("mine/my.html");
    const CaptureFolder bare("my.html");
    EXPECT_EQ(fchdir(home), 0);
    close(home);

    EXPECT_EQ(inFolder.State(), PrivateFolderState::kOpen);
    EXPECT_EQ(inFolder.FolderPath(), "mine");
    EXPECT_EQ(bare.State(), PrivateFolderState::kOpen);
    EXPECT_EQ(bare.FolderPath(), ".");
    EXPECT_EQ(bare.FileName(), "my.html");
    struct stat seen {};
    struct stat expected {};
    ASSERT_EQ(fstat(inFolder.Fd(), &seen), 0);
    ASSERT_EQ(stat(dir.File("mine").c_str(), &expected), 0);
    EXPECT_EQ(seen.st_ino, expected.st_ino);
}

// Whatever way a request ends, with a capture, without one, or stopped while its capture is
// open, it leaves no descriptor open: the folder and the file go with the worker.
struct DescriptorCase {
    const char* name;
    unsigned folderMode;
    bool stop;  // Stop while the reply is being received
};

class CaptureDescriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(CaptureDescriptors, AreAllClosedWhenTheWorkerReturns) {
    const DescriptorCase& c = GetParam();
    const test::TempDir dir;
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    test::LoopbackPeer peer(
        {.reply = "PART", .end = c.stop ? test::PeerEnd::kStaySilent : test::PeerEnd::kClose});
    test::ClientTransfer harness(folder + "/my.html");
    const int fdsBefore = test::CountOpenFds();

    harness.Submit(test::LoopbackRequest(peer.Port(), u"GET /\r\n"));
    if (c.stop) {
        ASSERT_TRUE(harness.Window().WaitForStatus(BytesReceived{4}, kRequestLimit));
        EXPECT_TRUE(harness.Stop().wasRunning);
    }
    ASSERT_TRUE(harness.WaitForIdle(kRequestLimit));
    ASSERT_TRUE(harness.WaitForWorkerGone(kRequestLimit));

    EXPECT_TRUE(test::WaitForFdCount(fdsBefore, kRequestLimit));
    EXPECT_EQ(test::ReadFileBytes(folder + "/my.html"),
              c.folderMode == 0700 ? std::optional<std::string>("PART") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureDescriptors,
                         ::testing::Values(DescriptorCase{"Captured", 0700, false},
                                           DescriptorCase{"FolderNotPrivate", 0777, false},
                                           DescriptorCase{"StoppedWhileCapturing", 0700, true},
                                           DescriptorCase{"StoppedWithoutCapture", 0777, true}),
                         [](const ::testing::TestParamInfo<DescriptorCase>& param) {
                             return param.param.name;
                         });

// Swaps a folder of the capture's path for a link to the user's private folder and back, as
// another user who may write the folder around it can, until it is destroyed. The path names the
// folder and the link about half the time each, changing every few tenths of a millisecond.
class FolderSwapper {
public:
    FolderSwapper(std::string folder, std::string link)
        : m_folder(std::move(folder)), m_link(std::move(link)), m_away(m_folder + ".away") {
        m_thread = std::thread([this] {
            while (!m_bStop.load()) {
                // Each step is one rename, so the path always names the folder, nothing or the
                // link; a step that fails is counted, and the swaps end.
                if (!Rename(m_folder, m_away) || !Rename(m_link, m_folder)) {
                    return;
                }
                std::this_thread::sleep_for(kPause);
                if (!Rename(m_folder, m_link) || !Rename(m_away, m_folder)) {
                    return;
                }
                m_nSwaps.fetch_add(1);
                std::this_thread::sleep_for(kPause);
            }
        });
    }
    ~FolderSwapper() {
        m_bStop = true;
        m_thread.join();
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

    int Swaps() const { return m_nSwaps.load(); }
    int Failures() const { return m_nFailures.load(); }

private:
    static constexpr auto kPause = std::chrono::microseconds(100);

    bool Rename(const std::string& from, const std::string& to) {
        if (rename(from.c_str(), to.c_str()) == 0) {
            return true;
        }
        m_nFailures.fetch_add(1);
        return false;
    }

    std::string m_folder;
    std::string m_link;
    std::string m_away;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nSwaps{0};
    std::atomic<int> m_nFailures{0};
    std::thread m_thread;
};

TEST(CaptureFolderRace, ALinkSwappedInForAFolderNeverReachesThePrivateFolder) {
    constexpr int kRequests = 24;
    const test::TempDir dir;
    ASSERT_EQ(mkdir(dir.File("private").c_str(), 0700), 0);
    const std::string canary = dir.File("private/my.html");
    ASSERT_TRUE(test::WriteFileBytes(canary, kCanary));
    const std::optional<struct stat> canaryBefore = LinkStatus(canary);
    ASSERT_TRUE(canaryBefore.has_value());
    // A folder that everyone may write into holds the capture's folder and the link.
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((shared + "/cap").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.File("private").c_str(), (shared + "/bait").c_str()), 0);

    test::LoopbackPeer peer({.reply = "REPLY", .connections = kRequests});
    test::ClientTransfer harness(shared + "/cap/my.html");
    int swaps = 0;
    int failures = 0;
    {
        const FolderSwapper swapper(shared + "/cap", shared + "/bait");
        for (int i = 0; i < kRequests; ++i) {
            SCOPED_TRACE("request " + std::to_string(i));
            ASSERT_TRUE(
                harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));
            // A request that met the link, no folder or something half swapped in the capture
            // folder's place says it has no capture.
            const std::optional<TransferFact> status = harness.Window().Status();
            EXPECT_TRUE(status == test::ReplyDone(5) || status == test::ReplyDone(5, kNotPrivate) ||
                        status == test::ReplyDone(5, kFolderMissing) ||
                        status == test::ReplyDone(5, kFolderUnreachable))
                << (status ? test::Describe(*status) : "no status");
            ASSERT_EQ(test::ReadFileBytes(canary), kCanary);
        }
        swaps = swapper.Swaps();
        failures = swapper.Failures();
    }
    EXPECT_GT(swaps, kRequests) << "the folder was hardly swapped while the requests ran";
    EXPECT_EQ(failures, 0);
    const std::optional<struct stat> canaryAfter = LinkStatus(canary);
    ASSERT_TRUE(canaryAfter.has_value());
    EXPECT_EQ(canaryAfter->st_ino, canaryBefore->st_ino);
    EXPECT_EQ(canaryAfter->st_mode, canaryBefore->st_mode);
}

// A capture path that cannot be written: the reply is still counted and shown whole.
struct UnwritableCase {
    const char* name;
    bool inTempDir;    // `path` is under a fresh temporary folder
    const char* path;  // the capture path, and the folder that must not appear after
    const char* folder;
    CaptureOutcome capture;  // what the request's end says of its capture
};

class UnwritableCapture : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableCapture, LeavesTheTransferWorking) {
    const UnwritableCase& c = GetParam();
    const test::TempDir dir;
    const std::string path = c.inTempDir ? dir.File(c.path) : std::string(c.path);
    const std::string folder = c.inTempDir ? dir.File(c.folder) : std::string(c.folder);
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(path);

    ASSERT_TRUE(harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit));

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().Status(), test::ReplyDone(1300, c.capture));
    EXPECT_TRUE(harness.Window().SubmitEnabled());
    EXPECT_FALSE(test::FileExists(c.inTempDir ? folder : path));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, UnwritableCapture,
    ::testing::Values(UnwritableCase{"MissingFolder", true, "absent/my.html", "absent",
                                     kFolderMissing},
                      // No one, not even root, creates files in the process's own folder of /proc.
                      UnwritableCase{"FolderNoOneMayWriteInto", false, "/proc/self/my.html", "",
                                     CaptureOutcome{CaptureProblem::kNotMade, ENOENT}}),
    [](const ::testing::TestParamInfo<UnwritableCase>& param) { return param.param.name; });

// A write that fails midway ends the capture there (no later chunk leaves a hole before it),
// and the status bar says it holds only a part, and why.
TEST(CaptureOfARequest, AWriteThatFailsIsToldAsCutShort) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    const std::string reply = TwoChunkReply();
    test::LoopbackPeer peer({.reply = reply});
    test::ClientTransfer harness(path);
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool ended =
        harness.RunToEnd(test::LoopbackRequest(peer.Port(), u"GET /\r\n"), kRequestLimit);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);

    EXPECT_EQ(harness.Window().ViewText(), ViewOfTwoChunks(reply));
    EXPECT_EQ(harness.Window().Status(),
              test::ReplyDone(1300, CaptureOutcome{CaptureProblem::kCutShort, EFBIG}));
    EXPECT_EQ(test::ReadFileBytes(path), reply.substr(0, 1000));
}

// Each window's capture name: the path for the first, a number before the extension after.
TEST(CaptureSlotPath, PutsTheSlotBeforeTheExtension) {
    const std::pair<std::string, std::string> cases[] = {
        {"/c/korvanel/my.html", "/c/korvanel/my-3.html"},
        {"/c/capture", "/c/capture-3"},
        {"/c.d/capture", "/c.d/capture-3"},
        {"/c/.hidden", "/c/.hidden-3"},
        {"/c/.page.htm", "/c/.page-3.htm"},
        {"my.html", "my-3.html"},
        {"a.tar.gz", "a.tar-3.gz"},
    };
    for (const auto& [path, third] : cases) {
        EXPECT_EQ(CaptureSlotPath(path, 1), path);
        EXPECT_EQ(CaptureSlotPath(path, 3), third);
    }
}

// Windows take the first free slot and hold it for their life; the slot of one that ended is
// free again, whoever held it: another object of this process, or another process killed.
TEST(CaptureSlot, EachWindowHoldsASlotOfItsOwnUntilItEnds) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    std::optional<CaptureSlot> first(std::in_place);
    EXPECT_EQ(first->PathFor(path), path);
    EXPECT_EQ(first->Slot(), 1);
    CaptureSlot second;
    EXPECT_EQ(second.PathFor(path), dir.File("my-2.html"));
    EXPECT_EQ(second.PathFor(path), dir.File("my-2.html"));  // held, not taken again
    EXPECT_EQ(ModeOf(dir.File(".my.html.lock")), 0600u);
    EXPECT_EQ(ModeOf(dir.File(".my-2.html.lock")), 0600u);
    first.reset();
    CaptureSlot third;
    EXPECT_EQ(third.PathFor(path), path);

    // Another process holds slot 3 until it is killed.
    const std::string lock = dir.File(".my-3.html.lock");
    ASSERT_TRUE(test::WriteFileBytes(lock, "", 0600));
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    const int probe = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flock(probe, LOCK_EX | LOCK_NB) == 0 && std::chrono::steady_clock::now() < deadline) {
        flock(probe, LOCK_UN);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(probe);
    CaptureSlot fourth;
    EXPECT_EQ(fourth.PathFor(path), dir.File("my-4.html"));
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    CaptureSlot fifth;
    EXPECT_EQ(fifth.PathFor(path), dir.File("my-3.html"));

    // A slot is held for one capture path: another path lets it go and takes its own.
    EXPECT_EQ(second.PathFor(dir.File("other.html")), dir.File("other.html"));
    CaptureSlot sixth;
    EXPECT_EQ(sixth.PathFor(path), dir.File("my-2.html"));
}

// A file that stands at a numbered capture name with no lock file beside it is the user's own
// (a capture path chosen with KORVANEL_CAPTURE_FILE may sit among the user's files): that slot
// is passed over and the file left as it is; a slot whose lock file is there is taken.
TEST(CaptureSlot, PassesOverAUserFileAtANumberedName) {
    const test::TempDir dir;
    const std::string path = dir.File("page.html");
    ASSERT_TRUE(test::WriteFileBytes(dir.File("page-2.html"), "mine", 0644));
    ASSERT_TRUE(test::WriteFileBytes(dir.File("page-3.html"), "old capture", 0600));
    ASSERT_TRUE(test::WriteFileBytes(dir.File(".page-3.html.lock"), "", 0600));
    CaptureSlot first;
    EXPECT_EQ(first.PathFor(path), path);
    CaptureSlot second;
    EXPECT_EQ(second.PathFor(path), dir.File("page-3.html"));
    CaptureSlot third;
    EXPECT_EQ(third.PathFor(path), dir.File("page-4.html"));
    EXPECT_EQ(ModeOf(dir.File("page-2.html")), 0644u);
    EXPECT_FALSE(std::filesystem::exists(dir.File(".page-2.html.lock")));
}

// A lock file that is not the user's regular file is never opened: that slot is passed over.
// Without a private folder there is no slot: the path itself is used.
TEST(CaptureSlot, PassesOverWhatIsNotItsLockAndNeedsAPrivateFolder) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    ASSERT_EQ(mkfifo(dir.File(".my.html.lock").c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.File("elsewhere").c_str(), dir.File(".my-2.html.lock").c_str()), 0);
    CaptureSlot slot;
    EXPECT_EQ(slot.PathFor(path), dir.File("my-3.html"));
    EXPECT_FALSE(test::FileExists(dir.File("elsewhere")));

    ASSERT_EQ(mkdir(dir.File("shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.File("shared").c_str(), 0777), 0);
    CaptureSlot inShared;
    EXPECT_EQ(inShared.PathFor(dir.File("shared/my.html")), dir.File("shared/my.html"));
    EXPECT_EQ(inShared.Slot(), 0);
    EXPECT_FALSE(test::FileExists(dir.File("shared/.my.html.lock")));
}

}  // namespace
}  // namespace korvanel

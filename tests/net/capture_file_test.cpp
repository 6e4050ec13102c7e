// The capture file: where it is, how it is created, appended and deleted, and what a client
// request leaves in it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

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

TEST(CaptureFilePath, TakesTheVariableOrFallsBackToTheHomeDirectory) {
    {
        const ScopedEnv file("KORVANEL_CAPTURE_FILE", "/some/where/capture.html");
        EXPECT_EQ(CaptureFilePath(), "/some/where/capture.html");
    }
    const ScopedEnv file("KORVANEL_CAPTURE_FILE", "");
    {
        const ScopedEnv home("HOME", "/home/tester");
        EXPECT_EQ(CaptureFilePath(), "/home/tester/my.html");
    }
    {
        const ScopedEnv home("HOME", "/home/tester/");
        EXPECT_EQ(CaptureFilePath(), "/home/tester/my.html");
    }
    {
        const ScopedEnv noVariable("KORVANEL_CAPTURE_FILE", nullptr);
        const ScopedEnv noHome("HOME", nullptr);
        const std::string path = CaptureFilePath();
        ASSERT_FALSE(path.empty()) << "the user's home directory from the password database";
        EXPECT_EQ(path.substr(path.size() - 8), "/my.html");
    }
}

TEST(CaptureFile, IsCreatedPrivateAndAppendedByteForByte) {
    const test::TempDir dir;
    const std::string path = dir.File("my.html");
    const ScopedUmask mask(022);
    const std::string first = test::AllByteValues();
    const std::string second = "\r\n\0second\xFF"s;

    EXPECT_TRUE(AppendCaptureFile(path, first.data(), first.size()));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_TRUE(AppendCaptureFile(path, second.data(), second.size()));
    EXPECT_EQ(test::ReadFileBytes(path), first + second);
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
    EXPECT_TRUE(AppendCaptureFile(path, "more", 4));

    EXPECT_EQ(test::ReadFileBytes(path), kOldContents);
    EXPECT_EQ(ModeOf(path), 0400u);
}

TEST(CaptureFile, MissingDirectoryIsSilentAndCreatesNothing) {
    const test::TempDir dir;
    const std::string path = dir.File("absent/my.html");
    EXPECT_TRUE(AppendCaptureFile(path, "data", 4));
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

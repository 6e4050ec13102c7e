// SPDX-License-Identifier: MIT
// The trust store that TLS sessions verify against: what is read from $SSL_CERT_FILE and
// $SSL_CERT_DIR, what is refused without waiting (pipes, devices, folders in a file's place),
// and a handshake that ends with the store's fault rather than hang on it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "TlsSession.h"
#include "TrustStore.h"
#include "WorkerLink.h"
#include "common/Loopback.h"
#include "common/ScopedEnv.h"
#include "net/NetTestSupport.h"
#include "net/RecordingWindowOps.h"
#include "net/TestPki.h"
#include "net/TlsPeer.h"

namespace korvanel {
namespace {

using test::SecondsSince;
using test::SteadyClock;

using test::ScopedEnv;

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on to load it.
    std::ofstream(path, std::ios::binary) << text;
}

// The name under which OpenSSL looks a CA up in a hashed folder: its subject's hash, ".0".
std::string HashedName(const std::string& pem) {
    // The BIO reads straight from `pem` without copying it, so the string has to stay alive until
    // BIO_free. A text with several certificates is named after its first one.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    char name[32] = {};
    // The hash is padded to eight lower-case hex digits, as OpenSSL spells these names; ".0" marks
    // the first CA with that hash.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    X509_free(cert);
    return name;
}

// The certificates in a store after LoadTrustStore.
struct Loaded {
    TrustStoreResult result;
    int certificates = 0;
};

// Counts what sits in a fresh store right after the load. A CA that OpenSSL would fetch from a
// hashed folder during a later verification does not show up in this number.
Loaded LoadWith(const std::string& file, const std::string& folders) {
    const ScopedEnv fileEnv("SSL_CERT_FILE", file.c_str());
    const ScopedEnv folderEnv("SSL_CERT_DIR", folders.c_str());
    X509_STORE* store = X509_STORE_new();
    Loaded loaded;
    loaded.result = LoadTrustStore(store);
    // A get0 call lends the store's own list, so the counting has to be over before
    // X509_STORE_free.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        // A store can hold revocation lists beside certificates, and those must not raise the
        // count.
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) {
            ++loaded.certificates;
        }
    }
    X509_STORE_free(store);
    return loaded;
}

// The base suite supplies the two authorities, s_trusted and s_untrusted, that the tests write
// into files and folders.
class TrustStoreTest : public test::TrustingSuite {};

TEST_F(TrustStoreTest, ReadsRegularFilesAndRefusesEverythingElseWithoutWaiting) {
    const test::TempDir dir;
    const std::string ca = s_trusted->CertificatePem();
    const std::string other = s_untrusted->CertificatePem();
    WriteFile(dir.File("ca.pem"), ca);
    WriteFile(dir.File("both.pem"), ca + other);
    WriteFile(dir.File("garbage.pem"), "no certificate here\n");
    // With no writer at the other end, a plain blocking open of this pipe for reading would wait
    // without end.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("empty").c_str(), 0700), 0);
    // A hashed folder whose CA sits beside a pipe and a folder under hashed names.
    ASSERT_EQ(mkdir(dir.File("hashed").c_str(), 0700), 0);
    WriteFile(dir.File("hashed/" + HashedName(ca)), ca);
    // Eight hex digits, a dot and a number have the shape of a hashed name, so these two entries
    // can't be passed over for their names, but for their kind.
    ASSERT_EQ(mkfifo(dir.File("hashed/0badf00d.0").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("hashed/0badf00d.1").c_str(), 0700), 0);
    // The second CA sits here under an unhashed name. Were this file read, the list of folders
    // checked at the end of the test would give two certificates instead of one.
    WriteFile(dir.File("hashed/not-a-hash.pem"), other);

    using F = TrustStoreFault;
    using P = TrustStorePart;
    // `part` is compared in the rows with a fault; in the others its kFile is a filler. The count
    // is compared in each row: where the folder is refused it is 1, since the CA from the good
    // file stays in the store.
    const struct {
        const char* label;
        std::string file;
        std::string folders;
        TrustStoreFault fault;
        TrustStorePart part;
        int certificates;
    } cases[] = {
        {"one CA in the file", dir.File("ca.pem"), dir.File("empty"), F::kNone, P::kFile, 1},
        {"two CAs in the file", dir.File("both.pem"), dir.File("empty"), F::kNone, P::kFile, 2},
        {"a pipe as the file", dir.File("fifo"), dir.File("empty"), F::kNotRegularFile, P::kFile,
         0},
        {"a device as the file", "/dev/zero", dir.File("empty"), F::kNotRegularFile, P::kFile, 0},
        {"a folder as the file", dir.File("empty"), dir.File("empty"), F::kNotRegularFile, P::kFile,
         0},
        {"a missing file", dir.File("missing.pem"), dir.File("empty"), F::kCannotOpen, P::kFile, 0},
        {"a file without a certificate", dir.File("garbage.pem"), dir.File("empty"), F::kUnparsable,
         P::kFile, 0},
        {"a file as the folder", dir.File("ca.pem"), dir.File("ca.pem"), F::kNotFolder, P::kFolder,
         1},
        {"a pipe as the folder", dir.File("ca.pem"), dir.File("fifo"), F::kNotFolder, P::kFolder,
         1},
        {"hashed names only, a pipe and a folder among them passed over", dir.File("both.pem"),
         dir.File("hashed"), F::kNone, P::kFile, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto start = SteadyClock::now();
        const Loaded loaded = LoadWith(c.file, c.folders);
        // Opening the pipe or reading /dev/zero to its end would not come back, so a load that
        // returns well within the bound has done neither.
        EXPECT_LE(SecondsSince(start), 5.0);
        EXPECT_EQ(loaded.result.fault, c.fault);
        EXPECT_EQ(loaded.certificates, c.certificates);
        if (c.fault != F::kNone) {
            EXPECT_EQ(loaded.result.part, c.part);
            EXPECT_TRUE(loaded.result.bFromEnvironment);
            // The path reported must be the text of the variable that was refused, not that of the
            // other one.
            EXPECT_EQ(loaded.result.path, c.part == P::kFile ? c.file : c.folders);
        }
    }
    // The folders of a list are all read.
    const Loaded listed =
        LoadWith(dir.File("ca.pem"), dir.File("empty") + ":" + dir.File("hashed"));
    EXPECT_EQ(listed.result.fault, F::kNone);
    // ca.pem gives one CA. The hashed folder holds the same one, which the store does not keep
    // twice, and the other CA under a name that does not count.
    EXPECT_EQ(listed.certificates, 1);
    const Loaded fromFolder =
        LoadWith(dir.File("both.pem"), dir.File("empty") + ":" + dir.File("hashed"));
    // Both CAs are in the file already, so the folders add nothing to the two.
    EXPECT_EQ(fromFolder.certificates, 2);
}

TEST_F(TrustStoreTest, AHashedFolderVerifiesAChainWhetherReadLaterOrAtOnce) {
    const test::TempDir dir;
    const std::string ca = s_trusted->CertificatePem();
    WriteFile(dir.File("other.pem"), s_untrusted->CertificatePem());
    ASSERT_EQ(mkdir(dir.File("regular").c_str(), 0700), 0);
    WriteFile(dir.File("regular/" + HashedName(ca)), ca);
    ASSERT_EQ(mkdir(dir.File("with-pipe").c_str(), 0700), 0);
    WriteFile(dir.File("with-pipe/" + HashedName(ca)), ca);
    // This pipe is what sets the folder apart from "regular"; the CA beside it is the same and
    // must still be found.
    ASSERT_EQ(mkfifo(dir.File("with-pipe/0badf00d.0").c_str(), 0600), 0);
    // The folder "missing" is never made. With that row the handshake has just the wrong CA to go
    // by, which proves that the other two rows succeed through their folder.
    const struct {
        const char* label;
        std::string folders;
        TlsHandshakeResult expected;
    } cases[] = {
        {"regular files only: read as the chain needs them", dir.File("regular"),
         TlsHandshakeResult::kDone},
        {"a pipe among them: the rest read at once", dir.File("with-pipe"),
         TlsHandshakeResult::kDone},
        {"neither: the CA is unknown", dir.File("missing"), TlsHandshakeResult::kVerifyFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The file names another CA alone: only the folder can vouch for the peer.
        const ScopedEnv fileEnv("SSL_CERT_FILE", dir.File("other.pem").c_str());
        const ScopedEnv folderEnv("SSL_CERT_DIR", c.folders.c_str());
        // A new peer, connection, link and session for each row keep one row's outcome from
        // reaching the next.
        test::TlsPeer peer({.identity = Certificate(test::TestCertificate::kGood)});
        const int fd = test::ConnectToLoopback(peer.Port());
        ASSERT_GE(fd, 0);
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        EXPECT_EQ(session.Handshake(link, fd), c.expected)
            << ::testing::PrintToString(session.Error());
        close(fd);
    }
}

TEST_F(TrustStoreTest, AStoreThatIsAPipeEndsTheHandshakeAtOnceWithItsFault) {
    const test::TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ScopedEnv fileEnv("SSL_CERT_FILE", fifo.c_str());
    // Run where a hang can be seen and undone: a writer's open and close lets a reader go.
    std::promise<std::pair<TlsHandshakeResult, TlsError>> done;
    auto result = done.get_future();
    // The detached thread borrows `done` from this stack frame, so the test must not leave before
    // the result is there; both paths below wait for it.
    std::thread([&done] {
        WorkerLink link;
        TlsSession session({"localhost", true, false});
        // The session never reaches the descriptor: -1 would fail any socket call.
        const TlsHandshakeResult r = session.Handshake(link, -1);
        // The error is stored by value, because the session ends with the thread's function.
        done.set_value({r, session.Error()});
    }).detach();
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        // O_NONBLOCK makes this open fail at once when nobody is reading the pipe, where a
        // blocking one could hang the test itself. If a reader is stuck, the open frees it and the
        // close gives it end of file.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
        // FAIL returns from the test, so the wait for the freed thread has to come before it.
        result.wait();
        FAIL() << "the session waited on the pipe";
    }
    const auto [r, error] = result.get();
    EXPECT_EQ(r, TlsHandshakeResult::kVerifyFailed);
    // kVerifyFailed alone could also mean a bad peer certificate; the reason and the store's fault
    // show that the handshake ended over the pipe.
    EXPECT_EQ(error.reason, TlsReason::kStoreUnreadable);
    EXPECT_EQ(error.store.fault, TrustStoreFault::kNotRegularFile);
    EXPECT_EQ(error.store.part, TrustStorePart::kFile);
    EXPECT_TRUE(error.store.bFromEnvironment);
}

}  // namespace
}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "TrustStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace korvanel {

namespace {

constexpr char kFileVariable[] = "SSL_CERT_FILE";
constexpr char kFolderVariable[] = "SSL_CERT_DIR";
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Reads the regular file `name` (relative to `folderFd`, or a path with AT_FDCWD) whole into
// `bytes`. What is not a regular file is refused before it is opened, so that no device is
// opened and no pipe waited on; the open itself never waits either, should a pipe take the
// file's place meanwhile.
TrustStoreFault ReadRegularFile(int folderFd, const char* name, std::vector<char>& bytes) {
    struct stat seen {};
    if (fstatat(folderFd, name, &seen, 0) != 0) {
        return TrustStoreFault::kCannotOpen;
    }
    if (!S_ISREG(seen.st_mode)) {
        return TrustStoreFault::kNotRegularFile;
    }
    const UniqueFd file(openat(folderFd, name, kOpenFlags));
    const int fd = file.Get();
    if (fd < 0) {
        return TrustStoreFault::kCannotOpen;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return TrustStoreFault::kCannotOpen;
    }
    if (!S_ISREG(st.st_mode)) {
        return TrustStoreFault::kNotRegularFile;
    }
    if (st.st_size > kMaxTrustFileBytes) {
        return TrustStoreFault::kTooLarge;
    }
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return TrustStoreFault::kCannotOpen;
        }
        if (n == 0) {
            break;  // the file shrank while it was read
        }
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return TrustStoreFault::kNone;
}

// Adds the PEM certificates and CRLs in `bytes` to `store`; false when there is none.
bool AddPem(X509_STORE* store, const std::vector<char>& bytes) {
    if (bytes.empty()) {
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
    if (!bio) {
        return false;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    ERR_clear_error();
    if (infos == nullptr) {
        return false;
    }
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 != nullptr && X509_STORE_add_cert(store, info->x509) == 1) {
            ++added;
        }
        if (info->crl != nullptr && X509_STORE_add_crl(store, info->crl) == 1) {
            ++added;
        }
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return added > 0;
}

// Whether `name` is a hashed certificate or CRL name, as OpenSSL looks them up in a folder:
// eight hex digits, '.', an optional 'r' and a decimal number.
bool IsHashedName(std::string_view name) {
    if (name.size() < 10 || name[8] != '.') {
        return false;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    std::size_t pos = 9;
    if (name[pos] == 'r') {
        ++pos;
    }
    if (pos == name.size()) {
        return false;
    }
    for (; pos < name.size(); ++pos) {
        if (name[pos] < '0' || name[pos] > '9') {
            return false;
        }
    }
    return true;
}

TrustStoreFault LoadFile(X509_STORE* store, const std::string& path, bool bNamed) {
    std::vector<char> bytes;
    const TrustStoreFault fault = ReadRegularFile(AT_FDCWD, path.c_str(), bytes);
    if (fault == TrustStoreFault::kCannotOpen && errno == ENOENT && !bNamed) {
        return TrustStoreFault::kNone;
    }
    if (fault != TrustStoreFault::kNone) {
        return fault;
    }
    return AddPem(store, bytes) || !bNamed ? TrustStoreFault::kNone : TrustStoreFault::kUnparsable;
}

// The hashed names in the folder open as `folder`, and whether each is a regular file (a link
// followed); a look that never opens them.
std::vector<std::pair<std::string, bool>> HashedEntries(DIR* folder) {
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(folder)) {
        if (IsHashedName(entry->d_name)) {
            struct stat st {};
            const bool regular =
                fstatat(dirfd(folder), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
            entries.emplace_back(entry->d_name, regular);
        }
    }
    return entries;
}

TrustStoreFault LoadFolder(X509_STORE* store, const std::string& path, bool bNamed) {
    const int fd = open(path.c_str(), kOpenFlags | O_DIRECTORY);
    if (fd < 0) {
        if (errno == ENOENT && !bNamed) {
            return TrustStoreFault::kNone;
        }
        return errno == ENOTDIR ? TrustStoreFault::kNotFolder : TrustStoreFault::kCannotOpen;
    }
    DIR* folder = fdopendir(fd);
    if (folder == nullptr) {
        close(fd);
        return TrustStoreFault::kCannotOpen;
    }
    const std::vector<std::pair<std::string, bool>> entries = HashedEntries(folder);
    const bool allRegular =
        std::all_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.second; });
    // A folder of regular files is left to OpenSSL, which reads a certificate only when a
    // chain needs it; one that holds anything else (a pipe would hold OpenSSL's read) is read
    // now, its regular files alone.
    X509_LOOKUP* lookup =
        allRegular ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
    if (lookup == nullptr || X509_LOOKUP_add_dir(lookup, path.c_str(), X509_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        std::vector<char> bytes;
        for (const auto& [name, regular] : entries) {
            if (regular &&
                ReadRegularFile(dirfd(folder), name.c_str(), bytes) == TrustStoreFault::kNone) {
                AddPem(store, bytes);
            }
        }
    }
    closedir(folder);
    return TrustStoreFault::kNone;
}

}  // namespace

TrustStoreResult LoadTrustStore(x509_store_st* store) {
    const char* namedFile = std::getenv(kFileVariable);
    const bool bFileNamed = namedFile != nullptr && *namedFile != '\0';
    const std::string file = bFileNamed ? namedFile : X509_get_default_cert_file();
    if (const TrustStoreFault fault = LoadFile(store, file, bFileNamed);
        fault != TrustStoreFault::kNone) {
        return {fault, TrustStorePart::kFile, bFileNamed, file};
    }
    const char* namedFolders = std::getenv(kFolderVariable);
    const bool bFoldersNamed = namedFolders != nullptr && *namedFolders != '\0';
    const std::string folders = bFoldersNamed ? namedFolders : X509_get_default_cert_dir();
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            if (const TrustStoreFault fault = LoadFolder(store, folder, bFoldersNamed);
                fault != TrustStoreFault::kNone) {
                return {fault, TrustStorePart::kFolder, bFoldersNamed, folder};
            }
        }
        start = end + 1;
    }
    return {};
}

}  // namespace korvanel

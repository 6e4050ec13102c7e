// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// OpenSSL's certificate store, named here so that users of this header need not include
// OpenSSL's.
struct x509_store_st;

namespace korvanel {

// Why a trust store could not be read.
enum class TrustStoreFault {
    kNone,
    kNotRegularFile,  // the file is a pipe, a device, a folder...
    kNotFolder,       // the folder is not one
    kCannotOpen,      // it cannot be opened or read (errno's reason)
    kTooLarge,        // the file is larger than kMaxTrustFileBytes
    kUnparsable,      // the file holds no certificate that OpenSSL can read
};

// Which part of the trust store a fault is in.
enum class TrustStorePart { kFile, kFolder };

struct TrustStoreResult {
    TrustStoreFault fault = TrustStoreFault::kNone;
    TrustStorePart part = TrustStorePart::kFile;
    bool bFromEnvironment = false;  // the part was named by $SSL_CERT_FILE or $SSL_CERT_DIR
    std::string path;               // the file or folder at fault

    bool operator==(const TrustStoreResult&) const = default;
};

// A certificate file larger than this is not read.
inline constexpr long long kMaxTrustFileBytes = 64LL * 1024 * 1024;

// Adds to `store` the certificates (and CRLs) of the trust store that OpenSSL's default paths
// name: the file $SSL_CERT_FILE (else OpenSSL's default file) and the hashed certificates in
// the folders of $SSL_CERT_DIR (a list separated by ':', else OpenSSL's default folder). Unlike
// OpenSSL's own loading it never blocks: only regular files are opened, each without waiting
// for a writer. A folder whose hashed names are all regular files is read by OpenSSL as a chain
// needs it; one with a hashed name that is anything else is read at once, that name passed
// over. A missing default file or folder is no fault (a system without a CA store). Returns
// the first fault, having added what it read before it.
TrustStoreResult LoadTrustStore(x509_store_st* store);

}  // namespace korvanel

// SPDX-License-Identifier: MIT
#include "TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace korvanel::test {

namespace {

// Builds P-256 keys and X.509 certificates with OpenSSL and passes them around as PEM text, so no
// OpenSSL object outlives the call that made it. An authority signs itself once in its constructor
// and keeps the text; Issue parses that text again on each call to sign a server certificate with
// a fresh key. Both fill in the fields first, then the extensions, and sign last, because the
// signature covers everything before it. An OpenSSL failure that is noticed shows up as empty PEM
// texts, not as an exception. TrustOnly then makes one authority the trusted one through the
// process environment.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

constexpr long kSecondsPerDay = 24L * 60 * 60;

// The pointer that OpenSSL returns here belongs to the BIO, so the text is copied before the
// caller frees the BIO. An empty BIO gives an empty string.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// No cipher and no passphrase are given, so the key is written unencrypted and ReadKey can load it
// without a prompt.
std::string KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return BioText(bio.get());
}

std::string CertPem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    return BioText(bio.get());
}

// The BIO reads the string's own memory without copying it, so `pem` must stay alive until the
// parse is done. Text that holds no key gives a null pointer, which Issue checks for.
KeyPtr ReadKey(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

CertPtr ReadCert(const std::string& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// The context tells OpenSSL which certificates a value refers to: "hash" is computed from the
// public key of `cert`, and "keyid" is copied from the subject key identifier of `issuer`. The key
// must therefore be set on `cert` before this call. For a self-signed certificate both arguments
// are the same.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding it
    // worked. The -1 appends it after those already present.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A new certificate for `key` named `commonName`, valid between the two day offsets.
CertPtr NewCertificate(EVP_PKEY* key, const std::string& commonName, long fromDays,
                       long untilDays) {
    // One counter serves all authorities in the process, so two certificates do not share a serial
    // number: two authorities made first take 1 and 2, and the first server certificate takes 3.
    static std::atomic<long> serial{1};
    CertPtr cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Offsets count from the present moment and may be negative: -1 day is -86400 seconds, which
    // puts the start at this time yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromDays * kSecondsPerDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), untilDays * kSecondsPerDay);
    X509_set_pubkey(cert.get(), key);
    // This name is still owned by the certificate, so the entry added below changes the
    // certificate directly and nothing is freed here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return cert;
}

}  // namespace

// On a failure the identity stays empty and the object still exists; Issue then cannot parse a CA
// key and returns empty texts as well.
TestAuthority::TestAuthority(const std::string& name) {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        return;
    }
    CertPtr cert = NewCertificate(key.get(), name, -1, 365);
    // Issuer equal to subject makes this a root. It has to follow NewCertificate, which sets the
    // subject copied here.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return;
    }
    m_identity = {CertPem(cert.get()), KeyPem(key.get())};
}

TestAuthority::~TestAuthority() = default;

PemIdentity TestAuthority::Issue(const CertificateRequest& request) const {
    const KeyPtr caKey = ReadKey(m_identity.key);
    const CertPtr caCert = ReadCert(m_identity.certificate);
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!caKey || !caCert || !key) {
        return {};
    }
    CertPtr cert = NewCertificate(key.get(), request.commonName, request.validFromDays,
                                  request.validUntilDays);
    // Must equal the CA's subject, because a verifier finds the issuer of a certificate by this
    // name.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    std::string names;
    for (const std::string& dns : request.dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const std::string& ip : request.ipAddresses) {
        names += (names.empty() ? "IP:" : ",IP:") + ip;
    }
    if ((!names.empty() && !AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, names)) ||
        !AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "CA:FALSE") ||
        !AddExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(cert.get(), caKey.get(), EVP_sha256()) == 0) {
        return {};
    }
    return {CertPem(cert.get()), KeyPem(key.get())};
}

bool TrustOnly(const TestAuthority& authority, const std::string& folder) {
    const std::string file = folder + "/trusted-ca.pem";
    const std::string emptyDir = folder + "/trusted-certs";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << authority.CertificatePem();
    // Closing flushes the buffer, so a write that fails this late is still seen by the good()
    // below.
    out.close();
    // The result is not looked at, so a second call with the same folder, where the directory
    // already exists, can still succeed.
    mkdir(emptyDir.c_str(), 0700);
    return out.good() && setenv("SSL_CERT_FILE", file.c_str(), 1) == 0 &&
           setenv("SSL_CERT_DIR", emptyDir.c_str(), 1) == 0;
}

PemIdentity IssueTestCertificate(const TestAuthority& trusted, const TestAuthority& untrusted,
                                 TestCertificate which) {
    switch (which) {
        case TestCertificate::kGood:
            return trusted.Issue({});
        case TestCertificate::kUntrusted:
            return untrusted.Issue({});
        case TestCertificate::kSelfSigned:
            return untrusted.Identity();
        case TestCertificate::kOtherName:
            // The validity days keep their defaults, so the names are all that differs from the
            // good certificate's request.
            return trusted.Issue({.commonName = "other.test",
                                  .dnsNames = {"other.test"},
                                  .ipAddresses = {"192.0.2.1"}});
        case TestCertificate::kExpired:
            return trusted.Issue({.validFromDays = -30, .validUntilDays = -1});
        case TestCertificate::kNotYetValid:
            return trusted.Issue({.validFromDays = 2, .validUntilDays = 30});
    }
    return {};
}

}  // namespace korvanel::test

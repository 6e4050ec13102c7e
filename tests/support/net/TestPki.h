// SPDX-License-Identifier: MIT
#pragma once

// A small public-key infrastructure made at test time with OpenSSL: certificate authorities,
// server certificates signed by them, and the suite that trusts one of them with the server
// certificates that the TLS tests present, for TLS peers on loopback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTestSupport.h"

namespace korvanel::test {

// A certificate with its private key, both in PEM.
struct PemIdentity {
    std::string certificate;
    std::string key;
};

// What a server certificate names and when it is valid, in days from now.
struct CertificateRequest {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames = {"localhost"};
    std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
    long validFromDays = -1;
    long validUntilDays = 30;
};

// A certificate authority: a key and a self-signed certificate that may sign others.
class TestAuthority {
public:
    explicit TestAuthority(const std::string& name);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The authority's own certificate, in PEM.
    const std::string& CertificatePem() const { return m_identity.certificate; }
    // Its certificate and key: a self-signed certificate that a server may present itself.
    const PemIdentity& Identity() const { return m_identity; }
    // A server certificate signed by this authority; empty texts when OpenSSL failed.
    PemIdentity Issue(const CertificateRequest& request) const;

private:
    PemIdentity m_identity;
};

// Makes the process trust exactly `authority` for TLS: writes its certificate into `folder`
// and points SSL_CERT_FILE at it and SSL_CERT_DIR at an empty folder beside it. Call it before
// any thread that could read the environment starts. False when a file could not be written.
bool TrustOnly(const TestAuthority& authority, const std::string& folder);

// The server certificates that the TLS tests present, one for each way a check of it ends.
enum class TestCertificate {
    kGood,         // the trusted CA's, for localhost, 127.0.0.1 and ::1
    kUntrusted,    // the same names, from the CA that is not trusted
    kSelfSigned,   // the untrusted CA's own certificate
    kOtherName,    // the trusted CA's, for other.test and 192.0.2.1 alone
    kExpired,      // the trusted CA's, expired since yesterday
    kNotYetValid,  // the trusted CA's, valid from the day after tomorrow
};

// The certificate `which` (see TestCertificate) from the CA `trusted` or `untrusted`.
PemIdentity IssueTestCertificate(const TestAuthority& trusted, const TestAuthority& untrusted,
                                 TestCertificate which);

// A test suite whose process trusts one test CA alone (s_trusted), beside a second CA that it
// does not trust (s_untrusted), both made once for the suite.
class TrustingSuite : public ::testing::Test {
protected:
    // A new certificate and key of the kind `which`; empty texts when OpenSSL failed.
    static PemIdentity Certificate(TestCertificate which) {
        return IssueTestCertificate(*s_trusted, *s_untrusted, which);
    }

    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_trusted = new TestAuthority("Korvanel Test CA");
        s_untrusted = new TestAuthority("Someone Else's CA");
        ASSERT_TRUE(TrustOnly(*s_trusted, s_dir->Path()));
    }
    static void TearDownTestSuite() {
        delete s_untrusted;
        delete s_trusted;
        delete s_dir;
    }

    static inline TempDir* s_dir = nullptr;
    static inline TestAuthority* s_trusted = nullptr;
    static inline TestAuthority* s_untrusted = nullptr;
};

}  // namespace korvanel::test

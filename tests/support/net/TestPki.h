// SPDX-License-Identifier: MIT
#pragma once

// A small public-key infrastructure made at test time with OpenSSL: certificate authorities
// and server certificates signed by them, for TLS peers on loopback.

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

// A test suite whose process trusts one test CA alone (s_trusted), beside a second CA that it
// does not trust (s_untrusted), both made once for the suite.
class TrustingSuite : public ::testing::Test {
protected:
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

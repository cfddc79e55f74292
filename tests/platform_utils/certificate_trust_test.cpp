/*
 * Judges server certificate chains through IsCertificateTrustedByWindowsStorage, with a test root
 * in place of the host's trust store. A call takes the certificates into a store, builds a chain,
 * checks signatures made by elliptic curve issuers and then applies the policy for the URL's host.
 * An offline revocation answer leads to a second round that uses the cache alone. The tests watch
 * this path through the call log and the trace lines as well as the verdict.
 * CalculateCertificateHash is compared with OpenSSL's SHA-1 at the end.
 */
#include "platform_utils/certificate_trust.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/site_pki.h"
#include "doubles/test_pki.h"
#include "runtime/exception.h"
#include "win32/security/certificates.h"
#include "win32/system/call_faults.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"

namespace platform_util {
namespace {

using details::windows::IsCertificateTrustedByWindowsStorage;
using oru::test::CertificateSpec;
using oru::test::GetSitePki;
using oru::test::SiteSpec;
using oru::test::TestCertificate;
using Chain = std::vector<std::vector<uint8_t>>;

// The members are built in the order declared, so the clock exists before the override that refers
// to it and is destroyed after it.
class CertificateTrustTest : public ::testing::Test {
 protected:
  void SetUp() override { win32::SetChainEngineRoots({GetSitePki().root.der}); }
  // These settings are made through free functions and not held by the fixture, so a test that
  // changed one would affect the next without this.
  void TearDown() override {
    win32::UseHostTrustStoreForChains();
    win32::ClearRevocationStatuses();
    win32::SetChainSignatureCheck(true);
  }

  // EncodedCertificate gets only begin and end pointers, so the bytes stay in chain, which must
  // live until the call returns. The leaf comes first, then its issuers.
  bool Trusted(const std::u16string& url, const Chain& chain) {
    std::vector<EncodedCertificate> encoded;
    for (const auto& der : chain) encoded.push_back(EncodedCertificate{der.data(), der.data() + der.size()});
    return IsCertificateTrustedByWindowsStorage(&tracer_, url.data(), url.size(), encoded);
  }

  // Matches the whole text and the level, so a change to either in the traced code fails the
  // tests.
  bool HasLine(uint32_t level, const std::string& text) const {
    const auto lines = tracer_.Lines();
    return std::find(lines.begin(), lines.end(), oru::test::MemoryTracer::Line{level, text}) != lines.end();
  }

  win32::ManualClock clock_;
  win32::ScopedClockOverride installed_{clock_};
  oru::test::MemoryTracer tracer_;
  win32::ScopedCallLog log_;
};

TEST_F(CertificateTrustTest, AnRsaChainForTheHostIsTrustedWithoutASignatureCall) {
  const auto& pki = GetSitePki();
  EXPECT_TRUE(Trusted(u"https://site.test/r", pki.ServedChain()));
  // The issuers here have RSA keys; the extra signature check is made for elliptic curve issuers
  // only.
  EXPECT_EQ(log_.Count("CryptVerifyCertificateSignatureEx"), 0u);
  EXPECT_EQ(log_.Count("CertVerifyCertificateChainPolicy"), 1u);
  EXPECT_EQ(log_.Count("CertGetCertificateChain 0x20000000"), 1u);
  const auto texts = tracer_.Texts();
  EXPECT_EQ(texts.front(), "platform_util::details::windows::IsCertificateTrustedByWindowsStorage begin");
  EXPECT_EQ(texts.back(), "platform_util::details::windows::IsCertificateTrustedByWindowsStorage end");
  EXPECT_TRUE(HasLine(700, "CertVerifyCertificateChainPolicy result - 1, error - 0x00000000"));
}

TEST_F(CertificateTrustTest, AnotherHostIsRefusedThoughThePolicyCallSucceeded) {
  EXPECT_FALSE(Trusted(u"https://other.test/", GetSitePki().ServedChain()));
  // The call itself returned 1. The refusal is in the error value of the policy status, so the
  // result alone must not be taken as trust.
  EXPECT_TRUE(HasLine(700, "CertVerifyCertificateChainPolicy result - 1, error - 0x800b010f"));
  // A URL without a host is checked against an empty name, which nothing
  // matches.
  EXPECT_FALSE(Trusted(u"file:///x", GetSitePki().ServedChain()));
}

TEST_F(CertificateTrustTest, AnEllipticCurveIssuerMustVerifyItsChildsSignature) {
  const auto& pki = GetSitePki();
  CertificateSpec spec = SiteSpec("EC Intermediate", oru::test::KeyType::kP256);
  spec.ca = true;
  // The root signs the elliptic curve intermediate, which signs both leaves below. They share one
  // spec, so the signature is what sets the forged leaf apart.
  const TestCertificate ec_intermediate = Issue(spec, pki.root);
  spec = SiteSpec("site.test");
  spec.server_auth = true;
  spec.dns_names = {"site.test"};
  const TestCertificate good = Issue(spec, ec_intermediate);
  spec.bad_signature = true;
  const TestCertificate forged = Issue(spec, ec_intermediate);

  EXPECT_TRUE(Trusted(u"https://site.test/", {good.der, ec_intermediate.der}));
  // One call for two certificates: the leaf has an elliptic curve issuer, the intermediate does
  // not.
  EXPECT_EQ(log_.Count("CryptVerifyCertificateSignatureEx"), 1u);

  // The chain engine with the flaw the check guards against.
  win32::SetChainSignatureCheck(false);
  // Drops the records of the good chain, so the counts below belong to the forged one.
  log_.Clear();
  tracer_.ClearRecords();
  EXPECT_FALSE(Trusted(u"https://site.test/", {forged.der, ec_intermediate.der}));
  EXPECT_TRUE(HasLine(700, "Certificate untrusted by CVE-2020-0601 check"));
  EXPECT_EQ(log_.Count("CryptVerifyCertificateSignatureEx"), 1u);
  // The signature check refuses the chain before the policy is asked.
  EXPECT_EQ(log_.Count("CertVerifyCertificateChainPolicy"), 0u);
}

TEST_F(CertificateTrustTest, OfflineRevocationIsJudgedFromTheCacheAlone) {
  const auto& pki = GetSitePki();
  // The normal answer is offline in both rounds, so the cached status alone decides the verdict.
  for (const auto cached : {win32::RevocationStatus::kGood, win32::RevocationStatus::kRevoked}) {
    log_.Clear();
    tracer_.ClearRecords();
    win32::SetRevocationStatus(pki.leaf.der, win32::RevocationStatus::kOffline, cached);
    EXPECT_EQ(Trusted(u"https://site.test/", pki.ServedChain()), cached == win32::RevocationStatus::kGood);
    EXPECT_TRUE(HasLine(500, "Checking revocation through cache only"));
    // The order matters: a full round of chain and policy first, then another with a different
    // flag value.
    EXPECT_EQ(log_.Entries(), (std::vector<std::string>{"CertOpenStore", "CertGetCertificateChain 0x20000000",
                                                         "CertVerifyCertificateChainPolicy",
                                                         "CertGetCertificateChain 0x80000000",
                                                         "CertVerifyCertificateChainPolicy"}));
  }
  // A revoked answer is final. The good status in the cache is not consulted, so the chain is
  // built just once.
  win32::SetRevocationStatus(pki.leaf.der, win32::RevocationStatus::kRevoked, win32::RevocationStatus::kGood);
  log_.Clear();
  EXPECT_FALSE(Trusted(u"https://site.test/", pki.ServedChain()));
  EXPECT_EQ(log_.Count("CertGetCertificateChain"), 1u);
}

TEST_F(CertificateTrustTest, CertificatesThatCannotBeTakenInThrowAndAnEmptyChainIsNotTrusted) {
  const auto& pki = GetSitePki();
  // With no certificates the answer is false, without an exception.
  EXPECT_FALSE(Trusted(u"https://site.test/", {}));
  const std::vector<uint8_t> garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
  try {
    Trusted(u"https://site.test/", {garbage});
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckFailedException& e) {
    // The value of line() tells which check threw: 154 for an unreadable first certificate, 157
    // for the store, 163 for adding a certificate. Moving those checks in the source file changes
    // these values.
    EXPECT_EQ(e.line(), 154u);
    EXPECT_STREQ(e.file(), kCertificateTrustSource);
  }
  try {
    Trusted(u"https://site.test/", {pki.leaf.der, garbage});
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 163u);
    // Unlike the first certificate, a later one fails on being added to the store, and that
    // exception carries a result code.
    EXPECT_EQ(e.result(), static_cast<oru::result_t>(0x80010100));
  }
  {
    win32::ScopedCallFailure refused("CertOpenStore", 8);
    try {
      Trusted(u"https://site.test/", pki.ServedChain());
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), 157u);
    }
  }
  {
    win32::ScopedCallFailure refused("CertAddEncodedCertificateToStore", 0);
    // With a last error of 0 there is no code to report, so the same check must throw the plain
    // exception.
    try {
      Trusted(u"https://site.test/", pki.ServedChain());
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException&) {
      ADD_FAILURE() << "a failure without an error is no result check";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), 163u);
    }
  }
}

TEST_F(CertificateTrustTest, AFailedChainBuildIsTracedWithItsError) {
  win32::ScopedCallFailure refused("CertGetCertificateChain", 14);
  EXPECT_FALSE(Trusted(u"https://site.test/", GetSitePki().ServedChain()));
  // The error appears in decimal here, while the policy errors are traced in hexadecimal.
  EXPECT_TRUE(HasLine(500, "CertGetCertificateChain failed. Last error - 14"));
}

TEST(CalculateCertificateHashTest, TheSha1OfTheBytes) {
  const auto& der = GetSitePki().leaf.der;
  uint8_t hash[20] = {};
  EXPECT_EQ(CalculateCertificateHash(EncodedCertificate{der.data(), der.data() + der.size()}, hash), 0);
  uint8_t expected[20];
  SHA1(der.data(), der.size(), expected);
  EXPECT_TRUE(std::equal(hash, hash + 20, expected));
  win32::ScopedCallFailure refused("CryptHashCertificate", 0x80090008);
  // The result is not the code of the failed call but the one also seen for the unreadable
  // certificate above.
  EXPECT_EQ(CalculateCertificateHash(EncodedCertificate{der.data(), der.data() + der.size()}, hash),
            static_cast<oru::result_t>(0x80010100));
}

}  // namespace
}  // namespace platform_util

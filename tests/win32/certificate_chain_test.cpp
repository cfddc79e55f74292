/*
 * Builds certificate chains from generated certificates and checks which fault the SSL policy
 * reports, and at which element. Build turns encoded certificates into a context, a memory store
 * and a chain held by the fixture; Policy and Elements then read that chain, so they need a Build
 * that succeeded. A faulty certificate does not make Build fail: the fault is recorded in the
 * chain's trust status and comes out as the policy's verdict. Roots, revocation statuses, the
 * signature check and the clock are replaced for the length of a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/site_pki.h"
#include "doubles/test_pki.h"
#include "win32/security/certificates.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

using oru::test::CertificateSpec;
using oru::test::GetSitePki;
using oru::test::SiteSpec;
using oru::test::TestCertificate;

// The usage Build asks for in each chain; a leaf that lacks it gets CERT_E_WRONG_USAGE.
constexpr const char* kServerAuth = "1.3.6.1.5.5.7.3.1";

// Contexts, a store of intermediates and the chain of one test, all freed at
// its end; roots and revocation scripts are put back.
class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override { SetChainEngineRoots({GetSitePki().root.der}); }
  void TearDown() override {
    // The chain, store and context go first, then the settings that outlive a test are put back,
    // so that a changed root or a switched-off check cannot reach the next one.
    Reset();
    UseHostTrustStoreForChains();
    ClearRevocationStatuses();
    SetChainSignatureCheck(true);
  }

  // Sets each member to null after freeing it, so a loop can call this after each case and
  // TearDown can call it again. After a test that never used Build, it runs with null members.
  void Reset() {
    CertFreeCertificateChain(chain_);
    chain_ = nullptr;
    CertCloseStore(store_, 0);
    store_ = nullptr;
    CertFreeCertificateContext(leaf_);
    leaf_ = nullptr;
  }

  // Builds the chain of `leaf` over `intermediates`; false when the engine
  // refused.
  bool Build(const std::vector<uint8_t>& leaf, const std::vector<std::vector<uint8_t>>& intermediates,
             DWORD flags = 0) {
    // Build overwrites the members without freeing them, so Reset has to come between two calls in
    // one test.
    leaf_ = CertCreateCertificateContext(X509_ASN_ENCODING, leaf.data(), static_cast<DWORD>(leaf.size()));
    store_ = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    for (const auto& der : intermediates) {
      EXPECT_TRUE(CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_ALWAYS, nullptr));
    }
    const char* usages[] = {kServerAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // The null time argument makes the engine judge validity by the current time, which here comes
    // from clock_.
    return CertGetCertificateChain(HCCE_LOCAL_MACHINE, leaf_, nullptr, store_, &para, flags, nullptr, &chain_) != 0;
  }

  // The SSL policy's verdict for `server`.
  CERT_CHAIN_POLICY_STATUS Policy(const char16_t* server) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof(ssl), AUTHTYPE_SERVER, 0, server};
    CERT_CHAIN_POLICY_PARA para{sizeof(para), 0, &ssl};
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // The call succeeds for a bad chain too; the verdict is in status.dwError, and lElementIndex
    // names the element at fault.
    EXPECT_TRUE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain_, &para, &status));
    return status;
  }

  std::vector<std::vector<uint8_t>> Elements() const {
    std::vector<std::vector<uint8_t>> result;
    // The first simple chain, read from the server's certificate at index 0 up towards the root.
    const CERT_SIMPLE_CHAIN* simple = chain_->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
      PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
      result.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    return result;
  }

  ManualClock clock_;
  // Refers to clock_, so it has to be declared after it: members are built in this order and
  // destroyed in reverse.
  ScopedClockOverride installed_{clock_};
  PCCERT_CONTEXT leaf_ = nullptr;
  HCERTSTORE store_ = nullptr;
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

TEST_F(ChainTest, OneSimpleChainFromTheServerUpToTheTrustedRoot) {
  const auto& pki = GetSitePki();
  ScopedCallLog log;
  // The root is not passed in; it joins the chain from the engine's roots set in SetUp.
  ASSERT_TRUE(Build(pki.leaf.der, {pki.intermediate.der}));
  EXPECT_EQ(chain_->cbSize, sizeof(CERT_CHAIN_CONTEXT));
  ASSERT_EQ(chain_->cChain, 1u);
  EXPECT_EQ(chain_->rgpChain[0]->cbSize, sizeof(CERT_SIMPLE_CHAIN));
  EXPECT_EQ(chain_->rgpChain[0]->rgpElement[0]->cbSize, sizeof(CERT_CHAIN_ELEMENT));
  EXPECT_EQ(Elements(), (std::vector<std::vector<uint8_t>>{pki.leaf.der, pki.intermediate.der, pki.root.der}));
  EXPECT_EQ(chain_->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
  const CERT_CHAIN_POLICY_STATUS status = Policy(u"site.test");
  EXPECT_EQ(status.dwError, 0u);
  // -1 means that no single element is to blame.
  EXPECT_EQ(status.lElementIndex, -1);
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"CertOpenStore", "CertGetCertificateChain 0x00000000",
                                                      "CertVerifyCertificateChainPolicy"}));
}

// A server certificate for site.test issued by `issuer`, changed by `change`.
template <class Change>
std::vector<uint8_t> SiteLeaf(const TestCertificate& issuer, Change change) {
  CertificateSpec spec = SiteSpec("site.test");
  spec.server_auth = true;
  spec.dns_names = {"site.test"};
  // Applied last, so a case can override the valid defaults set above.
  change(spec);
  return Issue(spec, issuer).der;
}

// Each fault alone, as the SSL policy names it.
TEST_F(ChainTest, PolicyNamesEachFault) {
  const auto& pki = GetSitePki();
  CertificateSpec stranger_spec = SiteSpec("Stranger");
  stranger_spec.ca = true;
  // Self-signed and outside the engine's roots: it can end a chain but not make it trusted.
  const TestCertificate stranger = MakeSelfSigned(stranger_spec);
  struct Case {
    const char* name;
    std::vector<uint8_t> leaf;
    std::vector<std::vector<uint8_t>> intermediates;
    const char16_t* server;
    DWORD error;
    LONG element;
  };
  // Elements are counted from the leaf: in the unknown root case the leaf is 0 and the stranger 1,
  // while without the intermediate the chain stops at the leaf and the same error names 0. A null
  // server skips the name check, so that case has no error.
  const Case cases[] = {
      {"other host", pki.leaf.der, {pki.intermediate.der}, u"other.test", CERT_E_CN_NO_MATCH, 0},
      {"empty host", pki.leaf.der, {pki.intermediate.der}, u"", CERT_E_CN_NO_MATCH, 0},
      {"no host given", pki.leaf.der, {pki.intermediate.der}, nullptr, 0, -1},
      {"intermediate missing", pki.leaf.der, {}, u"site.test", CERT_E_UNTRUSTEDROOT, 0},
      {"expired",
       SiteLeaf(pki.intermediate, [](CertificateSpec& s) { s.not_after = oru::test::UnixTime(2020, 12, 1); }),
       {pki.intermediate.der},
       u"site.test",
       CERT_E_EXPIRED,
       0},
      {"code signing only", SiteLeaf(pki.intermediate, [](CertificateSpec& s) {
         s.server_auth = false;
         s.code_signing = true;
       }),
       {pki.intermediate.der}, u"site.test", CERT_E_WRONG_USAGE, 0},
      {"unknown root", SiteLeaf(stranger, [](CertificateSpec&) {}), {stranger.der}, u"site.test",
       CERT_E_UNTRUSTEDROOT, 1},
      {"bad signature", SiteLeaf(pki.intermediate, [](CertificateSpec& s) { s.bad_signature = true; }),
       {pki.intermediate.der}, u"site.test", TRUST_E_CERT_SIGNATURE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Build(c.leaf, c.intermediates));
    const CERT_CHAIN_POLICY_STATUS status = Policy(c.server);
    EXPECT_EQ(status.dwError, c.error);
    EXPECT_EQ(status.lElementIndex, c.element);
    Reset();
  }
}

TEST_F(ChainTest, ChainTimeIsTheClocksTime) {
  const auto& pki = GetSitePki();
  // Converts Unix seconds to system time, which counts units of 100 ns from 1601: the constant is
  // the distance to 1970, and each second adds 10,000,000. This comes before Build, because
  // validity is judged while the chain is built.
  clock_.SetSystemTime(116444736000000000ull + static_cast<uint64_t>(oru::test::UnixTime(2041, 1, 1)) * 10'000'000ull);
  ASSERT_TRUE(Build(pki.leaf.der, {pki.intermediate.der}));
  EXPECT_NE(chain_->rgpChain[0]->rgpElement[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID, 0u);
  EXPECT_EQ(Policy(u"site.test").dwError, CERT_E_EXPIRED);
}

TEST_F(ChainTest, RevocationIsCheckedOnlyWhenAskedAndFromTheCacheWhenCacheOnly) {
  const auto& pki = GetSitePki();
  // The leaf gets two different statuses, so the verdict shows which was used. Without flags
  // neither matters; with the chain check the first, offline, counts; with the cache-only flag the
  // result agrees with the second, good.
  SetRevocationStatus(pki.leaf.der, RevocationStatus::kOffline, RevocationStatus::kGood);
  SetRevocationStatus(pki.intermediate.der, RevocationStatus::kGood, RevocationStatus::kGood);
  const struct {
    DWORD flags;
    DWORD error;
  } cases[] = {
      {0, 0},
      {CERT_CHAIN_REVOCATION_CHECK_CHAIN, CRYPT_E_REVOCATION_OFFLINE},
      {CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(Build(pki.leaf.der, {pki.intermediate.der}, c.flags));
    EXPECT_EQ(Policy(u"site.test").dwError, c.error);
    Reset();
  }
  // The leaf is still offline at element 0, yet the verdict names the intermediate at element 1: a
  // revoked certificate outranks one whose status cannot be reached.
  SetRevocationStatus(pki.intermediate.der, RevocationStatus::kRevoked, RevocationStatus::kRevoked);
  ASSERT_TRUE(Build(pki.leaf.der, {pki.intermediate.der}, CERT_CHAIN_REVOCATION_CHECK_CHAIN));
  const CERT_CHAIN_POLICY_STATUS status = Policy(u"site.test");
  EXPECT_EQ(status.dwError, CRYPT_E_REVOKED);
  EXPECT_EQ(status.lElementIndex, 1);
}

TEST_F(ChainTest, SwitchedOffSignatureCheckPassesABadSignature) {
  const auto& pki = GetSitePki();
  CertificateSpec spec = SiteSpec("site.test");
  spec.server_auth = true;
  spec.dns_names = {"site.test"};
  spec.bad_signature = true;
  const TestCertificate forged = Issue(spec, pki.intermediate);
  // Set before Build, where signatures are judged. A leaf with the same flaw gives
  // TRUST_E_CERT_SIGNATURE in PolicyNamesEachFault; the switch affects every later chain until
  // TearDown turns the check on again.
  SetChainSignatureCheck(false);
  ASSERT_TRUE(Build(forged.der, {pki.intermediate.der}));
  EXPECT_EQ(chain_->TrustStatus.dwErrorStatus, CERT_TRUST_NO_ERROR);
  EXPECT_EQ(Policy(u"site.test").dwError, 0u);
}

TEST_F(ChainTest, BadArgumentsAreRefused) {
  const auto& pki = GetSitePki();
  PCCERT_CONTEXT leaf =
      CertCreateCertificateContext(X509_ASN_ENCODING, pki.leaf.der.data(), static_cast<DWORD>(pki.leaf.der.size()));
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  EXPECT_FALSE(CertGetCertificateChain(7, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(CertGetCertificateChain(HCCE_LOCAL_MACHINE, leaf, nullptr, nullptr, nullptr, 0, nullptr, &chain));
  EXPECT_EQ(chain, nullptr);
  // No extra store is given, so the intermediate is absent; the call still succeeds and yields a
  // chain for the policy calls below.
  ASSERT_TRUE(CertGetCertificateChain(HCCE_LOCAL_MACHINE, leaf, nullptr, nullptr, &para, 0, nullptr, &chain));
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  EXPECT_FALSE(CertVerifyCertificateChainPolicy(1, chain, nullptr, &status));
  EXPECT_FALSE(CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, nullptr, nullptr));
  // These are locals and not the fixture's members, so Reset does not free them.
  CertFreeCertificateChain(chain);
  CertFreeCertificateContext(leaf);
}

}  // namespace
}  // namespace win32

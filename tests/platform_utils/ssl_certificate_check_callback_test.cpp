#include "platform_utils/ssl_certificate_check_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/certificate_checker_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "doubles/site_pki.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/security/certificates.h"
#include "win32/system/call_log.h"
#include "win32/system/clock.h"

namespace platform_util {
namespace {

using oru::test::GetSitePki;

class SslCertificateCheckCallbackTest : public ::testing::Test {
 protected:
  SslCertificateCheckCallbackTest() {
    locator_.Provide(oru::IAllocator::iid, &allocator_);
    locator_.Provide(oru::ITracer::iid, &tracer_);
    locator_.Provide(ICertificateChecker::iid, &checker_);
    SslCertificateCheckCallback* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(&locator_, &made), 0);
    callback_.attach(made);
    win32::SetChainEngineRoots({GetSitePki().root.der});
  }
  ~SslCertificateCheckCallbackTest() override { win32::UseHostTrustStoreForChains(); }

  // The callback's answer for `url` and `chain`; the verdict in *trusted.
  oru::result_t Check(const std::u16string& url, const std::vector<std::vector<uint8_t>>& chain, bool* trusted) {
    std::vector<EncodedCertificate> encoded;
    for (const auto& der : chain) encoded.push_back(EncodedCertificate{der.data(), der.data() + der.size()});
    const EncodedCertificateChain view{encoded.data(), encoded.data() + encoded.size()};
    *trusted = !expected_trusted_;
    return callback_->CheckCertificate(7, url.data(), static_cast<uint32_t>(url.size()), &view, trusted);
  }

  bool Traced(const std::string& text) const {
    const auto texts = tracer_.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }

  win32::ManualClock clock_;
  win32::ScopedClockOverride installed_{clock_};
  oru::test::CountingAllocator allocator_;
  oru::test::MemoryTracer tracer_;
  oru::test::FakeServiceLocator locator_;
  oru::test::CertificateCheckerDouble checker_;
  oru::objptr_t<SslCertificateCheckCallback> callback_;
  bool expected_trusted_ = true;
};

TEST_F(SslCertificateCheckCallbackTest, ACertainCloudVerdictDecidesWithoutTheLocalStore) {
  for (const uint32_t status : {kCertificateTrusted, kCertificateUntrusted}) {
    SCOPED_TRACE(status);
    checker_.SetVerdict(status, true);
    expected_trusted_ = status == kCertificateTrusted;
    win32::ScopedCallLog log;
    bool trusted = false;
    EXPECT_EQ(Check(u"https://site.test/r", GetSitePki().ServedChain(), &trusted), 0);
    EXPECT_EQ(trusted, status == kCertificateTrusted);
    EXPECT_EQ(log.Count("CertOpenStore"), 0u);
    EXPECT_EQ(log.Count("CertGetCertificateChain"), 0u);
  }
  const auto checks = checker_.Checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].slot, 4u);
  EXPECT_EQ(checks[0].host, "site.test");
  EXPECT_EQ(checks[0].port, 443u);
  EXPECT_EQ(checks[0].chain, GetSitePki().ServedChain());
  EXPECT_EQ(checks[0].id_result, 0);
  EXPECT_TRUE(Traced("Checking SSL certificate for url https://site.test/r"));
  EXPECT_TRUE(Traced("DNX certificate check result: trusted"));
  EXPECT_TRUE(Traced("DNX certificate check result: not trusted"));
  EXPECT_FALSE(Traced("not certain"));
}

TEST_F(SslCertificateCheckCallbackTest, AVerdictThatIsNotCertainLeavesTheDecisionToTheLocalStore) {
  checker_.SetVerdict(kCertificateUntrusted, false);
  for (const auto& [url, local] : {std::pair{u"https://site.test/", true}, std::pair{u"https://other.test/", false}}) {
    expected_trusted_ = local;
    win32::ScopedCallLog log;
    bool trusted = !local;
    EXPECT_EQ(Check(url, GetSitePki().ServedChain(), &trusted), 0);
    EXPECT_EQ(trusted, local);
    EXPECT_EQ(log.Count("CertGetCertificateChain"), 1u);
  }
  EXPECT_TRUE(Traced("DNX certificate check result is not certain"));
}

TEST_F(SslCertificateCheckCallbackTest, FailuresAnswerNotTrustedWithTheirCode) {
  expected_trusted_ = false;
  bool trusted = true;
  EXPECT_EQ(Check(u"https://h:abc/", GetSitePki().ServedChain(), &trusted), oru::eUnknownException);
  EXPECT_FALSE(trusted);
  EXPECT_TRUE(Traced("invalid stoi argument"));

  checker_.SetVerdict(kCertificateTrusted, true, oru::eAccessDenied);
  trusted = true;
  EXPECT_EQ(Check(u"https://site.test/", GetSitePki().ServedChain(), &trusted), oru::eAccessDenied);
  EXPECT_FALSE(trusted);

  locator_.Provide(ICertificateChecker::iid, nullptr);
  trusted = true;
  EXPECT_EQ(Check(u"https://site.test/", GetSitePki().ServedChain(), &trusted), oru::eNoInterface);
  EXPECT_FALSE(trusted);
}

TEST_F(SslCertificateCheckCallbackTest, PortsReachTheCheckerAndAnEmptyChainHasNoThumbprint) {
  checker_.SetVerdict(kCertificateTrusted, true);
  bool trusted = false;
  EXPECT_EQ(Check(u"https://site.test:8443/", GetSitePki().ServedChain(), &trusted), 0);
  EXPECT_EQ(Check(u"https://site.test:80x/", {}, &trusted), 0);
  const auto checks = checker_.Checks();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].port, 8443u);
  EXPECT_EQ(checks[1].port, 80u);
  EXPECT_TRUE(checks[1].chain.empty());
  EXPECT_EQ(checks[1].id_result, oru::eUnexpected);
}

}  // namespace
}  // namespace platform_util

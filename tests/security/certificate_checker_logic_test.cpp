#include "security/certificate_checker_logic.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/site_pki.h"
#include "oru_host/network/dnx_certificate_service.h"
#include "runtime/exception.h"
#include "security/raw_certificate_data_provider.h"
#include "win32/security/certificates.h"
#include "win32/system/clock.h"

namespace certificate_checker {
namespace {

using oru_host::DnxCertificateServiceHost;
using Answer = DnxCertificateServiceHost::Answer;
using product_platform::test::LogicTestSetting;

constexpr oru::result_t R(uint32_t code) { return static_cast<oru::result_t>(code); }

std::string Line(const std::string& text) { return "bl\t[CertificateCheckerLogic]\t" + text; }

CertificateChainBytes ChainOf(const std::vector<std::vector<uint8_t>>& chain) {
  CertificateChainBytes bytes;
  for (const auto& der : chain) {
    oru::types::vector_t<uint8_t> one;
    one.append(der.data(), der.data() + der.size());
    bytes.push_back(one);
  }
  return bytes;
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& der) {
  std::vector<uint8_t> hash(20);
  SHA1(der.data(), der.size(), hash.data());
  return hash;
}

std::string IdText(const std::vector<uint8_t>& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < id.size(); ++i) {
    if (i != 0) text += ':';
    text += kDigits[id[i] >> 4];
    text += kDigits[id[i] & 0xF];
  }
  return text;
}

struct Verdict {
  uint32_t status, reason, definitive;
  friend bool operator==(const Verdict&, const Verdict&) = default;
};
std::ostream& operator<<(std::ostream& os, const Verdict& v) {
  return os << "{" << v.status << ", " << v.reason << ", " << v.definitive << "}";
}

class CertificateCheckerLogicTest : public ::testing::Test {
 protected:
  CertificateCheckerLogicTest() {
    win32::SetChainEngineRoots({oru::test::GetSitePki().root.der});
    product_platform::ILogic* made = nullptr;
    kCertificateCheckerLogicRegistration.creator(&made, setting.context);
    logic = static_cast<CertificateCheckerLogic*>(made);
  }
  ~CertificateCheckerLogicTest() override {
    logic->Release();
    win32::UseHostTrustStoreForChains();
    win32::ClearRevocationStatuses();
  }

  void WithService() { setting.locator.Provide(IDnxCertificateService::iid, service.get()); }
  oru::objptr_t<ICertificateDataProvider> Provider(const char16_t* url = u"https://site.test/path") {
    return oru::objptr_t<ICertificateDataProvider>(new RawCertificateDataProvider(chain, url));
  }
  Verdict Check(bool second = true, const char16_t* url = u"https://site.test/path") {
    CertificateCheckResult result;
    const auto provider = Provider(url);
    ICertificateChecker* checker = logic;
    const oru::result_t rc =
        second ? checker->CheckCertificate2(provider.get(), &result) : checker->CheckCertificate(provider.get(), &result);
    EXPECT_EQ(rc, 0);
    last = result;
    return {result.verdict.status, result.verdict.reason, result.verdict.definitive};
  }
  size_t ServiceCalls() const { return service->Calls().size(); }
  size_t ServiceLookups(oru::clsid_t clsid) const {
    size_t n = 0;
    for (const auto& request : setting.locator.Requests()) {
      n += request.iid == IDnxCertificateService::iid && request.clsid == clsid ? 1 : 0;
    }
    return n;
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride over{clock};
  oru::test::FakeEnvironment environment;
  LogicTestSetting setting{nullptr, &environment};
  oru::objptr_t<DnxCertificateServiceHost> service = DnxCertificateServiceHost::Create();
  CertificateChainBytes chain = ChainOf(oru::test::GetSitePki().ServedChain());
  std::vector<uint8_t> id = Sha1(oru::test::GetSitePki().leaf.der);
  CertificateCheckResult last;
  CertificateCheckerLogic* logic = nullptr;
};

TEST_F(CertificateCheckerLogicTest, TheRecordPublishesTheThreeInterfaces) {
  const auto& record = kCertificateCheckerLogicRegistration;
  EXPECT_EQ(record.clsid, 0xAF7DC867u);
  EXPECT_EQ(std::vector<uint32_t>(record.publishedInterfaces, record.publishedInterfaces + 4),
            (std::vector<uint32_t>{0x75C600BD, 0xC17CE00B, 0x626BF7DD, 0}));
  EXPECT_EQ(record.requiredInterfaces, nullptr);
}

TEST_F(CertificateCheckerLogicTest, TheProviderPresentsTheUrlsTargetAndTheFirstCertificatesHash) {
  const struct {
    const char16_t* url;
    uint32_t port;
  } cases[] = {{u"https://site.test/path", 443}, {u"https://site.test:8443/", 8443}};
  for (const auto& c : cases) {
    const auto provider = Provider(c.url);
    CertificateCheckTarget target;
    ASSERT_EQ(provider->GetTarget(&target), 0);
    EXPECT_STREQ(target.host.c_str(), "site.test");
    EXPECT_EQ(target.port, c.port);
    EXPECT_TRUE(target.address.empty());
    uint8_t got[20] = {};
    ASSERT_EQ(provider->GetId(got), 0);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 20), id);
    CertificateChainBytes copied;
    ASSERT_EQ(provider->GetChain(&copied), 0);
    EXPECT_EQ(copied.size(), 2u);
    void* raw = nullptr;
    EXPECT_EQ(provider->QueryInterface(0x1C25F465, &raw), 0);
    static_cast<ICertificateDataProvider*>(raw)->Release();
    EXPECT_EQ(provider->QueryInterface(0x12345678, &raw), R(0x80000001));
    EXPECT_EQ(raw, nullptr);
  }
  // Only "https", as written, is taken.
  for (const char16_t* url : {u"http://site.test/", u"HTTPS://site.test/", u"ftp://site.test/"}) {
    try {
      const oru::objptr_t<RawCertificateDataProvider> refused(new RawCertificateDataProvider(chain, url));
      ADD_FAILURE() << "taken";
    } catch (const oru::CheckFailedException& e) {
      EXPECT_EQ(e.line(), 19u);
    }
  }
  try {
    const oru::objptr_t<RawCertificateDataProvider> refused(
        new RawCertificateDataProvider(CertificateChainBytes{}, u"https://site.test/"));
    ADD_FAILURE() << "an empty chain taken";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 33u);
  }
}

TEST_F(CertificateCheckerLogicTest, SuppressingTheCheckIsHonouredOnlyInTestBuilds) {
  WithService();
  service->Script(true, {{0, 1, 6}});
  environment.SetVariable(u"SuppressCheckCertificate", u"1");
#ifdef ZTR_TEST_FACADE
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceCalls(), 0u);
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 0u);
  EXPECT_STREQ(last.info.target.host.c_str(), "site.test");
#else
  EXPECT_EQ(Check(), (Verdict{1, 1, 1}));
  EXPECT_EQ(Check(), (Verdict{1, 1, 1}));
  EXPECT_EQ(setting.CountContaining("SuppressCheckCertificate is ignored outside test builds"), 1u);
#endif
  environment.SetVariable(u"SuppressCheckCertificate", u"0");
  EXPECT_EQ(Check(), (Verdict{1, 1, 1}));
}

TEST_F(CertificateCheckerLogicTest, ATrustedVerdictStandsForFiveMinutesAnUntrustedOneNever) {
  WithService();
  service->Script(true, {{0, 0, 0}});
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  clock.Advance(300'000);
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceCalls(), 1u) << "300 s old: used";
  EXPECT_TRUE(setting.HasLine(700, Line("Certificate [site.test:443]; id: [" + IdText(id) +
                                        "]; ip: []; cached verdict: Trusted (Unspecified)")));
  clock.Advance(1'000);
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceCalls(), 2u) << "301 s old: asked again";
  // Another port is another entry.
  EXPECT_EQ(Check(true, u"https://site.test:8443/"), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceCalls(), 3u);
  EXPECT_EQ(service->Calls().back().port, 8443);

  service->Script(true, {{0, 1, 6}});
  clock.Advance(301'000);
  EXPECT_EQ(Check(), (Verdict{1, 1, 1}));
  EXPECT_EQ(Check(), (Verdict{1, 1, 1}));
  EXPECT_EQ(ServiceCalls(), 5u) << "an untrusted verdict is asked each time";
}

TEST_F(CertificateCheckerLogicTest, WithoutAnAnswerTheVerdictIsServiceUnavailableAndNothingIsStored) {
  // No service at all: asked again at each check.
  EXPECT_EQ(Check(), (Verdict{1, 255, 0}));
  EXPECT_EQ(Check(), (Verdict{1, 255, 0}));
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 2u);
  EXPECT_STREQ(last.info.target.host.c_str(), "site.test");
  EXPECT_EQ(std::vector<uint8_t>(last.info.id, last.info.id + 20), id);
  // The first service class is asked by CheckCertificate.
  EXPECT_EQ(Check(false), (Verdict{1, 255, 0}));
  EXPECT_EQ(ServiceLookups(0xE23D42BB), 1u);

  WithService();
  service->Script(true, {{0, 0, 0}});
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 3u);
  // A service that cannot answer overrides even a fresh trusted entry.
  service->SetServiceState(5);
  EXPECT_EQ(Check(), (Verdict{1, 255, 0}));
  EXPECT_EQ(ServiceCalls(), 1u);
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 3u) << "the reference is kept";
  EXPECT_TRUE(setting.HasLine(700, Line("Certificate service not available. result is 0x00000005")));
  // A failing call: unavailable, not stored.
  service->SetServiceState(0);
  clock.Advance(301'000);
  service->Script(true, {{R(0x8000004B), 0, 0}, {0, 0, 0}});
  EXPECT_EQ(Check(), (Verdict{1, 255, 0}));
  EXPECT_EQ(Check(), (Verdict{0, 0, 1}));
  EXPECT_EQ(ServiceCalls(), 3u);
}

TEST_F(CertificateCheckerLogicTest, TheServiceGetsTheRawChainWhenItAsksForIt) {
  WithService();
  service->Script(true, {{0, 2, 1}});
  service->Script(false, {{0, 2, 13}});
  EXPECT_EQ(Check(), (Verdict{0, 2, 0}));
  const auto calls = service->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, 3u);
  EXPECT_EQ(calls[0].host, "site.test");
  EXPECT_EQ(calls[0].address, "");
  EXPECT_EQ(calls[0].port, 443);
  EXPECT_EQ(calls[0].id, id);
  EXPECT_EQ(calls[1].slot, 4u);
  EXPECT_EQ(calls[1].chain, oru::test::GetSitePki().ServedChain());
  EXPECT_TRUE(setting.HasLine(700, Line("Starting general 2-steps certificate check for [site.test:443]; id: [" +
                                        IdText(id) + "]; ip: [];")));
  EXPECT_TRUE(setting.HasLine(700, Line("DNX CheckById() verdict: 2, code: 1, rc = 0x00000000")));
  EXPECT_TRUE(setting.HasLine(700, Line("DNX CheckByRawData() verdict: 2, code: 13, rc = 0x00000000")));
  // A failed raw check: unavailable.
  clock.Advance(301'000);
  service->Script(false, {{R(0x8000004B), 0, 0}});
  EXPECT_EQ(Check(), (Verdict{1, 255, 0}));
}

TEST_F(CertificateCheckerLogicTest, EachAnswerMapsToItsVerdict) {
  // code -> reason
  const uint32_t reasons[] = {0, 3, 7, 6, 6, 2, 1, 1, 4, 3, 7, 3, 3, 2, 2, 0, 0};
  for (uint32_t code = 0; code < 17; ++code) {
    const uint32_t reason = reasons[code];
    EXPECT_EQ(MapServiceAnswer({0, code}).reason, reason) << code;
    const CertificateVerdict trusted = MapServiceAnswer({0, code});
    const CertificateVerdict untrusted = MapServiceAnswer({1, code});
    const CertificateVerdict unknown = MapServiceAnswer({2, code});
    const CertificateVerdict other = MapServiceAnswer({7, code});
    EXPECT_EQ((Verdict{trusted.status, trusted.reason, trusted.definitive}), (Verdict{0, reason, 1})) << code;
    EXPECT_EQ((Verdict{untrusted.status, untrusted.reason, untrusted.definitive}), (Verdict{1, reason, 1})) << code;
    const uint32_t unknown_status = code == 13 || code == 14 ? 0 : 1;
    EXPECT_EQ((Verdict{unknown.status, unknown.reason, unknown.definitive}), (Verdict{unknown_status, reason, 0}))
        << code;
    EXPECT_EQ((Verdict{other.status, other.reason, other.definitive}), (Verdict{1, reason, 0})) << code;
  }
}

TEST_F(CertificateCheckerLogicTest, TheRawCheckAndTheServiceReadiness) {
  ICertificateRawChecker* raw = logic;
  EXPECT_EQ(raw->IsServiceReady(), 1);
  EXPECT_EQ(setting.CountContaining("certificate_checker_logic:440(checker != nullptr),(bool) failed: result = false"),
            1u);
  WithService();
  service->SetServiceState(3);
  EXPECT_EQ(raw->IsServiceReady(), 1);
  EXPECT_TRUE(setting.HasLine(300, Line("Dnx not ready yet")));
  service->SetServiceState(0);
  EXPECT_EQ(raw->IsServiceReady(), 0);
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 2u);

  service->Script(true, {{0, 1, 8}});
  uint32_t status = 9;
  EXPECT_EQ(raw->CheckRawCertificate(chain, u"https://site.test/", &status), 0);
  EXPECT_EQ(status, 1u);
  service->Script(true, {{0, 0, 0}});
  EXPECT_EQ(raw->CheckRawCertificate(chain, u"https://site.test/", &status), 0);
  EXPECT_EQ(status, 0u);
  // Not https: refused before the service is asked.
  const size_t calls = ServiceCalls();
  status = 9;
  EXPECT_LT(raw->CheckRawCertificate(chain, u"http://site.test/", &status), 0);
  EXPECT_EQ(status, 9u);
  EXPECT_EQ(ServiceCalls(), calls);
}

TEST_F(CertificateCheckerLogicTest, TheChainIsValidatedByTheLocalTrustStore) {
  ICertificateChainValidator* validator = logic;
  EXPECT_EQ(validator->ValidateCertificateChain(u"https://site.test/", nullptr, chain), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("updater::ValidateCertificateChain(https://site.test/). Result is: 0")));
  EXPECT_EQ(validator->ValidateCertificateChain(u"https://other.test/", nullptr, chain), 1);
  EXPECT_TRUE(setting.HasLine(700, Line("updater::ValidateCertificateChain(https://other.test/). Result is: 1")));
  // Revocation servers offline: the cached revocation data decides.
  win32::SetRevocationStatus(oru::test::GetSitePki().leaf.der, win32::RevocationStatus::kOffline,
                             win32::RevocationStatus::kGood);
  EXPECT_EQ(validator->ValidateCertificateChain(u"https://site.test/", nullptr, chain), 0);
  EXPECT_TRUE(setting.HasLine(500, Line("Checking revocation through cache only")));
  EXPECT_EQ(ServiceCalls(), 0u);
}

TEST_F(CertificateCheckerLogicTest, ConcurrentChecksShareOneServiceReference) {
  WithService();
  service->Script(true, {{0, 0, 0}});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([this] {
      CertificateCheckResult result;
      const auto provider = Provider();
      EXPECT_EQ(static_cast<ICertificateChecker*>(logic)->CheckCertificate2(provider.get(), &result), 0);
      EXPECT_EQ(result.verdict.status, 0u);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ServiceLookups(0x2AA8AF81), 1u);
  EXPECT_EQ(service->RefCount(), 2u) << "the test's and the logic's";
}

}  // namespace
}  // namespace certificate_checker

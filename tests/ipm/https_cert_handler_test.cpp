/*
 * Runs one HTTPS certificate handler against doubles and checks what it hands to the certificate
 * checker and what verdict it gives back. The fixture registers tracer, allocator and checker in a
 * fake locator and builds the handler over it. A test passes a URL and a chain to Check, then
 * reads the request recorded by the checker double, the trusted flag, the result code and the
 * trace lines. The last tests cover a check nested in another and the interfaces the handler
 * answers.
 */
#include "ipm/https_cert_handler.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "doubles/certificate_checker_double.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/memory_tracer.h"
#include "runtime/result.h"

namespace ipm {
namespace {

// A chain of the given encoded certificates, the server's first.
ServerCertificateChain Chain(std::initializer_list<std::vector<uint8_t>> certificates) {
  ServerCertificateChain chain;
  for (const auto& bytes : certificates) {
    ServerCertificateEntry entry;
    for (const uint8_t b : bytes) entry.encoded.push_back(b);
    chain.push_back(entry);
  }
  return chain;
}

class HttpsCertHandlerTest : public ::testing::Test {
 protected:
  // The checker may be replaced after construction: a later test provides null in its place and
  // the next check fails, so the handler does not depend on the one registered here.
  HttpsCertHandlerTest() {
    locator.Provide(oru::ITracer::iid, &tracer);
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(ICertificateChecker::iid, &checker);
    handler = oru::objptr_t<HttpsCertHandler>(new HttpsCertHandler(&locator));
  }
  oru::result_t Check(const char16_t* url, const ServerCertificateChain& chain, bool* trusted) {
    return handler->CheckServerCertificate(0, oru::string16_t(url), chain, trusted);
  }
  // Matches the whole line, class prefix and tab included, so a trace with extra text around the
  // expected words does not count.
  bool Traced(uint32_t level, const std::string& text) const {
    for (const auto& line : tracer.Lines())
      if (line.level == level && line.text == "ipm::HttpsCertHandler\t" + text) return true;
    return false;
  }

  oru::test::MemoryTracer tracer;
  oru::test::CountingAllocator allocator;
  oru::test::FakeServiceLocator locator;
  oru::test::CertificateCheckerDouble checker;
  // Declared last and so destroyed first: the handler is released while the doubles it was given
  // still exist.
  oru::objptr_t<HttpsCertHandler> handler;
};

TEST_F(HttpsCertHandlerTest, TheCheckerJudgesTheServerOfTheUrl) {
  const ServerCertificateChain chain = Chain({{1, 2, 3}, {4, 5}});
  bool trusted = false;
  ASSERT_EQ(Check(u"https://site.test:8443/index", chain, &trusted), 0);
  EXPECT_TRUE(trusted);
  ASSERT_EQ(checker.Checks().size(), 1u);
  const auto check = checker.Checks()[0];
  EXPECT_EQ(check.slot, 4u);
  EXPECT_EQ(check.host, "site.test");
  EXPECT_EQ(check.port, 8443u);
  EXPECT_EQ(check.chain, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {4, 5}}));
  // The id is the SHA-1 of the first certificate alone, 20 bytes over {1, 2, 3}; the second
  // certificate {4, 5} reaches the checker in the chain but does not enter the hash.
  uint8_t expected[20];
  const uint8_t leaf[] = {1, 2, 3};
  SHA1(leaf, sizeof leaf, expected);
  EXPECT_EQ(check.id_result, 0);
  EXPECT_EQ(check.id, std::vector<uint8_t>(expected, expected + 20));
  EXPECT_TRUE(Traced(700, "Certificate check result for url https://site.test:8443/index: trusted"));

  // A negative verdict is not a failure: Check still returns 0, and the flag, true from the check
  // before, is overwritten with false.
  checker.SetVerdict(1, true);
  ASSERT_EQ(Check(u"https://site.test/index", chain, &trusted), 0);
  EXPECT_FALSE(trusted);
  EXPECT_TRUE(Traced(700, "Certificate check result for url https://site.test/index: not trusted"));
}

TEST_F(HttpsCertHandlerTest, APortIsTheUrlsOrFourFortyThree) {
  struct Case {
    const char16_t* url;
    uint32_t port;
  };
  // The scheme does not select the default: http without a port also gives 443, not 80. A port in
  // the URL wins, as 8443 does here.
  for (const Case& c : {Case{u"https://a.test/x", 443}, Case{u"http://a.test/x", 443}, Case{u"https://a.test:8443/", 8443}}) {
    bool trusted = false;
    ASSERT_EQ(Check(c.url, Chain({{7}}), &trusted), 0);
    EXPECT_EQ(checker.Checks().back().port, c.port);
  }
}

TEST_F(HttpsCertHandlerTest, AFailureLeavesItUntrustedWithItsCode) {
  // The flag starts as true in these cases, so reading false afterwards proves that the handler
  // wrote it on the failing path.
  bool trusted = true;
  // "84x3" is not a number, so the check ends before the checker is asked.
  EXPECT_LT(Check(u"https://a.test:84x3/", Chain({{7}}), &trusted), 0);
  EXPECT_FALSE(trusted);
  EXPECT_TRUE(checker.Checks().empty());

  trusted = true;
  // The third argument is the code the checker returns; it must come back unchanged, with the flag
  // cleared.
  checker.SetVerdict(0, true, static_cast<oru::result_t>(0x80000063));
  EXPECT_EQ(Check(u"https://a.test/", Chain({{7}}), &trusted), static_cast<oru::result_t>(0x80000063));
  EXPECT_FALSE(trusted);

  locator.Provide(ICertificateChecker::iid, nullptr);
  trusted = true;
  EXPECT_LT(Check(u"https://a.test/", Chain({{7}}), &trusted), 0);
  EXPECT_FALSE(trusted);
}

TEST_F(HttpsCertHandlerTest, AnEmptyChainHasNoHash) {
  bool trusted = false;
  // A missing leaf does not stop the check itself. Just the request for the id fails, both inside
  // the check and when the handler is asked directly below.
  ASSERT_EQ(Check(u"https://a.test/", Chain({}), &trusted), 0);
  EXPECT_EQ(checker.Checks()[0].id_result, static_cast<oru::result_t>(0x80000040));
  uint8_t id[20];
  EXPECT_EQ(handler->GetId(id), static_cast<oru::result_t>(0x80000040));
  bool found = false;
  for (const auto& line : tracer.Lines())
    found |= line.level == 300 && line.text.find("!m_certificateChain.empty()") != std::string::npos;
  EXPECT_TRUE(found);
}

// A checker that starts a second check while it judges the first, as two
// host threads would, and then reads the first request.
class OverlappingChecker final : public oru::UncountedObjectImpl<ICertificateChecker> {
 public:
  oru::result_t CheckCertificate(ICertificateDataProvider*, CertificateCheckResult*) override { return 0; }
  oru::result_t CheckCertificate2(ICertificateDataProvider* provider, CertificateCheckResult*) override {
    if (inner) {
      // The function is moved out and the member cleared before the call, because the nested check
      // enters this method again and would otherwise start another one without end.
      auto run = std::move(inner);
      inner = nullptr;
      run();
    }
    // The target and chain are read after the nested check has finished, so state shared between
    // checks would show the second request's data here.
    CertificateCheckTarget target;
    provider->GetTarget(&target);
    CertificateChainBytes chain;
    provider->GetChain(&chain);
    seen.push_back(std::string(target.host.c_str()) + ":" + std::to_string(chain[0][0]));
    return 0;
  }
  std::function<void()> inner;
  std::vector<std::string> seen;

 protected:
  // The object lives on the test's stack, so its last release must not delete it.
  void DeleteThis() override {}
};

TEST_F(HttpsCertHandlerTest, ChecksAtOnceEachPresentTheirOwnChainAndTarget) {
  OverlappingChecker overlapping;
  locator.Provide(ICertificateChecker::iid, &overlapping);
  bool second_trusted = false;
  overlapping.inner = [&] { Check(u"https://two.test/", Chain({{2}}), &second_trusted); };
  bool trusted = false;
  ASSERT_EQ(Check(u"https://one.test/", Chain({{1}}), &trusted), 0);
  // The nested check completes first and is therefore recorded first. Each entry pairs the host
  // with the first byte of the first certificate, so "one.test:2" would mean mixed requests.
  EXPECT_EQ(overlapping.seen, (std::vector<std::string>{"two.test:2", "one.test:1"}));
}

TEST_F(HttpsCertHandlerTest, AnswersItsTwoInterfacesOnly) {
  void* out = nullptr;
  EXPECT_EQ(handler->QueryInterface(0x5C470E8E, &out), 0);
  // The void pointer must be cast back to the very interface that was asked for, since the two
  // interfaces are different bases of one object. The Release gives back the reference taken by
  // the query.
  static_cast<oru::IObject*>(static_cast<IHttpsCertificateHandler*>(out))->Release();
  EXPECT_EQ(handler->QueryInterface(0x1C25F465, &out), 0);
  static_cast<ICertificateDataProvider*>(out)->Release();
  EXPECT_EQ(handler->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
}

}  // namespace
}  // namespace ipm

#include "platform_utils/raw_certificate_data.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "doubles/memory_tracer.h"
#include "doubles/site_pki.h"
#include "runtime/result.h"

namespace platform_util {
namespace {

// A chain as the host hands it over, over a copy of its own.
struct ChainView {
  explicit ChainView(std::vector<std::vector<uint8_t>> chain) : bytes(std::move(chain)) {
    for (const auto& der : bytes) certificates.push_back(EncodedCertificate{der.data(), der.data() + der.size()});
    view = EncodedCertificateChain{certificates.data(), certificates.data() + certificates.size()};
  }
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<EncodedCertificate> certificates;
  EncodedCertificateChain view;
};

RawCertificateData Make(const std::u16string& url, const ChainView& chain, oru::ITracer* tracer = nullptr) {
  return RawCertificateData(tracer, url.data(), url.size(), chain.view);
}

TEST(RawCertificateDataTest, TargetHostAndPortOfTheUrl) {
  const ChainView chain(oru::test::GetSitePki().ServedChain());
  const struct {
    const char16_t* url;
    const char* host;
    uint32_t port;
  } cases[] = {
      {u"https://site.test:8443/x", "site.test", 8443},
      {u"https://site.test/x", "site.test", 443},
      {u"http://site.test/x", "site.test", 443},
      {u"https://h:80x/", "h", 80},
      {u"https://ex\u00E4mple.test/", "ex\xC3\xA4mple.test", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    RawCertificateData data = Make(c.url, chain);
    CertificateCheckTarget target;
    EXPECT_EQ(data.GetTarget(&target), 0);
    EXPECT_EQ(std::string(target.host.data(), target.host.size()), c.host);
    EXPECT_EQ(target.port, c.port);
    EXPECT_TRUE(target.address.empty());
  }
}

TEST(RawCertificateDataTest, PortTextIsReadAsStoiReadsIt) {
  const ChainView chain({});
  try {
    Make(u"https://h:abc/", chain);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "invalid stoi argument");
  }
  try {
    Make(u"https://h:99999999999/", chain);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "stoi argument out of range");
  }
}

TEST(RawCertificateDataTest, ChainAndThumbprintOfTheServersCertificate) {
  const auto& served = oru::test::GetSitePki().ServedChain();
  const ChainView chain(served);
  RawCertificateData data = Make(u"https://site.test/", chain);
  CertificateChainBytes copy;
  EXPECT_EQ(data.GetChain(&copy), 0);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(copy[1].begin(), copy[1].end()), served[1]);
  uint8_t id[20] = {};
  EXPECT_EQ(data.GetId(id), 0);
  uint8_t expected[20];
  SHA1(served[0].data(), served[0].size(), expected);
  EXPECT_TRUE(std::equal(id, id + 20, expected));
  EXPECT_EQ(data.AddRef(), 0u);
  EXPECT_EQ(data.Release(), 0u);
  void* out = nullptr;
  EXPECT_EQ(data.QueryInterface(ICertificateDataProvider::iid, &out), oru::eNotImplemented);
  EXPECT_EQ(out, nullptr);
}

TEST(RawCertificateDataTest, AnEmptyChainHasNoThumbprint) {
  oru::test::MemoryTracer tracer;
  const ChainView chain({});
  RawCertificateData data = Make(u"https://site.test/", chain, &tracer);
  uint8_t id[20] = {};
  EXPECT_EQ(data.GetId(id), oru::eUnexpected);
  EXPECT_EQ(tracer.Lines(), (std::vector<oru::test::MemoryTracer::Line>{
                                {300, std::string(kHttpClientFactorySource) +
                                          ":76(!m_certificateChain.empty()),(bool) failed: result = false"}}));
}

}  // namespace
}  // namespace platform_util

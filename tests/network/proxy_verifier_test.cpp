/*
 * Checks the verdict that ProxyVerifier gives on a proxy and a pair of credentials, first against
 * scripted replies, then through the host HTTP client and a loopback server. In the scripted test
 * a factory double sits in the service locator; the client it makes notes the proxy it is given,
 * then notes the timeouts of a request and plays back the next reply. The test compares those
 * notes and the verdict with a table of cases. The factory has to be in the locator before Verify
 * is called, since without one Verify throws.
 */
#include "network/proxy_verifier.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/http_test_server.h"
#include "doubles/memory_tracer.h"
#include "oru_host/network/proxy_http_client.h"

namespace network {
namespace {

using network_services::BasicCredentials;
using network_services::HttpProxySettings;
using network_services::NtlmCredentials;

// The headers are a list and not a map, so one reply can carry the same header name twice, as the
// case with both Basic and NTLM does.
struct Reply {
  uint16_t status;
  std::vector<std::pair<std::string, std::string>> headers;
};

// A client that answers its requests in turn and records what it was set.
class ScriptedHttp final : public oru::UncountedObjectImpl<network_services::IHttpClientFactory> {
 public:
  class Client final : public oru::ObjectImpl<network_services::IProxyHttpClient> {
   public:
    // The client writes its records into the owner through a plain pointer, so it must not be used
    // after the ScriptedHttp is gone.
    explicit Client(ScriptedHttp* owner) : m_owner(owner) {}
    // Flattens the settings into one line that a test can compare whole: address, port, kind of
    // credentials and their values. NTLM for user u with password p and an empty domain gives
    // "proxy.test:3128 ntlm u p []".
    oru::result_t SetProxy(const HttpProxySettings& settings) override {
      std::string kind = "none";
      if (const auto* ntlm = settings.credentials.get<NtlmCredentials>()) {
        // The copy takes one char per UTF-16 unit, so it keeps ASCII text intact and nothing
        // beyond it.
        kind = "ntlm " + std::string(ntlm->userName.begin(), ntlm->userName.end()) + " " +
               std::string(ntlm->password.begin(), ntlm->password.end()) + " [" +
               std::string(ntlm->domain.begin(), ntlm->domain.end()) + "]";
      } else if (const auto* basic = settings.credentials.get<BasicCredentials>()) {
        kind = "basic " + std::string(basic->userName.c_str()) + " " + std::string(basic->password.c_str());
      }
      m_owner->proxies.push_back(std::string(settings.address.c_str()) + ":" + std::to_string(settings.port) + " " +
                                 kind);
      return 0;
    }
    oru::result_t Request(const char16_t*, const HttpRequestOptions& options, oru::IObject**, uint32_t, uint32_t,
                          HttpResponse* response) override {
      // The list of timeouts also counts the requests. It grows first, so the second request finds
      // size 2 and takes replies[1]; a request beyond the script makes at() throw.
      m_owner->timeouts.emplace_back(options.firstTimeout, options.secondTimeout);
      const Reply& reply = m_owner->replies.at(m_owner->timeouts.size() - 1);
      response->statusCode = reply.status;
      for (const auto& [name, value] : reply.headers) {
        response->headers.push_back(HttpHeader{oru::string8_t(name.c_str()), oru::string8_t(value.c_str())});
      }
      return 0;
    }

   private:
    ~Client() override = default;
    ScriptedHttp* m_owner;
  };

  oru::result_t CreateClient(network_services::IProxyHttpClient** client) override {
    *client = new Client(this);
    return 0;
  }

  std::vector<Reply> replies;
  std::vector<std::string> proxies;
  std::vector<std::pair<uint32_t, uint32_t>> timeouts;

 protected:
  // The factory is a local of the test, so dropping its last reference must not delete it.
  void DeleteThis() override {}
};

class ProxyVerifierTest : public ::testing::Test {
 protected:
  ProxyVerifierTest() {
    locator.Provide(oru::IAllocator::iid, &allocator);
    locator.Provide(oru::ITracer::iid, &tracer);
  }
  // Counts lines and not occurrences: a line that holds the text twice adds one.
  size_t CountContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : tracer.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  // Makes a new verifier per call, so no state passes from one case to the next. The verdict
  // starts at a value that no case expects, which shows up a Verify that returns without setting
  // it.
  uint32_t Verify(const std::u16string& host, uint16_t port, const std::u16string& user, const std::u16string& password,
                  oru::result_t* rc = nullptr) {
    const oru::objptr_t<ProxyVerifier> verifier = ProxyVerifier::Create(&locator);
    uint32_t verdict = 0xFFFFFFFF;
    const oru::result_t result = verifier->Verify(oru::string16_t(host.c_str()), port, oru::string16_t(user.c_str()),
                                                  oru::string16_t(password.c_str()), &verdict);
    if (rc != nullptr) *rc = result;
    return verdict;
  }

  oru::test::CountingAllocator allocator;
  oru::test::MemoryTracer tracer;
  oru::test::FakeServiceLocator locator;
};

// A first 407 that offers Basic or NTLM leads to a second request with credentials, and the last
// status decides: 200 gives 0, another 407 gives 1, 403 gives 2 and 500 gives 3. NTLM wins when
// both are offered, whatever their order. A 407 with Digest alone ends at 3 without a second
// request.
TEST_F(ProxyVerifierTest, TheStatusAndTheOfferedSchemesDecideTheVerdict) {
  const Reply ok{200, {}};
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string second_proxy;  // empty: no second request
    uint32_t verdict;
  };
  const std::string ntlm = "proxy.test:3128 ntlm u p []";
  const std::string basic = "proxy.test:3128 basic u p";
  const Case cases[] = {
      {"no credentials needed", {ok}, "", 0},
      {"NTLM after Negotiate", {{407, {{"Proxy-Authenticate", "Negotiate, NTLM"}}}, ok}, ntlm, 0},
      {"Basic with a realm", {{407, {{"Proxy-Authenticate", "Basic realm=x"}}}, ok}, basic, 0},
      {"both: NTLM", {{407, {{"proxy-authenticate", "basic realm=x"}, {"PROXY-AUTHENTICATE", "ntlm"}}}, ok}, ntlm, 0},
      {"header name in any case", {{407, {{"pRoXy-AuThEnTiCaTe", "Basic"}}}, ok}, basic, 0},
      {"Digest only", {{407, {{"Proxy-Authenticate", "Digest realm=x"}}}}, "", 3},
      {"still asked for", {{407, {{"Proxy-Authenticate", "Basic"}}}, {407, {}}}, basic, 1},
      {"forbidden first", {{403, {}}}, "", 2},
      {"forbidden second", {{407, {{"Proxy-Authenticate", "Basic"}}}, {403, {}}}, basic, 2},
      {"a server error", {{500, {}}}, "", 3},
      {"a server error second", {{407, {{"Proxy-Authenticate", "NTLM"}}}, {500, {}}}, ntlm, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp http;
    http.replies = c.replies;
    locator.Provide(network_services::IHttpClientFactory::iid, &http);
    // Starts as an error, so the 0 expected below must come from Verify. Refusals are reported in
    // the verdict, with a result of 0.
    oru::result_t rc = oru::eUnexpected;
    EXPECT_EQ(Verify(u"proxy.test", 3128, u"u", u"p", &rc), c.verdict);
    EXPECT_EQ(rc, 0);
    ASSERT_FALSE(http.proxies.empty());
    EXPECT_EQ(http.proxies[0], "proxy.test:3128 none") << "the first request goes without credentials";
    if (c.second_proxy.empty()) {
      EXPECT_EQ(http.proxies.size(), 1u);
    } else {
      ASSERT_EQ(http.proxies.size(), 2u);
      EXPECT_EQ(http.proxies[1], c.second_proxy);
    }
    for (const auto& [connect, transfer] : http.timeouts) {
      EXPECT_EQ(connect, 10000u);
      EXPECT_EQ(transfer, 20000u);
    }
    // The locator outlives this pass of the loop and http does not, so the entry is taken out
    // before http is destroyed.
    locator.Provide(network_services::IHttpClientFactory::iid, nullptr);
  }
  // The tracer is shared by all cases, so this is the count for the whole table. The one line fits
  // "Digest only", the sole case whose first 407 names neither Basic nor NTLM.
  EXPECT_EQ(CountContaining("ProxyVerifier\tUnknown proxy autherization algorithm"), 1u);
}

TEST_F(ProxyVerifierTest, WithoutAnHttpFactoryVerifyFailsWithoutAVerdict) {
  uint32_t verdict = 0;
  const oru::objptr_t<ProxyVerifier> verifier = ProxyVerifier::Create(&locator);
  EXPECT_THROW(verifier->Verify(oru::string16_t(u"proxy.test"), 3128, oru::string16_t(u"u"), oru::string16_t(u"p"),
                                &verdict),
               oru::Exception);
  EXPECT_EQ(verdict, 0u);
  EXPECT_EQ(CountContaining("Try to get HttpClientFactory manually"), 1u);
}

// Each Verify makes two requests, one bare and one with credentials. Two calls therefore leave
// four records: 0 and 2 are the bare ones, 1 and 3 carry the Authorization value for the proxy.
TEST_F(ProxyVerifierTest, BasicCredentialsThroughTheHostClientAndALoopbackProxy) {
  const oru::objptr_t<oru_host::ProxyHttpClientFactory> factory = oru_host::ProxyHttpClientFactory::Create();
  locator.Provide(network_services::IHttpClientFactory::iid, factory.get());
  oru::test::HttpTestServer proxy;
  oru::test::ScriptedResponse answer(200, {}, "cabinet");
  answer.proxy_authorization = "Basic dXNlcjpyaWdodA==";  // user:right
  answer.proxy_challenge = "Basic realm=\"ztr\"";
  const std::u16string url = kProxyVerifierTestUrl;
  // The answer is scripted under the whole URL and not just its path, because a client that talks
  // to a proxy puts the absolute URL in the request line.
  proxy.Script(std::string(url.begin(), url.end()), answer);

  EXPECT_EQ(Verify(u"127.0.0.1", proxy.port(), u"user", u"right"), 0u);
  // The challenge still offers Basic, so the wrong password is sent, and being asked again gives
  // verdict 1 as in the table above.
  EXPECT_EQ(Verify(u"127.0.0.1", proxy.port(), u"user", u"wrong"), 1u);
  const std::vector<oru::test::RecordedRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, std::string(url.begin(), url.end())) << "absolute form, as to a proxy";
  EXPECT_EQ(requests[0].headers.count("proxy-authorization"), 0u);
  EXPECT_EQ(requests[1].headers.at("proxy-authorization"), "Basic dXNlcjpyaWdodA==");
  EXPECT_EQ(requests[3].headers.at("proxy-authorization"), "Basic dXNlcjp3cm9uZw==");
}

}  // namespace
}  // namespace network

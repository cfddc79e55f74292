#include "oru_host/network/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "doubles/fake_dns_server.h"
#include "doubles/http_test_server.h"
#include "doubles/memory_tracer.h"
#include "doubles/recording_http_callback.h"
#include "doubles/site_pki.h"
#include "doubles/string_io.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru_host {
namespace {

using oru::test::HttpTestServer;
using oru::test::RecordingCertificateCallback;
using oru::test::RecordingHttpCallback;
using oru::test::ScriptedResponse;

// A local plain and TLS server under the name site.test, the trust file
// holding the test root, and a factory that reaches both.
class HostHttpClientTest : public ::testing::Test {
 protected:
  HostHttpClientTest()
      : tls_(HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    trust_file_ = folder_.File("roots.pem");
    oru::test::WriteFileBytes(trust_file_, Bytes(oru::test::ToPem(oru::test::GetSitePki().root.der)));
  }

  static std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

  HttpClientSettings Settings(bool trusted = true) const {
    HttpClientSettings settings;
    if (trusted) settings.trust_file = trust_file_;
    settings.connect_to = {plain_.ConnectTo("site.test", 80), tls_.ConnectTo("site.test", 443)};
    return settings;
  }

  oru::objptr_t<IHttpClient> Client(HttpClientFactory& factory, uint32_t kind = 7) {
    oru::objptr_t<IHttpClient> client;
    EXPECT_EQ(factory.CreateClient(kind, client.put()), 0);
    return client;
  }

  // Starts a GET of `url` into `stream`; the controller is returned.
  oru::objptr_t<IHttpRequestController> Get(IHttpClient* client, const char16_t* url, oru::IIO* stream,
                                            RecordingHttpCallback* callback, const HttpRequestOptions& options = {}) {
    const uint32_t kind = kHttpRequestGet;
    oru::objptr_t<IHttpRequestController> controller;
    EXPECT_EQ(client->RequestAsync(url, &options, &kind, nullptr, stream, callback, controller.put()), 0);
    return controller;
  }

  oru::test::TempFolder folder_;
  std::string trust_file_;
  HttpTestServer plain_;
  HttpTestServer tls_;
  oru::test::MemoryTracer tracer_;
};

TEST(TakeHeaderLineTest, StatusLinesStartAResponseAndHeadersAreTrimmed) {
  const struct {
    const char* line;
    bool status;
    const char* header;  // "name|value", or null when none is added
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n", true, nullptr},
      {"HTTP/2 302\r\n", true, nullptr},
      {"Content-Type: text/html; charset=utf-8\r\n", false, "Content-Type|text/html; charset=utf-8"},
      {" \tName \t:\t value : with colon \r\n", false, "Name|value : with colon"},
      {"Empty:\r\n", false, "Empty|"},
      {":\n", false, "|"},
      {"no colon here\r\n", false, nullptr},
      {"\r\n", false, nullptr},
      {"http/1.1 200 OK\r\n", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    oru::types::vector_t<HttpHeader> headers;
    EXPECT_EQ(TakeHeaderLine(c.line, headers), c.status);
    if (c.header == nullptr) {
      EXPECT_TRUE(headers.empty());
      continue;
    }
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(std::string(headers[0].name.view()) + "|" + std::string(headers[0].value.view()), c.header);
  }
}

TEST_F(HostHttpClientTest, GetFollowsRedirectsAndEndsOnceWithTheResponse) {
  plain_.Script("/r", ScriptedResponse{302, {}, "moved", "/p"});
  plain_.Script("/p", ScriptedResponse{200, {{"Content-Type", "Text/HTML; Charset=UTF-8"}, {"X-Extra", "1"}}, "body"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  oru::test::StringIO stream;
  RecordingHttpCallback callback;
  HttpRequestOptions options;
  options.headers.push_back(HttpHeader{oru::string8_t("User-Agent"), oru::string8_t("tester")});
  const auto controller = Get(client.get(), u"http://site.test/r?q=1", &stream, &callback, options);
  const auto ends = callback.AwaitEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].response);
  EXPECT_EQ(ends[0].url, u"http://site.test/r?q=1");
  EXPECT_EQ(ends[0].status, 200);
  EXPECT_EQ(ends[0].content_type, "Text/HTML; Charset=UTF-8");
  EXPECT_NE(std::find(ends[0].headers.begin(), ends[0].headers.end(), std::pair<std::string, std::string>("X-Extra", "1")),
            ends[0].headers.end());
  EXPECT_EQ(stream.text(), "body");

  IHttpRequestInfo* info = nullptr;
  ASSERT_EQ(controller->QueryInterface(IHttpRequestInfo::iid, reinterpret_cast<void**>(&info)), 0);
  oru::string8_t effective;
  EXPECT_EQ(info->GetEffectiveUrl(&effective), 0);
  EXPECT_EQ(std::string(effective.data(), effective.size()), "http://site.test/p");
  info->Release();
  IHttpRequestProgress* progress = nullptr;
  ASSERT_EQ(controller->QueryInterface(IHttpRequestProgress::iid, reinterpret_cast<void**>(&progress)), 0);
  HttpProgress counts;
  EXPECT_EQ(progress->GetProgress(&counts), 0);
  EXPECT_EQ(counts.downloadExpected, 4u);
  EXPECT_EQ(counts.downloadTransferred, 4u);
  progress->Release();

  const auto requests = plain_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/r?q=1");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "tester");
  EXPECT_EQ(requests[0].headers.at("host"), "site.test");
  EXPECT_EQ(requests[1].target, "/p");
  EXPECT_EQ(callback.Ends().size(), 1u);
  EXPECT_EQ(factory->ActiveRequests(), 0u);
}

TEST_F(HostHttpClientTest, RedirectsStopAtTheLimitAndAtOtherSchemes) {
  plain_.Script("/a", ScriptedResponse{302, {}, "", "/b"});
  plain_.Script("/b", ScriptedResponse{302, {}, "", "/c"});
  plain_.Script("/c", ScriptedResponse{200, {}, "c"});
  plain_.Script("/ftp", ScriptedResponse{302, {}, "", "ftp://site.test/x"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  RecordingHttpCallback limited;
  HttpRequestOptions one;
  one.redirectLimit = 1;
  Get(client.get(), u"http://site.test/a", nullptr, &limited, one);
  EXPECT_EQ(limited.AwaitEnds()[0].code, kHttpRedirectFailed);
  RecordingHttpCallback other;
  Get(client.get(), u"http://site.test/ftp", nullptr, &other);
  EXPECT_FALSE(other.AwaitEnds()[0].response);
  EXPECT_EQ(other.Ends()[0].code, kHttpUnsupportedScheme);
  RecordingHttpCallback first;
  Get(client.get(), u"ftp://site.test/x", nullptr, &first);
  EXPECT_EQ(first.AwaitEnds()[0].code, kHttpUnsupportedScheme);
}

// The caller checked the first address only: once secure, the request
// never goes on in clear.
TEST_F(HostHttpClientTest, AnHttpsRequestFollowsRedirectsToHttpsOnly) {
  tls_.Script("/down", ScriptedResponse{302, {}, "", "http://site.test/p"});
  tls_.Script("/up", ScriptedResponse{302, {}, "", "https://site.test/q"});
  tls_.Script("/q", ScriptedResponse{200, {}, "q"});
  plain_.Script("/p", ScriptedResponse{200, {}, "clear"});
  plain_.Script("/s", ScriptedResponse{302, {}, "", "https://site.test/q"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  RecordingHttpCallback down;
  oru::test::StringIO body;
  Get(client.get(), u"https://site.test/down", &body, &down);
  EXPECT_FALSE(down.AwaitEnds()[0].response);
  EXPECT_EQ(down.Ends()[0].code, kHttpUnsupportedScheme);
  EXPECT_EQ(plain_.RequestCount("/p"), 0u);
  EXPECT_EQ(body.text(), "");
  for (const char16_t* url : {u"https://site.test/up", u"http://site.test/s"}) {
    RecordingHttpCallback callback;
    oru::test::StringIO stream;
    Get(client.get(), url, &stream, &callback);
    ASSERT_TRUE(callback.AwaitEnds()[0].response);
    EXPECT_EQ(stream.text(), "q");
  }
}

// A server that accepts and answers nothing, or stops after its headers,
// holds no request for ever: the settings limit every request whose caller
// gives no time-out of its own.
TEST_F(HostHttpClientTest, AStalledServerEndsTheRequestWithATimeOut) {
  {
    ScriptedResponse held{200, {}, "late"};
    held.hold = true;
    plain_.Script("/never", held);
    ScriptedResponse stalled{200, {}, "0123456789"};
    stalled.pause_after = 2;
    plain_.Script("/stall", stalled);
  }
  struct Case {
    const char16_t* url;
    uint32_t transfer_timeout_ms;
    uint32_t low_speed_seconds;
  };
  for (const Case c : {Case{u"http://site.test/never", 200, 0}, Case{u"http://site.test/stall", 0, 1}}) {
    HttpClientSettings settings = Settings();
    settings.transfer_timeout_ms = c.transfer_timeout_ms;
    settings.low_speed_seconds = c.low_speed_seconds;
    settings.low_speed_bytes = 1000;
    auto factory = HttpClientFactory::Create(settings, &tracer_);
    auto client = Client(*factory);
    RecordingHttpCallback callback;
    Get(client.get(), c.url, nullptr, &callback);
    const auto ends = callback.AwaitEnds();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].response);
    EXPECT_EQ(ends[0].code, kHttpTimedOut) << c.transfer_timeout_ms << " " << c.low_speed_seconds;
    EXPECT_EQ(factory->ActiveRequests(), 0u);
  }
  plain_.Release("/never");
  plain_.Release("/stall");
}

// Past its kind's limit a body fails the request, and what was written of
// it is taken back, whether the server announced its size or not.
TEST_F(HostHttpClientTest, ABodyPastItsKindsLimitFailsAndNothingOfItIsKept) {
  plain_.Script("/big", ScriptedResponse{200, {}, std::string(100, 'x')});
  ScriptedResponse unannounced{200, {}, std::string(100, 'y')};
  unannounced.no_length = true;
  plain_.Script("/unannounced", unannounced);
  plain_.Script("/small", ScriptedResponse{200, {}, std::string(10, 'z')});
  HttpClientSettings settings = Settings();
  settings.body_limits_by_kind[7] = 10;
  settings.body_limit = 50;
  auto factory = HttpClientFactory::Create(settings, &tracer_);
  auto limited = Client(*factory, 7);
  auto other = Client(*factory, 8);
  struct Case {
    IHttpClient* client;
    const char16_t* url;
    oru::result_t code;
    std::string kept;
  };
  for (const Case& c : {Case{limited.get(), u"http://site.test/big", kHttpBodyTooLarge, ""},
                        Case{limited.get(), u"http://site.test/unannounced", kHttpBodyTooLarge, ""},
                        Case{limited.get(), u"http://site.test/small", 0, std::string(10, 'z')},
                        Case{other.get(), u"http://site.test/big", kHttpBodyTooLarge, ""}}) {
    RecordingHttpCallback callback;
    oru::test::StringIO stream;
    Get(c.client, c.url, &stream, &callback);
    const auto ends = callback.AwaitEnds();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].response ? 0 : ends[0].code, c.code);
    EXPECT_EQ(stream.text(), c.kept);
  }
  const HttpClientSettings defaults;
  EXPECT_GT(defaults.body_limit, 0u);
  EXPECT_GT(defaults.connect_timeout_ms, 0u);
  EXPECT_GT(defaults.low_speed_seconds, 0u);
}

TEST_F(HostHttpClientTest, UploadPostsTheDataFile) {
  plain_.Script("/up", ScriptedResponse{200, {}, "thanks"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  oru::test::StringIO data(std::string(100000, 'z') + "end");
  oru::test::StringIO stream;
  RecordingHttpCallback callback;
  const uint32_t kind = kHttpRequestUpload;
  const HttpRequestOptions options;
  oru::objptr_t<IHttpRequestController> controller;
  ASSERT_EQ(client->RequestAsync(u"http://site.test/up", &options, &kind, &data, &stream, &callback, controller.put()), 0);
  EXPECT_TRUE(callback.AwaitEnds()[0].response);
  const auto requests = plain_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, data.text());
  EXPECT_EQ(stream.text(), "thanks");
}

TEST_F(HostHttpClientTest, SynchronousRequestFillsTheResponse) {
  plain_.Script("/s", ScriptedResponse{404, {{"Content-Type", "text/plain"}}, "missing"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  oru::test::StringIO stream;
  const uint32_t kind = kHttpRequestGet;
  HttpResponse response;
  EXPECT_EQ(client->Request(u"http://site.test/s", nullptr, &kind, nullptr, &stream, &response), 0);
  EXPECT_EQ(response.statusCode, 404);
  EXPECT_EQ(std::string(response.contentType.data(), response.contentType.size()), "text/plain");
  EXPECT_EQ(stream.text(), "missing");
}

TEST_F(HostHttpClientTest, TlsWithoutACallbackTrustsOnlyTheTrustFile) {
  tls_.Script("/t", ScriptedResponse{200, {}, "secret"});
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    auto factory = HttpClientFactory::Create(Settings(trusted), &tracer_);
    auto client = Client(*factory);
    oru::test::StringIO stream;
    RecordingHttpCallback callback;
    Get(client.get(), u"https://site.test/t", &stream, &callback);
    const auto end = callback.AwaitEnds()[0];
    EXPECT_EQ(end.response, trusted);
    EXPECT_EQ(end.code, trusted ? 0 : kHttpServerCertificateRefused);
    EXPECT_EQ(stream.text(), trusted ? "secret" : "");
  }
  EXPECT_EQ(tls_.RequestCount("/t"), 1u);
}

TEST_F(HostHttpClientTest, TlsWithACallbackLetsItsVerdictAloneDecide) {
  tls_.Script("/t", ScriptedResponse{200, {}, "secret"});
  const auto& pki = oru::test::GetSitePki();
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    RecordingCertificateCallback check(trusted);
    // No trust file: only the callback can let the chain pass.
    auto factory = HttpClientFactory::Create(Settings(false), &tracer_);
    auto client = Client(*factory);
    ICertificateCheckCallbackHolder* holder = nullptr;
    ASSERT_EQ(client->QueryInterface(ICertificateCheckCallbackHolder::iid, reinterpret_cast<void**>(&holder)), 0);
    EXPECT_EQ(holder->SetCertificateCheckCallback(&check), 0);
    holder->Release();
    oru::test::StringIO stream;
    RecordingHttpCallback callback;
    Get(client.get(), u"https://site.test/t", &stream, &callback);
    const auto end = callback.AwaitEnds()[0];
    EXPECT_EQ(end.code, trusted ? 0 : kHttpServerCertificateRefused);
    EXPECT_EQ(stream.text(), trusted ? "secret" : "");
    const auto checks = check.Checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].reserved, 0u);
    EXPECT_EQ(checks[0].url, u"https://site.test/t");
    EXPECT_EQ(checks[0].chain, pki.ServedChain());
  }
  EXPECT_EQ(tls_.RequestCount("/t"), 1u);
}

TEST_F(HostHttpClientTest, CancelEndsOnceAndDetachDropsTheCallback) {
  ScriptedResponse paused{200, {}, std::string(200000, 'x')};
  paused.pause_after = 1000;
  plain_.Script("/slow", paused);
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);

  RecordingHttpCallback cancelled;
  const auto first = Get(client.get(), u"http://site.test/slow", nullptr, &cancelled);
  plain_.AwaitWaiting("/slow", 1);
  EXPECT_EQ(first->Cancel(), 0);
  EXPECT_EQ(cancelled.AwaitEnds()[0].code, kHttpCancelled);

  RecordingHttpCallback detached;
  const auto second = Get(client.get(), u"http://site.test/slow", nullptr, &detached);
  plain_.AwaitWaiting("/slow", 2);
  EXPECT_EQ(second->Detach(), 0);
  EXPECT_EQ(detached.RefCount(), 1u);
  EXPECT_EQ(second->Cancel(), 0);
  plain_.Release("/slow");
  plain_.AwaitIdle();
  while (factory->ActiveRequests() != 0) std::this_thread::yield();
  first->Cancel();
  EXPECT_EQ(cancelled.Ends().size(), 1u);
  EXPECT_TRUE(detached.Ends().empty());
}

// The names a request goes to are resolved by the layer's resolver, as the
// system's would resolve them: a name the name server answers is reached,
// and so is the other name a redirect leads to; a name it does not know
// fails as unresolved.
TEST_F(HostHttpClientTest, NamesAreResolvedThroughTheNameServer) {
  oru::test::FakeDnsServer dns;
  dns.Script("www.ztr.test", {"127.0.0.1"});
  dns.Script("cdn.ztr.test", {"127.0.0.1"});
  const oru::test::ScopedNameServers servers(dns);
  const std::string port = std::to_string(plain_.port());
  plain_.Script("/r", ScriptedResponse{302, {}, "moved", "http://cdn.ztr.test:" + port + "/p"});
  plain_.Script("/p", ScriptedResponse{200, {}, "body"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  oru::test::StringIO stream;
  RecordingHttpCallback callback;
  const std::string url = "http://www.ztr.test:" + port + "/r";
  const auto controller = Get(client.get(), std::u16string(url.begin(), url.end()).c_str(), &stream, &callback);
  const auto ends = callback.AwaitEnds();
  ASSERT_EQ(ends.size(), 1u);
  ASSERT_TRUE(ends[0].response) << std::hex << ends[0].code;
  EXPECT_EQ(ends[0].status, 200);
  EXPECT_EQ(stream.text(), "body");
  const auto requests = plain_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("host"), "www.ztr.test:" + port);
  EXPECT_EQ(requests[1].headers.at("host"), "cdn.ztr.test:" + port);
  const auto queries = dns.Queries();
  for (const char* query : {"www.ztr.test A", "cdn.ztr.test A"}) {
    EXPECT_NE(std::find(queries.begin(), queries.end(), query), queries.end()) << query;
  }

  RecordingHttpCallback unknown;
  Get(client.get(), u"http://unknown.ztr.test/", nullptr, &unknown);
  EXPECT_EQ(unknown.AwaitEnds()[0].code, kHttpNameNotResolved);
  EXPECT_EQ(factory->ActiveRequests(), 0u);
}

// A cancel ends a request at once while its name server never answers, and
// the network thread goes on with the others. Were it to wait for the
// lookup's time-out, this test would not end: the name server's is an hour.
TEST_F(HostHttpClientTest, ACancelEndsARequestWhoseLookupHangs) {
  oru::test::FakeDnsServer dns;
  dns.SetSilent(true);
  const oru::test::ScopedNameServers servers(dns);
  plain_.Script("/s", ScriptedResponse{200, {}, "served"});
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  auto client = Client(*factory);
  RecordingHttpCallback hanging;
  const auto controller = Get(client.get(), u"http://www.ztr.test/", nullptr, &hanging);
  dns.AwaitQueries(1);
  oru::test::StringIO stream;
  RecordingHttpCallback other;
  Get(client.get(), u"http://site.test/s", &stream, &other);
  ASSERT_TRUE(other.AwaitEnds()[0].response);
  EXPECT_EQ(stream.text(), "served");
  EXPECT_TRUE(hanging.Ends().empty());
  EXPECT_EQ(controller->Cancel(), 0);
  const auto ends = hanging.AwaitEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_FALSE(ends[0].response);
  EXPECT_EQ(ends[0].code, kHttpCancelled);
  while (factory->ActiveRequests() != 0) std::this_thread::yield();
}

TEST_F(HostHttpClientTest, RefusedKindsBadArgumentsAndUnreachableServers) {
  auto factory = HttpClientFactory::Create(Settings(), &tracer_);
  factory->RefuseKind(5, oru::eAccessDenied);
  oru::objptr_t<IHttpClient> refused;
  EXPECT_EQ(factory->CreateClient(5, refused.put()), oru::eAccessDenied);
  EXPECT_FALSE(refused);
  auto client = Client(*factory, 6);
  EXPECT_EQ(static_cast<HostHttpClient*>(client.get())->kind(), 6u);

  IHttpClientOption* option = nullptr;
  ASSERT_EQ(client->QueryInterface(IHttpClientOption::iid, reinterpret_cast<void**>(&option)), 0);
  EXPECT_EQ(option->SetOption(2), 0);
  option->Release();
  EXPECT_EQ(static_cast<HostHttpClient*>(client.get())->option(), 2u);

  RecordingHttpCallback callback;
  const uint32_t bad_kind = 1;
  oru::objptr_t<IHttpRequestController> controller;
  EXPECT_EQ(client->RequestAsync(u"http://site.test/", nullptr, &bad_kind, nullptr, nullptr, &callback, controller.put()),
            oru::eInvalidArgument);
  const uint32_t upload = kHttpRequestUpload;
  EXPECT_EQ(client->RequestAsync(u"http://site.test/", nullptr, &upload, nullptr, nullptr, &callback, controller.put()),
            oru::eInvalidArgument);
  EXPECT_FALSE(controller);

  // A port nobody listens on: the server's own, once it is gone.
  uint16_t closed = 0;
  {
    HttpTestServer gone;
    closed = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  Get(client.get(), std::u16string(url.begin(), url.end()).c_str(), nullptr, &callback);
  EXPECT_EQ(callback.AwaitEnds()[0].code, kHttpCannotConnect);
}

TEST(RegisterHttpComponentsTest, TheLocatorAnswersTheFactoryAndTheUrlService) {
  auto locator = CreateMinimalLocator();
  oru::objptr_t<HttpClientFactory> factory;
  ASSERT_EQ(RegisterHttpComponents(*locator, {}, &factory), 0);
  for (const oru::iid_t iid : {IHttpClientFactory::iid, IUrlService::iid}) {
    oru::IObject* object = nullptr;
    EXPECT_EQ(locator->GetInterface(iid, 0, reinterpret_cast<void**>(&object)), 0) << std::hex << iid;
    ASSERT_NE(object, nullptr);
    object->Release();
  }
  EXPECT_TRUE(factory);
  locator->Clear();
}

TEST(UrlServiceTest, GivesTheTextBack) {
  const auto service = UrlService::Create();
  const uint32_t mode = 1;
  oru::string8_t out;
  EXPECT_EQ(service->ConvertUrl("https://h/a?b#c", &mode, 0x7D, &out), 0);
  EXPECT_EQ(std::string(out.data(), out.size()), "https://h/a?b#c");
  EXPECT_EQ(service->ConvertUrl(nullptr, &mode, 0x7D, &out), oru::eInvalidArgument);
}

}  // namespace
}  // namespace oru_host

#include "platform_utils/favicon_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doubles/favicon_callback_double.h"
#include "doubles/http_host_fixture.h"
#include "doubles/scripted_http_host.h"
#include "platform_utils/favicon_service.h"
#include "platform_utils/module_tracer_scope.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace favicon {
namespace {

TEST(FaviconDownloaderTest, LinksAreFollowedOnlyToNamedHostsOverHttpOrHttps) {
  const struct {
    const char* url;
    bool followed;
  } cases[] = {
      {"https://site.test/i.png", true},
      {"HTTP://cdn.site.test:8080/i.png", true},
      {"http://site.test./i.png", true},
      {"ftp://site.test/i.png", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http://localhost/x", false},
      {"http://LocalHost./x", false},
      {"http://127.0.0.1/x", false},
      {"http://2130706433/x", false},
      {"http://0x7f.1/x", false},
      {"http://[::1]/x", false},
      {"http://10.0.0.1.nip/x", true},
      {"http://site%2etest/x", false},
      {"http:///x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FaviconDownloader::IsFollowableLink(oru::string8_t(c.url)), c.followed) << c.url;
  }
}

// The downloader over the scripted host: the test ends each request.
class FaviconDownloaderScriptedTest : public ::testing::Test {
 protected:
  FaviconDownloaderScriptedTest() {
    host_.Provide(IHttpClientFactory::iid, &factory_);
    FaviconService* made = nullptr;
    EXPECT_EQ(oru::CreateLocatorObject(&host_.locator, &made), 0);
    service_.attach(made);
  }

  void Start() {
    FaviconDownloadOptions options;
    ASSERT_EQ(service_->DownloadFavicon(u"site.test", &options, &callback_, download_.put()), 0);
    ASSERT_EQ(client_.Calls().size(), 2u);
  }

  // Request `index` answers with `body` of `type`.
  void Respond(size_t index, uint16_t status, const char* type, const std::string& body) {
    uint32_t written = 0;
    client_.Calls()[index].stream->Write(body.data(), static_cast<uint32_t>(body.size()), &written);
    HttpResponse response;
    response.statusCode = status;
    response.contentType = oru::string8_t(type);
    const std::u16string url = client_.Calls()[index].url;
    client_.Callback(index)->OnResponse(url.c_str(), &response, nullptr);
  }
  void Fail(size_t index, oru::result_t code) {
    const std::u16string url = client_.Calls()[index].url;
    client_.Callback(index)->OnError(url.c_str(), code);
  }

  bool Traced(const std::string& text) const {
    const auto texts = host_.tracer.Texts();
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }

  // The callback outlives the client double, which keeps the sinks and so
  // the download alive.
  oru::test::HttpHostFixture host_;
  oru::test::ScopedModuleTracer module_tracer_{&host_.tracer};
  oru::test::FaviconCallbackDouble callback_;
  oru::test::ScriptedHttpController controller_;
  oru::test::ScriptedHttpClient client_{&controller_};
  oru::test::ScriptedHttpFactory factory_{&client_};
  oru::objptr_t<IFaviconService> service_;
  oru::objptr_t<IFaviconDownload> download_;
};

TEST_F(FaviconDownloaderScriptedTest, PageRequestsOverHttpsThenHttpOfAPlainClient) {
  Start();
  const auto calls = client_.Calls();
  EXPECT_EQ(calls[0].url, u"https://site.test/favicon.ico");
  EXPECT_EQ(calls[1].url, u"http://site.test/favicon.ico");
  EXPECT_EQ(calls[0].kind, kHttpRequestGet);
  EXPECT_EQ(calls[0].data, nullptr);
  EXPECT_NE(calls[0].stream, nullptr);
  EXPECT_EQ(factory_.Kinds(), std::vector<uint32_t>{0xC21C60BF});
  EXPECT_FALSE(client_.CertificateCallback());
  Fail(0, oru::eAccessDenied);
  Fail(1, oru::eNotFound);
  EXPECT_EQ(callback_.Failures(), std::vector<oru::result_t>{oru::eNotFound});
}

TEST_F(FaviconDownloaderScriptedTest, AnIconIsDeliveredEvenWhenItsEffectiveUrlCannotBeRead) {
  Start();
  controller_.SetEffectiveUrl("", oru::eAccessDenied);
  Respond(0, 200, "image/png", "png");
  const auto delivered = callback_.Deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].url, "https://site.test/favicon.ico");
  Respond(1, 200, "image/png", "other");
  EXPECT_EQ(callback_.Deliveries().size(), 1u);
  EXPECT_TRUE(Traced("Favicon has been already downloaded for domain site.test"));
  EXPECT_TRUE(callback_.Failures().empty());
}

// The two page requests end on the host's threads at once: the other one
// fails while the icon's effective URL is being read. The download has its
// icon; it must not also be reported as failed.
TEST_F(FaviconDownloaderScriptedTest, AFailureWhileTheIconsUrlIsReadIsNotReported) {
  Start();
  controller_.SetEffectiveUrl("https://site.test/favicon.ico");
  controller_.OnNextEffectiveUrl([&] { Fail(1, oru::eNotFound); });
  Respond(0, 200, "image/png", "png");
  EXPECT_EQ(callback_.Deliveries().size(), 1u);
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_FALSE(Traced("Failed to download favicon for domain site.test"));
}

TEST_F(FaviconDownloaderScriptedTest, AChosenLinkThatCannotStartEndsTheDownloadWithOneFailure) {
  Start();
  Fail(1, oru::eNotFound);
  EXPECT_TRUE(callback_.Failures().empty());
  client_.SetRequestResult(oru::eAccessDenied);
  controller_.SetEffectiveUrl("https://site.test/favicon.ico");
  Respond(0, 200, "text/html", "<link rel=\"icon\" href=\"/i.png\">");
  EXPECT_EQ(client_.Calls().size(), 3u);
  EXPECT_EQ(client_.Calls()[2].url, u"https://site.test/i.png");
  EXPECT_EQ(callback_.Failures(), std::vector<oru::result_t>{oru::eAccessDenied});
  // A host that ends a request twice is not heard twice.
  Fail(0, oru::eNotFound);
  Fail(1, oru::eNotFound);
  EXPECT_EQ(callback_.Failures().size(), 1u);
}

TEST_F(FaviconDownloaderScriptedTest, ALinkElsewhereFailsItsPage) {
  Start();
  Respond(0, 200, "text/html", "<link rel=\"icon\" href=\"http://localhost/i.png\">");
  EXPECT_EQ(client_.Calls().size(), 2u);
  EXPECT_TRUE(callback_.Failures().empty());
  Respond(1, 404, "", "");
  EXPECT_EQ(callback_.Failures(), std::vector<oru::result_t>{oru::eNotFound});
}

}  // namespace
}  // namespace favicon

/*
 * Runs the favicon service against two local servers, one over TLS and one plain, that both stand
 * for site.test, and checks what reaches the caller's callback, the tracer and the servers'
 * request records. A test scripts the answers per path, starts a download, waits on the callback
 * for an outcome, and waits for the host's active requests to fall to zero before counts are
 * final. Holding an answer at a server is how a test decides which of the two parallel requests
 * ends last. Callback and servers belong to the fixture, so requests have to be over before it
 * goes.
 */
#include "platform_utils/favicon_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "doubles/favicon_callback_double.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/site_pki.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/network/http_client.h"
#include "platform_utils/module_tracer_scope.h"
#include "runtime/module_object_count.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace favicon {
namespace {

using oru::test::FaviconCallbackDouble;
using oru::test::ScriptedResponse;

// The hex escape stops at 'P', which is no hex digit, so the text starts with the single byte
// 0x89. The tests compare these bytes as they are; the declared content type, not a valid image,
// is what makes the answer an icon.
constexpr const char* kPng = "\x89PNG icon bytes";

ScriptedResponse Icon(const std::string& body = kPng, int status = 200) {
  return ScriptedResponse{status, {{"Content-Type", "image/png"}}, body};
}

ScriptedResponse Page(const std::string& body, int status = 200) {
  return ScriptedResponse{status, {{"Content-Type", "text/html; charset=utf-8"}}, body};
}

// Takes the response by value, so the caller's own object stays unheld. A held answer keeps its
// request active until the test calls Release for that path.
ScriptedResponse Held(ScriptedResponse response) {
  response.hold = true;
  return response;
}

// The favicon service over the host's own client and the local https and
// http servers of site.test (its root in the trust file).
class FaviconServiceTest : public ::testing::Test {
 protected:
  // The body runs once both servers exist, which ConnectTo needs, and it writes the trust file
  // before LocalHost gets the settings that name it. Ports 443 and 80 of site.test are led to the
  // two servers, so the tests can use the ordinary URLs.
  FaviconServiceTest()
      : https_(oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    const std::string trust = folder_.File("roots.pem");
    const std::string pem = oru::test::ToPem(oru::test::GetSitePki().root.der);
    oru::test::WriteFileBytes(trust, std::vector<uint8_t>(pem.begin(), pem.end()));
    oru_host::HttpClientSettings settings;
    settings.trust_file = trust;
    settings.connect_to = {https_.ConnectTo("site.test", 443), http_.ConnectTo("site.test", 80)};
    host_.LocalHost(settings);
    FaviconService* made = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and gtest does
    // not allow that in a constructor.
    EXPECT_EQ(oru::CreateLocatorObject(&host_.locator, &made), 0);
    service_.attach(made);
  }
  // Releases both paths first: a test that left early through an ASSERT may still have an answer
  // held, and the wait for zero active requests would then not end. The wait keeps callback_ alive
  // until the last request has been handled.
  ~FaviconServiceTest() override {
    https_.Release("/favicon.ico");
    http_.Release("/favicon.ico");
    AwaitRequestsEnded();
  }

  oru::result_t Download(const char16_t* domain, uint8_t flags = 0) {
    FaviconDownloadOptions options;
    options.flags = flags;
    // Cleared first, so that a null download_ afterwards says something about this call and not
    // about an earlier one. The callback is shared, so deliveries add up over several calls in one
    // test.
    download_ = nullptr;
    return service_->DownloadFavicon(domain, &options, &callback_, download_.put());
  }

  // Every request the download made has ended and been handled.
  void AwaitRequestsEnded() {
    while (host_.factory->ActiveRequests() != 0) std::this_thread::yield();
  }

  bool Traced(const std::string& text) const {
    const auto texts = host_.tracer.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  oru::test::TempFolder folder_;
  oru::test::HttpHostFixture host_;
  // Points into host_, so it has to be declared after it; members are destroyed in reverse order
  // and the scope ends while the tracer still exists.
  oru::test::ScopedModuleTracer module_tracer_{&host_.tracer};
  oru::test::HttpTestServer https_;
  oru::test::HttpTestServer http_;
  FaviconCallbackDouble callback_;
  oru::objptr_t<IFaviconService> service_;
  oru::objptr_t<IFaviconDownload> download_;
};

TEST_F(FaviconServiceTest, TheFirstIconDeliveredWinsAndTheOtherIsDropped) {
  https_.Script("/favicon.ico", Icon());
  // Held, so the https icon is sure to be the first one delivered.
  http_.Script("/favicon.ico", Held(Icon("other")));
  EXPECT_EQ(Download(u"site.test"), 0);
  EXPECT_TRUE(download_);
  callback_.AwaitOutcome();
  http_.Release("/favicon.ico");
  // Only when the late answer has been handled does a delivery count of one show that it was
  // dropped, and only then is the trace line about it written.
  AwaitRequestsEnded();
  const auto delivered = callback_.Deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].type, "image/png");
  // An icon fetched straight from /favicon.ico has no link with a sizes attribute behind it, so no
  // size is reported.
  EXPECT_FALSE(delivered[0].size.has_value());
  EXPECT_EQ(delivered[0].url, "https://site.test/favicon.ico");
  EXPECT_EQ(delivered[0].bytes, kPng);
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_TRUE(Traced("Favicon has been already downloaded for domain site.test"));
  const auto requests = https_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("user-agent"),
            "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)");
}

TEST_F(FaviconServiceTest, ACachedIconIsAnsweredInsideTheCallUnlessTheCacheIsSkipped) {
  https_.Script("/favicon.ico", Icon("first"));
  http_.Script("/favicon.ico", ScriptedResponse{404});
  ASSERT_EQ(Download(u"site.test"), 0);
  callback_.AwaitOutcome();
  AwaitRequestsEnded();
  // Baseline for the cached call: an unchanged sum over both servers shows that no request was
  // sent.
  const size_t requests = https_.Requests().size() + http_.Requests().size();

  // Differs from the first call only in letter case and still finds the entry, while the trace
  // line keeps the spelling given. The delivery is checked without any wait because it has to come
  // before the call returns.
  EXPECT_EQ(Download(u"Site.TEST"), 0);
  EXPECT_FALSE(download_);
  ASSERT_EQ(callback_.Deliveries().size(), 2u);
  EXPECT_EQ(callback_.Deliveries()[1].bytes, "first");
  EXPECT_EQ(https_.Requests().size() + http_.Requests().size(), requests);
  EXPECT_TRUE(Traced("Favicon for Site.TEST was found in cache, url https://site.test/favicon.ico"));

  // Skipping the cache downloads again and replaces the entry.
  https_.Script("/favicon.ico", Icon("second"));
  // The http server still answers 404, so exactly one new icon can arrive. The test waits for the
  // requests to end because the callback already holds earlier outcomes.
  EXPECT_EQ(Download(u"site.test", kFaviconSkipCache), 0);
  EXPECT_TRUE(download_);
  AwaitRequestsEnded();
  ASSERT_EQ(callback_.Deliveries().size(), 3u);
  EXPECT_EQ(callback_.Deliveries()[2].bytes, "second");
  EXPECT_EQ(Download(u"site.test"), 0);
  EXPECT_EQ(callback_.Deliveries().back().bytes, "second");
}

TEST_F(FaviconServiceTest, APageInUtf8HasItsLargestLinkDownloadedWithItsSize) {
  https_.Script("/favicon.ico",
                Page("<html><head><link rel=\"icon\" href=\"/16.png\" sizes=\"16x16\">"
                     "<link rel=\"icon\" href=\"img/32.png\" sizes=\"32x32\">"
                     "<link rel=\"shortcut icon\" href=\"/any.ico\"></head></html>",
                     404));
  https_.Script("/img/32.png", Icon("thirty-two"));
  http_.Script("/favicon.ico", ScriptedResponse{404});
  ASSERT_EQ(Download(u"site.test"), 0);
  callback_.AwaitOutcome();
  AwaitRequestsEnded();
  ASSERT_EQ(callback_.Selections().size(), 1u);
  // The callback sees the href texts as written and in page order, before they are resolved.
  EXPECT_EQ(callback_.Selections()[0], (std::vector<std::string>{"/16.png", "img/32.png", "/any.ico"}));
  const auto delivered = callback_.Deliveries();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].url, "https://site.test/img/32.png");
  EXPECT_EQ(delivered[0].size, (std::pair<uint32_t, uint32_t>(32, 32)));
  EXPECT_EQ(delivered[0].bytes, "thirty-two");
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_TRUE(Traced("Chose to download favicon for domain site.test from https://site.test/img/32.png"));
}

TEST_F(FaviconServiceTest, TheCallersChoiceStands) {
  https_.Script("/favicon.ico", Page("<link rel=\"icon\" href=\"/a.png\"><link rel=\"icon\" href=\"/b.png\">"));
  https_.Script("/b.png", Icon("b"));
  http_.Script("/favicon.ico", ScriptedResponse{404});
  // Index 1 names the second link, /b.png. Neither link states a size, so the choice comes from
  // the callback.
  callback_.SetSelection(0, 1);
  ASSERT_EQ(Download(u"site.test"), 0);
  callback_.AwaitOutcome();
  ASSERT_EQ(callback_.Deliveries().size(), 1u);
  EXPECT_EQ(callback_.Deliveries()[0].url, "https://site.test/b.png");
}

TEST_F(FaviconServiceTest, UnusableAnswersEndInOneFailureWithTheLastCode) {
  // The cases cover a status other than 200, a content type with a parameter added, a body of
  // 10485760 + 4 bytes, a page without links and a link whose host is an IP address.
  const struct {
    const char* name;
    ScriptedResponse https;
  } cases[] = {
      {"status 203", Icon(kPng, 203)},
      {"a parameter after the type", ScriptedResponse{200, {{"Content-Type", "image/x-icon; charset=binary"}}, kPng}},
      {"over 10 MiB", Icon(std::string(10u << 20, 'i') + "more")},
      {"a page without links", Page("<p>nothing</p>")},
      {"a link to an address", Page("<link rel=\"icon\" href=\"http://127.0.0.1/x\">")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    https_.Script("/favicon.ico", c.https);
    // The http answer waits until the https one has failed, so that its code
    // is the last.
    ScriptedResponse moved{302, {}, "", "ftp://site.test/favicon.ico"};
    http_.Script("/favicon.ico", Held(moved));
    // A fresh callback for each case, so that its failure list starts empty.
    FaviconCallbackDouble callback;
    FaviconDownloadOptions options;
    oru::objptr_t<IFaviconDownload> download;
    ASSERT_EQ(service_->DownloadFavicon(u"site.test", &options, &callback, download.put()), 0);
    http_.AwaitWaiting("/favicon.ico", 1);
    while (host_.factory->ActiveRequests() != 1) std::this_thread::yield();
    // With one request still open the download can yet succeed, so the https failure is not
    // reported by itself.
    EXPECT_TRUE(callback.Failures().empty());
    http_.Release("/favicon.ico");
    callback.AwaitOutcome();
    // The callback lives only for this pass of the loop, so the requests must be over before it is
    // destroyed.
    AwaitRequestsEnded();
    EXPECT_TRUE(callback.Deliveries().empty());
    EXPECT_EQ(callback.Failures(), std::vector<oru::result_t>{oru_host::kHttpUnsupportedScheme});
  }
  EXPECT_EQ(http_.RequestCount("/x"), 0u);
}

TEST_F(FaviconServiceTest, CancelStartsNothingAndReportsNothing) {
  https_.Script("/favicon.ico", Held(Page("<link rel=\"icon\" href=\"/i.png\">")));
  http_.Script("/favicon.ico", Held(Page("<link rel=\"icon\" href=\"/i.png\">")));
  https_.Script("/i.png", Icon());
  http_.Script("/i.png", Icon());
  ASSERT_EQ(Download(u"site.test"), 0);
  // Both requests are known to be at the servers before Cancel, so it acts on requests in flight.
  // The pages released later would each lead to /i.png if they were still evaluated.
  https_.AwaitWaiting("/favicon.ico");
  http_.AwaitWaiting("/favicon.ico");
  EXPECT_EQ(download_->Cancel(), 0);
  https_.Release("/favicon.ico");
  http_.Release("/favicon.ico");
  AwaitRequestsEnded();
  EXPECT_EQ(https_.RequestCount("/i.png") + http_.RequestCount("/i.png"), 0u);
  EXPECT_TRUE(callback_.Deliveries().empty());
  EXPECT_TRUE(callback_.Failures().empty());
  EXPECT_TRUE(Traced("Cancel all requests"));
}

TEST_F(FaviconServiceTest, ADomainThatIsNoHostNameIsRefused) {
  // A path, an empty text, user information and a port are each refused by the call itself, before
  // a request is made.
  for (const char16_t* domain : {u"a/b@c", u"", u"site.test/x", u"user@site.test", u"site.test:81"}) {
    EXPECT_EQ(Download(domain), oru::eInvalidArgument);
    EXPECT_FALSE(download_);
  }
  EXPECT_TRUE(https_.Requests().empty());
  EXPECT_TRUE(http_.Requests().empty());
  EXPECT_TRUE(callback_.Deliveries().empty());
}

TEST_F(FaviconServiceTest, ARefusingHostFailsTheCallAndLeavesNoObjectBehind) {
  // The count already includes the service, so equality at the end means that whatever the failed
  // call had created is gone.
  const int32_t before = oru::GetModuleObjectCount();
  // The host refuses to make a client of this kind, so the failure arises inside the call and
  // comes back as its result.
  host_.factory->RefuseKind(0xC21C60BF, oru::eAccessDenied);
  EXPECT_EQ(Download(u"site.test"), oru::eAccessDenied);
  EXPECT_FALSE(download_);
  EXPECT_EQ(oru::GetModuleObjectCount(), before);
}

}  // namespace
}  // namespace favicon

/*
 * Checks the HttpClient wrapper in three settings: over a scripted host, where a test sets byte
 * counts and answers by hand; over a controller that ends the request while it is being started;
 * and over the host's real client with local servers. The wrapper's callbacks write into a Reports
 * object, which the test waits on, since they may come from other threads. Time moves only when a
 * test ticks the host, which makes the progress numbers exact. Reports has to outlive the wrapper,
 * because the callbacks hold a pointer to it.
 */
#include "platform_utils/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/certificate_checker_double.h"
#include "doubles/http_host_fixture.h"
#include "doubles/http_test_server.h"
#include "doubles/scripted_http_host.h"
#include "doubles/site_pki.h"
#include "doubles/string_io.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "oru_host/network/http_client.h"
#include "runtime/exception.h"
#include "runtime/module_object_count.h"
#include "runtime/result.h"

namespace platform_util {
namespace {

using oru::test::ScriptedResponse;

// What the wrapper's callbacks were called with, waited for by the test.
class Reports {
 public:
  struct Progress {
    uint64_t transferred;
    uint64_t expected;
    uint32_t eta;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  struct Completion {
    oru::result_t result;
    std::string content_type;
    std::u16string url;
    size_t progress_before;  // reports that came before it
  };

  // The returned callback captures this object by pointer, so it must not be called after the
  // object is gone.
  HttpProgressCallback OnProgress() {
    return [this](uint64_t transferred, uint64_t expected, uint32_t eta) {
      std::lock_guard lock(m_mutex);
      m_progress.push_back(Progress{transferred, expected, eta});
      m_changed.notify_all();
    };
  }
  HttpCompletionCallback OnCompletion() {
    return [this](oru::result_t result, const oru::string8_t& type, const oru::string16_t& url) {
      std::lock_guard lock(m_mutex);
      // The progress count is taken under the same lock that guards the reports, so it states
      // exactly how many came before this completion.
      m_completions.push_back(Completion{result, std::string(type.data(), type.size()),
                                         std::u16string(url.data(), url.size()), m_progress.size()});
      m_changed.notify_all();
    };
  }

  std::vector<Progress> AwaitProgress(size_t count) {
    // There is no time limit: a report that does not come makes the test hang. The vector is
    // returned as a copy made under the lock, so later reports do not alter it.
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_progress.size() >= count; });
    return m_progress;
  }
  // The count is the total since the object was made, not the number of new completions. Tests
  // with several requests therefore pass a growing number.
  std::vector<Completion> AwaitCompletions(size_t count = 1) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_completions.size() >= count; });
    return m_completions;
  }
  size_t ProgressCount() const {
    std::lock_guard lock(m_mutex);
    return m_progress.size();
  }
  size_t CompletionCount() const {
    std::lock_guard lock(m_mutex);
    return m_completions.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Progress> m_progress;
  std::vector<Completion> m_completions;
};

HttpProgress Counts(uint64_t transferred, uint64_t expected) {
  HttpProgress progress;
  progress.downloadExpected = expected;
  progress.downloadTransferred = transferred;
  return progress;
}

// The wrapper over the scripted host, for exact numbers.
class HttpClientScriptedTest : public ::testing::Test {
 protected:
  HttpClientScriptedTest() { host_.Provide(IHttpClientFactory::iid, &factory_); }

  // One progress report after the test set the counts and a second passed.
  Reports::Progress Tick(uint64_t transferred, uint64_t expected) {
    controller_.SetProgress(Counts(transferred, expected));
    // Read before the tick, because the report may arrive on another thread at once. Waiting for
    // one more than this count keeps an old report from being taken for the new one.
    const size_t before = reports_.ProgressCount();
    host_.Tick();
    return reports_.AwaitProgress(before + 1).back();
  }

  // Plays the host's part and calls the callback that the wrapper handed to the scripted client,
  // on the test's own thread. A request has to be made first.
  void Respond(uint16_t status, const char* type) {
    HttpResponse response;
    response.statusCode = status;
    response.contentType = oru::string8_t(type);
    client_.Callback()->OnResponse(u"https://site.test/r", &response, nullptr);
  }

  oru::test::HttpHostFixture host_;
  // Controller, client and factory each point to the one before, so the order of declaration
  // matters.
  oru::test::ScriptedHttpController controller_;
  oru::test::ScriptedHttpClient client_{&controller_};
  oru::test::ScriptedHttpFactory factory_{&client_};
  oru::test::StringIO file_;
  Reports reports_;
};

TEST_F(HttpClientScriptedTest, TimeLeftFromTheLastSecondsOfProgress) {
  HttpClient http(&host_.locator, 0xFE08BD04, true);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  // 1000 bytes came in the first second and 4000 are left, which gives 4000 ms.
  EXPECT_EQ(Tick(1000, 5000), (Reports::Progress{1000, 5000, 4000}));
  // 2000 bytes are left and 2000 ms are expected, so the speed used is 1000 bytes a second, not
  // the 2000 that the last second alone would give.
  EXPECT_EQ(Tick(3000, 5000), (Reports::Progress{3000, 5000, 2000}));
  // The history reaches back four seconds: with no progress the speed is 0.
  for (int i = 0; i < 3; ++i) Tick(3000, 5000);
  // This is the fourth report in a row without progress. Everything the history still holds is the
  // same count, and the time left becomes the value for unknown.
  EXPECT_EQ(Tick(3000, 5000).eta, 0xFFFFFFFFu);
  // Beyond the announced total there is no time left, not a wrapped one.
  EXPECT_EQ(Tick(8000, 5000).eta, 0u);
  // Two reports, three in the loop and the two after it make seven, so each report is traced once.
  EXPECT_EQ(host_.LinesStartingWith("HttpClient\tProgress: ").size(), 7u);
  EXPECT_EQ(host_.LinesStartingWith("HttpClient\tProgress: ")[0],
            "HttpClient\tProgress: 1000/5000 bytes; eta: 4000 milliseconds");
}

TEST_F(HttpClientScriptedTest, AnUnknownTotalIsAnUnknownTimeAndLongTimesSaturate) {
  HttpClient http(&host_.locator, 1, false);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  // An expected total of 0 means that the length is not known. The trace prints the same value in
  // decimal, 4294967295.
  EXPECT_EQ(Tick(1000, 0).eta, 0xFFFFFFFFu);
  EXPECT_EQ(host_.LinesStartingWith("HttpClient\tProgress: ").back(),
            "HttpClient\tProgress: 1000/0 bytes; eta: 4294967295 milliseconds");
  // Even at 3000 bytes a second, 10^15 bytes would take about 3.3 * 10^14 ms, far more than 32
  // bits hold. The time stops one below 0xFFFFFFFF, so that "very long" and "unknown" stay
  // distinct.
  EXPECT_EQ(Tick(3000, 1'000'000'000'000'000ull).eta, 0xFFFFFFFEu);
}

TEST_F(HttpClientScriptedTest, OneCompletionAfterTheLastReportWithTheLowerCasedTypeAndEffectiveUrl) {
  HttpClient http(&host_.locator, 0xFE08BD04, true);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  Tick(10, 100);
  controller_.SetEffectiveUrl("https://site.test/p");
  // The callback gets the content type in lower case, while the trace line keeps it as received.
  // Status 204 counts as success.
  Respond(204, "Text/HTML; Charset=UTF-8");
  const auto completion = reports_.AwaitCompletions()[0];
  EXPECT_EQ(completion.result, 0);
  EXPECT_EQ(completion.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(completion.url, u"https://site.test/p");
  EXPECT_EQ(completion.progress_before, 1u);
  EXPECT_EQ(host_.LinesStartingWith("HttpClient\tRequest completed")[0],
            "HttpClient\tRequest completed with status code 0x00000000; received response content-type: "
            "'Text/HTML; Charset=UTF-8'; effective url: https://site.test/p");
  // The watcher is gone: no report follows the completion.
  EXPECT_EQ(host_.timer->ArmedCount(), 0u);
  // Three more seconds pass and the count stays at the single report from before the completion.
  host_.Tick(3);
  EXPECT_EQ(reports_.ProgressCount(), 1u);
  // The wrapper has let go of the controller; the reference left belongs to the fixture.
  EXPECT_EQ(controller_.RefCount(), 1u);

  // A completion while idle is traced and dropped.
  Respond(200, "x");
  // The trace line names the source line and the expression of the failed check, so both are fixed
  // by this test.
  const auto failed = host_.LinesStartingWith("HttpClient\t" + std::string(kHttpClientSource) + ":171");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], "HttpClient\t" + std::string(kHttpClientSource) +
                           ":171(m_controller),(bool) failed: result = false");
  const auto lines = host_.tracer.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), oru::test::MemoryTracer::Line{300, failed[0]}), lines.end());
  // The second answer did not reach the completion callback, which belonged to the request already
  // ended.
  EXPECT_EQ(reports_.CompletionCount(), 1u);
}

TEST_F(HttpClientScriptedTest, StatusesErrorsAndAnUnreadableEffectiveUrl) {
  HttpClient http(&host_.locator, 1, false);
  // Statuses 302 and 404 both become eUnspecified, so the caller does not learn the status itself,
  // while an error code from the host is passed on unchanged.
  const struct {
    bool response;
    uint16_t status;
    oru::result_t code;
    oru::result_t result;
  } cases[] = {
      {true, 200, 0, 0},
      {true, 302, 0, oru::eUnspecified},
      {true, 404, 0, oru::eUnspecified},
      {false, 0, static_cast<oru::result_t>(0x80000051), static_cast<oru::result_t>(0x80000051)},
  };
  size_t done = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The same wrapper serves all the rows, which works because each completion leaves it idle
    // again.
    http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
                 reports_.OnProgress());
    if (c.response) {
      Respond(c.status, "text/plain");
    } else {
      client_.Callback()->OnError(u"https://site.test/r", c.code);
    }
    const auto completion = reports_.AwaitCompletions(++done).back();
    EXPECT_EQ(completion.result, c.result);
    // An error comes without a response, so the type handed to the callback is empty.
    EXPECT_EQ(completion.content_type, c.response ? "text/plain" : "");
  }
  // The host cannot say where the request ended: the request's URL stands in.
  controller_.SetEffectiveUrl("", oru::eAccessDenied);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  Respond(200, "text/plain");
  const auto completion = reports_.AwaitCompletions(++done).back();
  EXPECT_EQ(completion.result, 0);
  EXPECT_EQ(completion.url, u"https://site.test/r");
}

TEST_F(HttpClientScriptedTest, OneRequestAtATimeAndARefusalLeavesTheWrapperIdle) {
  HttpClient http(&host_.locator, 1, false);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  try {
    http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
                 reports_.OnProgress());
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckFailedException& e) {
    // The second Request fails a check before it reaches the host, and the request under way goes
    // on: the answer below still completes it.
    EXPECT_EQ(e.line(), 119u);
    EXPECT_STREQ(e.file(), kHttpClientSource);
  }
  Respond(200, "x");
  reports_.AwaitCompletions();

  client_.SetRequestResult(oru::eAccessDenied);
  try {
    http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
                 reports_.OnProgress());
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    // Here it is the host that refuses, and its code travels in the exception. The wrapper must
    // end up idle, or the next Request would fail the check at 119.
    EXPECT_EQ(e.line(), 121u);
    EXPECT_EQ(e.result(), oru::eAccessDenied);
  }
  client_.SetRequestResult(0);
  http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
               reports_.OnProgress());
  // Three calls reached the host: the first, the one it refused and the last. The one turned down
  // by the wrapper is not among them.
  EXPECT_EQ(client_.Calls().size(), 3u);
}

TEST_F(HttpClientScriptedTest, KindsClientsAndTheHostClientMadeOnce) {
  {
    HttpClient http(&host_.locator, 0x635AEB7D, true);
    http.Request(oru::string16_t(u"https://site.test/d"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
                 reports_.OnProgress());
    Respond(200, "x");
    reports_.AwaitCompletions(1);
    // Follows the download on the same wrapper, so both kinds of request share one host client.
    http.Upload(oru::string16_t(u"https://site.test/u"), &file_, reports_.OnCompletion(), reports_.OnProgress());
    Respond(200, "x");
    reports_.AwaitCompletions(2);
  }
  const auto calls = client_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, kHttpRequestGet);
  EXPECT_EQ(calls[0].data, &file_);
  EXPECT_EQ(calls[0].stream, nullptr);
  EXPECT_EQ(calls[1].kind, kHttpRequestUpload);
  EXPECT_EQ(calls[1].url, u"https://site.test/u");
  // One entry for two requests: the host client was made once and used again.
  EXPECT_EQ(factory_.Kinds(), std::vector<uint32_t>{0x635AEB7D});
  EXPECT_EQ(client_.Options(), std::vector<uint32_t>{2});
  EXPECT_TRUE(client_.CertificateCallback());
}

TEST_F(HttpClientScriptedTest, ASecureClientGetsTheOptionItsUserNames) {
  {
    // Without a fourth argument the option is 2, as the first entry of the list below shows.
    HttpClient defaults(&host_.locator, 0x635AEB7D, true);
    HttpClient uploads(&host_.locator, 0x635AEB7D, true, 1);
    // Names an option but asks for no certificate check, so the 1 given here is not passed on.
    HttpClient plain(&host_.locator, 0x635AEB7D, false, 1);
    size_t done = 0;
    for (HttpClient* http : {&defaults, &uploads, &plain}) {
      http->Upload(oru::string16_t(u"https://site.test/u"), &file_, reports_.OnCompletion(), reports_.OnProgress());
      Respond(200, "x");
      // The three wrappers share one Reports object, so the number waited for grows with each
      // pass.
      reports_.AwaitCompletions(++done);
    }
  }
  // A client without the certificate check gets no option.
  EXPECT_EQ(client_.Options(), (std::vector<uint32_t>{2, 1}));
}

TEST_F(HttpClientScriptedTest, CancelAndDestructionReachTheHostInOrder) {
  {
    HttpClient http(&host_.locator, 1, false);
    // With no request under way there is no controller to call, and the call has no effect.
    http.CancelRequest();
    EXPECT_TRUE(controller_.Calls().empty());
    http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file_, reports_.OnCompletion(),
                 reports_.OnProgress());
    http.CancelRequest();
    EXPECT_EQ(controller_.Calls(), std::vector<std::string>{"Cancel"});
  }
  // The scripted host does not answer the first Cancel with a completion, so the request still
  // counts as running. The destructor therefore cancels again, and only then detaches.
  EXPECT_EQ(controller_.Calls(), (std::vector<std::string>{"Cancel", "Cancel", "Detach"}));
  EXPECT_EQ(reports_.CompletionCount(), 0u);
}

// A controller whose host ends the request on a thread of its own just as the
// wrapper asks for the progress interface, which it does not answer. As the
// host's does, Detach waits for a call of the callback under way; a wait that
// cannot end (the call waits for a lock the caller of Detach holds) is cut
// after a long bound and reported, so that the fault fails instead of hanging.
class EndingController : public oru::test::ScriptedHttpController {
 public:
  void SetClient(oru::test::ScriptedHttpClient* client) { m_client = client; }

  oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
    // Queries for other interfaces go to the base class, so only the wrapper's search for progress
    // sets off the race.
    if (iid != IHttpRequestProgress::iid) return ScriptedHttpController::QueryInterface(iid, out);
    // The callback is fetched on the calling thread, before the new thread starts. Only one such
    // query is allowed per controller, since assigning to a std::thread that is still joinable
    // ends the program.
    m_call = std::thread([this, callback = m_client->Callback()] {
      Mark(m_entered);
      callback->OnError(u"https://site.test/r", oru::eNotFound);
      Mark(m_finished);
    });
    std::unique_lock lock(m_mutex);
    // Returns only once the thread has begun, so the host's call is under way while the wrapper is
    // still handling the refusal.
    m_changed.wait(lock, [&] { return m_entered; });
    *out = nullptr;
    return oru::kInterfaceNotSupported;
  }

  oru::result_t Detach() override {
    ScriptedHttpController::Detach();
    std::unique_lock lock(m_mutex);
    // If no thread was started there is nothing to wait for and Detach returns at once. Otherwise
    // it waits for OnError to return, and after 20 seconds it records that it could not.
    if (!m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_finished || !m_call.joinable(); })) {
      m_stuck = true;
    }
    return 0;
  }

  // Whether a Detach waited for a call that could not end.
  bool Stuck() {
    // Joins first, so that the host's call is over before the flag is read. It also has to happen
    // before the controller is destroyed, because a std::thread must not be joinable then.
    if (m_call.joinable()) m_call.join();
    std::lock_guard lock(m_mutex);
    return m_stuck;
  }

 private:
  void Mark(bool& flag) {
    // The flags change under the mutex, so a waiter cannot miss a change between testing its
    // condition and going to sleep.
    std::lock_guard lock(m_mutex);
    flag = true;
    m_changed.notify_all();
  }

  oru::test::ScriptedHttpClient* m_client = nullptr;
  std::thread m_call;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false;
  bool m_finished = false;
  bool m_stuck = false;
};

// The host ends a request while the wrapper is still starting it, and the
// start fails afterwards (no progress watcher): the request is ended at the
// host without waiting, under the sink's lock, for the host's call that
// needs that lock.
TEST(HttpClientStartTest, AFailedStartDoesNotWaitForTheHostsCallUnderTheLock) {
  oru::test::HttpHostFixture host;
  EndingController controller;
  oru::test::ScriptedHttpClient client{&controller};
  // Client and controller need each other: the client is built with the controller, and the
  // controller takes the callback from the client later.
  controller.SetClient(&client);
  oru::test::ScriptedHttpFactory factory{&client};
  host.Provide(IHttpClientFactory::iid, &factory);
  oru::test::StringIO file;
  Reports reports;
  {
    HttpClient http(&host.locator, 1, false);
    try {
      http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file, reports.OnCompletion(),
                   reports.OnProgress());
      ADD_FAILURE() << "no exception";
    } catch (const oru::CheckResultFailedException& e) {
      // The line of the failed check belongs to the start of the progress watcher, which is the
      // step after the host accepted the request.
      EXPECT_EQ(e.line(), 33u);
    }
    EXPECT_FALSE(controller.Stuck());
    // Read after Stuck has joined the thread. The failed start ends the request at the host once,
    // cancelling before it detaches, and destruction is checked separately below.
    EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"Cancel", "Detach"}));
  }
  // The caller learns of the failure through the exception alone; neither the host's OnError nor
  // the destructor adds a completion.
  EXPECT_EQ(reports.CompletionCount(), 0u);
}

// The wrapper over the host's own client and the local servers of site.test.
class HttpClientLocalHostTest : public ::testing::Test {
 protected:
  HttpClientLocalHostTest()
      : tls_(oru::test::HttpTestServer::Tls{oru::test::GetSitePki().ServedChain(), oru::test::GetSitePki().leaf.key}) {
    oru_host::HttpClientSettings settings;
    settings.connect_to = {plain_.ConnectTo("site.test", 80), tls_.ConnectTo("site.test", 443)};
    host_.LocalHost(settings);
    // The verdict on the servers' certificates comes from this double, which is why the settings
    // name no trust file.
    host_.Provide(ICertificateChecker::iid, &checker_);
  }

  void Get(HttpClient& http, const char16_t* url) {
    http.Request(oru::string16_t(url), HttpRequestOptions(), &file_, reports_.OnCompletion(), reports_.OnProgress());
  }

  oru::test::HttpHostFixture host_;
  oru::test::CertificateCheckerDouble checker_;
  oru::test::HttpTestServer plain_;
  oru::test::HttpTestServer tls_;
  oru::test::StringIO file_;
  Reports reports_;
};

TEST_F(HttpClientLocalHostTest, ADownloadOverTlsReportsProgressThenOneCompletion) {
  tls_.Script("/r", ScriptedResponse{302, {}, "", "/p"});
  ScriptedResponse page{200, {{"Content-Type", "Text/HTML; Charset=UTF-8"}}, std::string(3'000'000, 'a')};
  // The server stops after a third of the body, so the request is still open while the test ticks
  // and reads progress.
  page.pause_after = 1'000'000;
  tls_.Script("/p", page);
  {
    HttpClient http(&host_.locator, 0xFE08BD04, true);
    Get(http, u"https://site.test/r");
    tls_.AwaitWaiting("/p");
    // A second at a time until the host has seen the response's length.
    for (size_t seen = 1; seen < 1000; ++seen) {
      host_.Tick();
      if (reports_.AwaitProgress(seen).back().expected == 3'000'000) break;
    }
    tls_.Release("/p");
    const auto completion = reports_.AwaitCompletions()[0];
    EXPECT_EQ(completion.result, 0);
    EXPECT_EQ(completion.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(completion.url, u"https://site.test/p");
    // Equal counts mean that no report came after the completion, and the two further ticks
    // confirm it.
    EXPECT_EQ(completion.progress_before, reports_.ProgressCount());
    host_.Tick(2);
    EXPECT_EQ(completion.progress_before, reports_.ProgressCount());
  }
  // Only the body of /p is in the file; the redirect at /r added nothing.
  EXPECT_EQ(file_.text().size(), 3'000'000u);
  const auto progress = host_.LinesStartingWith("HttpClient\tProgress: ");
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.back().find("/3000000 bytes; eta: "), std::string::npos) << progress.back();
  // Each connection's chain went to the checker as the server sent it.
  const auto checks = checker_.Checks();
  // There are two checks, one for the connection that fetched /r and one for the connection that
  // fetched /p.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].chain, oru::test::GetSitePki().ServedChain());
  EXPECT_EQ(checks[0].host, "site.test");
  EXPECT_EQ(checks[0].port, 443u);
}

TEST_F(HttpClientLocalHostTest, AnUntrustedServerIsRefusedBeforeAnyRequest) {
  tls_.Script("/r", ScriptedResponse{200, {}, "secret"});
  // Set before the request starts, since the checker is asked during the TLS handshake.
  checker_.SetVerdict(kCertificateUntrusted, true);
  HttpClient http(&host_.locator, 0xFE08BD04, true);
  Get(http, u"https://site.test/r");
  EXPECT_EQ(reports_.AwaitCompletions()[0].result, oru_host::kHttpServerCertificateRefused);
  EXPECT_EQ(file_.text(), "");
  // The connection is given up before a request is sent, so the server has no record of /r and the
  // file stays empty.
  EXPECT_EQ(tls_.RequestCount("/r"), 0u);
}

TEST_F(HttpClientLocalHostTest, StatusesAndUploads) {
  plain_.Script("/none", ScriptedResponse{204});
  plain_.Script("/up", ScriptedResponse{200, {}, "ok"});
  HttpClient http(&host_.locator, 0x635AEB7D, true);
  Get(http, u"http://site.test/none");
  EXPECT_EQ(reports_.AwaitCompletions(1).back().result, 0);
  // Nothing is scripted for this path, and the server's answer ends as eUnspecified like any
  // status that is no success.
  Get(http, u"http://site.test/missing");
  EXPECT_EQ(reports_.AwaitCompletions(2).back().result, oru::eUnspecified);
  oru::test::StringIO report("report bytes");
  http.Upload(oru::string16_t(u"http://site.test/up"), &report, reports_.OnCompletion(), reports_.OnProgress());
  EXPECT_EQ(reports_.AwaitCompletions(3).back().result, 0);
  const auto requests = plain_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // Index 2 is the third request in the order of arrival, after the two downloads. An upload
  // travels as a POST with the stream's bytes as its body.
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "report bytes");
}

TEST_F(HttpClientLocalHostTest, CancelEndsTheRequestOnceAndDestructionEndsItSilently) {
  ScriptedResponse held{200, {}, "late"};
  held.hold = true;
  plain_.Script("/held", held);
  {
    HttpClient http(&host_.locator, 1, true);
    // Cancelling an idle wrapper must leave it usable for the request that follows.
    http.CancelRequest();
    Get(http, u"http://site.test/held");
    plain_.AwaitWaiting("/held", 1);
    http.CancelRequest();
    // The host's own client reports a cancelled request as an error, so here Cancel leads to a
    // completion with that code, unlike with the scripted host.
    EXPECT_EQ(reports_.AwaitCompletions()[0].result, static_cast<oru::result_t>(0x80000051));

    Get(http, u"http://site.test/held");
    // The second held request is still at the server when the scope ends, so the destructor meets
    // a request in flight.
    plain_.AwaitWaiting("/held", 2);
  }
  // The cancelled request may have ended before the host let go of it; no
  // report comes once the wrapper is gone.
  const size_t at_destruction = reports_.CompletionCount();
  EXPECT_LE(at_destruction, 2u);
  plain_.Release("/held");
  plain_.AwaitIdle();
  while (host_.factory->ActiveRequests() != 0) std::this_thread::yield();
  // The server has let its late answer go and the host has finished its requests, so a stray
  // completion would have shown up by now.
  EXPECT_EQ(reports_.CompletionCount(), at_destruction);
}

}  // namespace
}  // namespace platform_util

#include "platform_utils/http_progress_watcher.h"

#include <gtest/gtest.h>

#include "doubles/http_host_fixture.h"
#include "doubles/scripted_http_host.h"
#include "doubles/string_io.h"
#include "platform_utils/http_client.h"
#include "runtime/exception.h"

namespace platform_util {
namespace {

TEST(EstimateTimeLeftTest, FromTheRemainingBytesAndTheSpeed) {
  const struct {
    uint64_t transferred;
    uint64_t expected;
    uint64_t speed;
    uint32_t eta;
  } cases[] = {
      {1000, 5000, 1, 4000},
      {3000, 5000, 1, 2000},
      {0, 5000, 1, kUnknownTimeLeft},
      {1000, 0, 1, kUnknownTimeLeft},
      {1000, 5000, 0, kUnknownTimeLeft},
      {5000, 5000, 1, 0},
      {6000, 5000, 1, 0},
      {1, 0x1'0000'0001ull, 1, kLongestTimeLeft},
      {1, 0x1'0000'0000ull, 1, 0xFFFFFFFFu - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transferred);
    EXPECT_EQ(EstimateTimeLeft(c.transferred, c.expected, c.speed), c.eta);
  }
}

TEST(HttpProgressWatcherTest, AWatcherThatCannotBeMadeEndsTheRequestItWasFor) {
  oru::test::HttpHostFixture host;
  oru::test::ScriptedHttpController controller;
  oru::test::ScriptedHttpClient client(&controller);
  oru::test::ScriptedHttpFactory factory(&client);
  oru::test::StringIO file;
  host.Provide(IHttpClientFactory::iid, &factory);
  host.Provide(ITimer::iid, nullptr);
  HttpClient http(&host.locator, 1, false);
  const auto request = [&] {
    http.Request(oru::string16_t(u"https://site.test/r"), HttpRequestOptions(), &file,
                 [](oru::result_t, const oru::string8_t&, const oru::string16_t&) {},
                 [](uint64_t, uint64_t, uint32_t) {});
  };
  EXPECT_THROW(request(), oru::GetInterfaceException);
  EXPECT_EQ(controller.Calls(), (std::vector<std::string>{"Cancel", "Detach"}));
  EXPECT_EQ(controller.RefCount(), 1u);
  host.Provide(ITimer::iid, host.timer.get());
  EXPECT_NO_THROW(request());
  EXPECT_EQ(host.timer->ArmedCount(), 1u);
}

}  // namespace
}  // namespace platform_util

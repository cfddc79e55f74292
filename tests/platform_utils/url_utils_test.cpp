#include "platform_utils/url_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/fake_service_locator.h"
#include "oru_host/network/http_client.h"
#include "platform_utils/public/url_service.h"
#include "platform_utils/url.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"

namespace url_utils {
namespace {

std::string Text(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

TEST(ResolveRelativeUrlTest, LinksBecomeAbsoluteOnTheirPage) {
  const struct {
    const char* link;
    const char* page;
    const char* absolute;
  } cases[] = {
      {"img/i.ico", "s://h/a/b.html", "s://h/a/img/i.ico"},
      {"//c/i.ico", "s://h/a/b.html", "s://c/i.ico"},
      {"/i.ico", "s://h/a/b.html", "s://h/i.ico"},
      {"i.ico", "s://h/", "s://h/i.ico"},
      {"i.ico", "s://h/a/", "s://h/a/i.ico"},
      {"../i.ico", "s://h/a/b", "s://h/a/../i.ico"},
      {"https://o/i.ico", "s://h/a", "https://o/i.ico"},
      {"", "s://h/a", ""},
      // The page's query stays behind a resolved path...
      {"/i.ico", "s://h/a?x=1", "s://h/i.ico?x=1"},
      {"i.ico", "s://h/a?x=1", "s://h/i.ico?x=1"},
      // ...unless the link brings its own.
      {"i.ico?v=2", "s://h/a?x=1", "s://h/i.ico?v=2"},
      {"/i.ico?v=2#f", "s://h/a?x=1", "s://h/i.ico?v=2#f"},
      {"i.ico#f", "s://h/a?x=1", "s://h/i.ico?x=1#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.link) + " on " + c.page);
    EXPECT_EQ(Text(ResolveRelativeUrl(oru::string8_t(c.link), oru::string8_t(c.page))), c.absolute);
  }
}

TEST(ResolveRelativeUrlTest, AnUnparsablePageThrows) {
  EXPECT_THROW((void)ResolveRelativeUrl(oru::string8_t("i.ico"), oru::string8_t("s://")), oru::network::UrlSyntaxError);
}

TEST(IsHttpsUrlTest, OnlyTheExactSchemeCounts) {
  EXPECT_TRUE(IsHttpsUrl("https://h/x"));
  EXPECT_FALSE(IsHttpsUrl("HTTPS://h"));
  EXPECT_FALSE(IsHttpsUrl("http://h"));
  EXPECT_FALSE(IsHttpsUrl("s:"));
}

// Records what it was given and answers a chosen code with a fixed text.
class RecordingUrlService : public oru::UncountedObjectImpl<IUrlService> {
 public:
  oru::result_t ConvertUrl(const char* url, const uint32_t* mode, uint32_t options, oru::string8_t* out) override {
    last_url = url;
    last_mode = *mode;
    last_options = options;
    if (answer < 0) return answer;
    *out = oru::string8_t("converted");
    return answer;
  }
  oru::result_t answer = 0;
  std::string last_url;
  uint32_t last_mode = 99;
  uint32_t last_options = 0;

 protected:
  void DeleteThis() override {}
};

TEST(ConvertUrlTest, HandsTheUtf8TextToTheHostsUrlService) {
  oru::test::FakeServiceLocator locator;
  RecordingUrlService service;
  locator.Provide(IUrlService::iid, &service);
  EXPECT_EQ(Text(ConvertUrl(oru::string8_t("https://h/\xC3\xA9"), &locator)), "converted");
  EXPECT_EQ(service.last_url, "https://h/\xC3\xA9");
  EXPECT_EQ(service.last_mode, 1u);
  EXPECT_EQ(service.last_options, 0x7Du);
  EXPECT_EQ(Text(ConvertUrl(oru::string16_t(u"https://h/\u00E9"), &locator)), "converted");
  EXPECT_EQ(service.last_url, "https://h/\xC3\xA9");
  EXPECT_EQ(service.last_mode, 0u);
}

TEST(ConvertUrlTest, TheHostsServiceGivesTheTextBack) {
  oru::test::FakeServiceLocator locator;
  const auto service = oru_host::UrlService::Create();
  locator.Provide(IUrlService::iid, service.get());
  EXPECT_EQ(Text(ConvertUrl(oru::string8_t("https://site.test/p?q#f"), &locator)), "https://site.test/p?q#f");
}

TEST(ConvertUrlTest, MissingOrFailingServiceAndBadTextThrowResultChecks) {
  oru::test::FakeServiceLocator locator;
  try {
    (void)ConvertUrl(oru::string8_t("x"), &locator);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 28u);
    EXPECT_EQ(e.result(), oru::eNoInterface);
  }
  RecordingUrlService service;
  service.answer = oru::eAccessDenied;
  locator.Provide(IUrlService::iid, &service);
  try {
    (void)ConvertUrl(oru::string8_t("x"), &locator);
    ADD_FAILURE() << "no exception";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.line(), 32u);
    EXPECT_EQ(e.result(), oru::eAccessDenied);
  }
  const char16_t lone[] = {u'h', 0xD800, 0};
  EXPECT_THROW((void)ConvertUrl(oru::string16_t(lone), &locator), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace url_utils

#include "platform_utils/favicon_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/system/clock.h"

namespace favicon {
namespace {

std::string Text(const oru::string8_t& s) { return std::string(s.data(), s.size()); }

oru::string16_t Domain(int i) {
  // Appended piece by piece: GCC 12 at -O3 takes the literal-plus-string form for an
  // overlapping memcpy (-Wrestrict false positive, GCC bug 105651).
  std::string name = "d";
  name += std::to_string(i);
  name += ".test";
  return oru::string16_t(std::u16string(name.begin(), name.end()).c_str());
}

FaviconInfo Info(const char* url) {
  FaviconInfo info;
  info.type = oru::string8_t("image/png");
  info.url = oru::string8_t(url);
  return info;
}

FaviconBytes Bytes(uint8_t b) {
  FaviconBytes bytes;
  bytes.push_back(b);
  return bytes;
}

class FaviconCacheTest : public ::testing::Test {
 protected:
  win32::ManualClock clock_;
  win32::ScopedClockOverride installed_{clock_};
  FaviconCache cache_;
};

TEST_F(FaviconCacheTest, FindsADomainInAnyLetterCaseAndCopiesItOut) {
  cache_.Store(oru::string16_t(u"site.test"), Info("https://site.test/favicon.ico"), Bytes(7));
  FaviconInfo info;
  FaviconBytes bytes;
  EXPECT_TRUE(cache_.Find(oru::string16_t(u"Site.TEST"), &info, &bytes));
  EXPECT_EQ(Text(info.url), "https://site.test/favicon.ico");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_FALSE(cache_.Find(oru::string16_t(u"other.test"), &info, &bytes));
}

TEST_F(FaviconCacheTest, StoringAKnownDomainReplacesItsEntry) {
  cache_.Store(oru::string16_t(u"site.test"), Info("old"), Bytes(1));
  cache_.Store(oru::string16_t(u"SITE.test"), Info("new"), Bytes(2));
  FaviconInfo info;
  FaviconBytes bytes;
  ASSERT_TRUE(cache_.Find(oru::string16_t(u"site.test"), &info, &bytes));
  EXPECT_EQ(Text(info.url), "new");
  EXPECT_EQ(bytes[0], 2);
}

TEST_F(FaviconCacheTest, AFullCacheEvictsEveryEntryUnusedForAnHour) {
  for (int i = 0; i < 60; ++i) cache_.Store(Domain(i), Info("old"), Bytes(0));
  clock_.Advance(1000);
  for (int i = 60; i < 100; ++i) cache_.Store(Domain(i), Info("young"), Bytes(0));
  clock_.Advance(3'600'000);
  FaviconInfo info;
  FaviconBytes bytes;
  // A lookup refreshes an entry, whatever its age.
  ASSERT_TRUE(cache_.Find(Domain(0), &info, &bytes));
  cache_.Store(Domain(100), Info("new"), Bytes(0));
  EXPECT_TRUE(cache_.Find(Domain(0), &info, &bytes));
  for (int i = 1; i < 60; ++i) EXPECT_FALSE(cache_.Find(Domain(i), &info, &bytes)) << i;
  for (int i = 60; i <= 100; ++i) EXPECT_TRUE(cache_.Find(Domain(i), &info, &bytes)) << i;
}

TEST_F(FaviconCacheTest, AFullCacheOfYoungEntriesEvictsTheLeastRecentlyUsed) {
  for (int i = 0; i < 100; ++i) {
    cache_.Store(Domain(i), Info("x"), Bytes(0));
    clock_.Advance(10);
  }
  FaviconInfo info;
  FaviconBytes bytes;
  ASSERT_TRUE(cache_.Find(Domain(0), &info, &bytes));
  cache_.Store(Domain(100), Info("x"), Bytes(0));
  EXPECT_TRUE(cache_.Find(Domain(0), &info, &bytes));
  EXPECT_FALSE(cache_.Find(Domain(1), &info, &bytes));
  EXPECT_TRUE(cache_.Find(Domain(2), &info, &bytes));
  EXPECT_TRUE(cache_.Find(Domain(100), &info, &bytes));
}

}  // namespace
}  // namespace favicon

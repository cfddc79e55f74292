/*
 * Drives the report database cache through its factory, the way a client would: a database is put
 * into the locator, the factory makes a cache, and the tests set, read, delete and count records.
 * Some tests run over the SQLite host to see records stored and kept across a reopening; others
 * use a double that can make values grow during a read, refuse calls or record settings. A manual
 * clock decides how much of a lifetime has passed, and the trace lines show which results the
 * cache treats as failures.
 */
#include "diagnostics/report_db_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/logics/small_component_logics.h"
#include "doubles/logic_test_core.h"
#include "doubles/report_db_double.h"
#include "doubles/temp_folder.h"
#include "oru_host/storage/report_db_host.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);
constexpr oru::result_t kInvalidArgument = static_cast<oru::result_t>(0x80000046);
// This is the code the cache hands out. The host has its own, traced as 0x800000c5, which is
// converted to this one on the way back.
constexpr oru::result_t kNotFound = static_cast<oru::result_t>(0x8000004C);
// Lifetimes and remaining times are in units of 100 ns, while ManualClock::Advance takes
// milliseconds.
constexpr int64_t kSecond = 10'000'000;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The cache as the product gets it: through the objects-cache factory over
// the report database the locator gives.
class ReportDbCacheTest : public ::testing::Test {
 protected:
  ReportDbCacheTest() {
    // Has to be set before the factory is asked for a cache. It is state shared by the whole
    // process, so the destructor clears it again for the tests that follow.
    SetReportDbObjectsCacheMaker(&MakeReportDbCache);
    product_platform::ILogic* made = nullptr;
    kReportDbObjectsCacheFactoryRegistration.creator(&made, setting.context);
    logic = oru::objptr_t<product_platform::ILogic>(made);
    logic->QueryInterface(IReportDbObjectsCacheFactory::iid, factory.put_void());
  }
  ~ReportDbCacheTest() override { SetReportDbObjectsCacheMaker(nullptr); }

  // A cache named "DnxCache" (or `name`) over `db`; null with *rc the failure.
  oru::objptr_t<IObjectsCache> Make(IReportDb* db, ReportDbCacheParameters parameters, oru::result_t* rc = nullptr) {
    // The factory takes no database as an argument, so the locator must offer `db` before
    // CreateObjectsCache runs.
    setting.locator.Provide(IReportDb::iid, db);
    oru::objptr_t<oru::IObject> object;
    const oru::result_t made = factory->CreateObjectsCache(&parameters, object.put());
    if (rc != nullptr) *rc = made;
    oru::objptr_t<IObjectsCache> cache;
    if (object) object->QueryInterface(IObjectsCache::iid, cache.put_void());
    return cache;
  }
  oru::objptr_t<IObjectsCache> Make(IReportDb* db) {
    return Make(db, ReportDbCacheParameters{0, oru::string16_t(u"DnxCache"), false, false});
  }

  static oru::result_t Set(IObjectsCache* cache, const std::string& key, const std::string& value, int64_t lifetime) {
    const std::vector<uint8_t> k = Bytes(key);
    const std::vector<uint8_t> v = Bytes(value);
    // Key and value go in as begin and end pointers. For an empty key the two are equal, and may
    // both be null.
    return cache->Set(k.data(), k.data() + k.size(), v.data(), v.data() + v.size(), &lifetime);
  }
  struct Got {
    oru::result_t rc;
    std::string value;
    int64_t remaining;
  };
  Got Get(IObjectsCache* cache, const std::string& key) {
    const std::vector<uint8_t> k = Bytes(key);
    oru::types::vector_t<uint8_t> value;
    // Starts at -1, so that a remaining time of 0 in a test shows that Get wrote it.
    int64_t remaining = -1;
    const oru::result_t rc = cache->Get(k.data(), k.data() + k.size(), &value, &remaining);
    return {rc, std::string(value.begin(), value.end()), remaining};
  }
  static oru::result_t Delete(IObjectsCache* cache, const std::string& key) {
    const std::vector<uint8_t> k = Bytes(key);
    return cache->Delete(k.data(), k.data() + k.size());
  }
  // Failed calls are traced at level 300. The count runs over the whole test, so a second failure
  // shows as 2.
  size_t Failures() const { return setting.Lines(300).size(); }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder root;
  product_platform::test::LogicTestSetting setting;
  // Declared after `setting`, so the factory and the logic are released before the context they
  // were created from goes away.
  oru::objptr_t<product_platform::ILogic> logic;
  oru::objptr_t<IReportDbObjectsCacheFactory> factory;
};

TEST_F(ReportDbCacheTest, RecordsLiveExpireAndAreDeletedInTheSqliteDatabase) {
  const oru::objptr_t<oru_host::ReportDbHost> db = oru_host::ReportDbHost::Open(root.File("reports.db"));
  ASSERT_TRUE(db);
  const oru::objptr_t<IObjectsCache> cache = Make(db.get());
  ASSERT_TRUE(cache);
  EXPECT_TRUE(setting.HasLine(700, "ReportDbCache\tInitDB(DnxCache, 1) succeeded"));

  // A lifetime of 0: the value, nothing left of its time.
  ASSERT_EQ(Set(cache.get(), "a", "first", 0), 0);
  Got got = Get(cache.get(), "a");
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.value, "first");
  EXPECT_EQ(got.remaining, 0);

  // Time left, and what passes of it.
  ASSERT_EQ(Set(cache.get(), "b", "second", 60 * kSecond), 0);
  EXPECT_TRUE(setting.HasLine(700, "ReportDbCache\tSet: record will expire in 60 seconds"));
  // 20 of the 60 seconds pass, which leaves 40.
  clock.Advance(20'000);
  got = Get(cache.get(), "b");
  EXPECT_EQ(got.value, "second");
  EXPECT_EQ(got.remaining, 40 * kSecond);
  // Now 80 seconds have passed since the record was set, 20 more than its lifetime. The trace
  // shows the raw -20, while the caller gets 0.
  clock.Advance(60'000);
  got = Get(cache.get(), "b");
  // The result code does not tell an expired record from a live one; a caller has to look at the
  // remaining time.
  EXPECT_EQ(got.rc, 0);  // expired, still answered
  EXPECT_EQ(got.remaining, 0);
  EXPECT_TRUE(setting.HasLine(700, "ReportDbCache\tGet: record will expire in -20 seconds"));

  // A key never set: not found, untraced.
  EXPECT_EQ(Get(cache.get(), "never").rc, kNotFound);
  // A missing key is an ordinary answer, so it must not show up among the traced failures.
  EXPECT_EQ(Failures(), 0u);

  // Deleted until set again.
  ASSERT_EQ(Delete(cache.get(), "a"), 0);
  EXPECT_EQ(Get(cache.get(), "a").rc, kNotFound);
  ASSERT_EQ(Set(cache.get(), "a", "again", kSecond), 0);
  got = Get(cache.get(), "a");
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.value, "again");

  uint64_t count = 0;
  EXPECT_EQ(cache->GetCount(&count), 0);
  // The two are "a", which was set again after its deletion, and "b", which has expired but still
  // counts. Asking for "never" added nothing.
  EXPECT_EQ(count, 2u);
}

TEST_F(ReportDbCacheTest, ANewCacheAfterARestartReadsWhatWasWritten) {
  {
    const oru::objptr_t<oru_host::ReportDbHost> db = oru_host::ReportDbHost::Open(root.File("reports.db"));
    const oru::objptr_t<IObjectsCache> cache = Make(db.get());
    ASSERT_TRUE(cache);
    ASSERT_EQ(Set(cache.get(), "kept", "value", 3600 * kSecond), 0);
    const IObjectsCache::Entry entries[] = {{{}, {}, kSecond}};
    // An empty key is a key too.
    ASSERT_EQ(cache->SetEntries(std::begin(entries), std::end(entries)), 0);
    // Takes the database back from the locator, so that it does not hold on to the first host
    // beyond this block. At the end of the block the cache goes first and then the host, before
    // the same file is opened again.
    setting.locator.Provide(IReportDb::iid, nullptr);
  }
  const oru::objptr_t<oru_host::ReportDbHost> db = oru_host::ReportDbHost::Open(root.File("reports.db"));
  const oru::objptr_t<IObjectsCache> cache = Make(db.get());
  ASSERT_TRUE(cache);
  const Got got = Get(cache.get(), "kept");
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.value, "value");
  // The manual clock has not moved in between, so the full hour is left.
  EXPECT_EQ(got.remaining, 3600 * kSecond);
  EXPECT_EQ(Get(cache.get(), "").rc, 0);
}

TEST_F(ReportDbCacheTest, TheLargestLifetimeSaturatesAtTheLatestTime) {
  oru::test::ReportDbDouble db;
  const oru::objptr_t<IObjectsCache> cache = Make(&db);
  ASSERT_TRUE(cache);
  // The present time plus this lifetime would overflow a signed 64-bit value. The expiry stops at
  // the largest value instead, so what remains is that value minus the present time.
  ASSERT_EQ(Set(cache.get(), "k", "v", std::numeric_limits<int64_t>::max()), 0);
  const Got got = Get(cache.get(), "k");
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.remaining,
            std::numeric_limits<int64_t>::max() - static_cast<int64_t>(clock.SystemTimeAsFileTime()));
}

TEST_F(ReportDbCacheTest, AValueGrowingWhileReadIsReadOnALaterTryUpToFiveTries) {
  // Each growing read adds one "*" to the stored value and costs one try. With four of them the
  // fifth try returns "v****"; with five all tries are used up, and the caller gets an error and
  // an empty value.
  const struct {
    int grows;
    oru::result_t rc;
    std::string value;
  } cases[] = {
      {0, 0, "v"},
      {1, 0, "v*"},
      {4, 0, "v****"},
      {5, kUnexpected, ""},
  };
  for (const auto& c : cases) {
    oru::test::ReportDbDouble db;
    const oru::objptr_t<IObjectsCache> cache = Make(&db);
    ASSERT_TRUE(cache);
    ASSERT_EQ(Set(cache.get(), "k", "v", kSecond), 0);
    // Set after the record is written, so that the growth falls on the reads of Get.
    db.grow_reads = c.grows;
    const Got got = Get(cache.get(), "k");
    EXPECT_EQ(got.rc, c.rc) << c.grows;
    EXPECT_EQ(got.value, c.value) << c.grows;
  }
}

TEST_F(ReportDbCacheTest, TheNameAndTheSettingsReachTheDatabase) {
  oru::result_t rc = 0;
  oru::test::ReportDbDouble empty;
  EXPECT_FALSE(Make(&empty, ReportDbCacheParameters{0, oru::string16_t(), false, false}, &rc));
  EXPECT_EQ(rc, kInvalidArgument);
  // Slot 3 is InitDB. A cache without a name is refused before the database is called at all.
  EXPECT_EQ(empty.Calls(3), 0u);

  oru::test::ReportDbDouble db;
  // The last value needs more than 32 bits: cut to 32 bits it would arrive as 2 and fail the
  // comparison below.
  ReportDbCacheParameters parameters{0, oru::string16_t(u"DnxCache"), false, false, 30, 31, 0x100000002ull};
  ASSERT_TRUE(Make(&db, parameters, &rc));
  EXPECT_EQ(db.Settings(), (std::vector<std::pair<uint32_t, uint64_t>>{{13, 30}, {14, 31}, {17, 0x100000002ull}}));

  // The host's codes come back converted: its "not found" for InitDB.
  oru::test::ReportDbDouble refusing;
  refusing.FailSlot(3, oru::test::ReportDbDouble::kNotFound);
  EXPECT_FALSE(Make(&refusing, parameters, &rc));
  EXPECT_EQ(rc, kNotFound);
  EXPECT_TRUE(setting.HasLine(300, "ReportDbCache\tInitDB(DnxCache, 1) failed with error 0x800000c5"));
}

TEST_F(ReportDbCacheTest, HostFailuresAreTracedAndReturnedConverted) {
  const oru::objptr_t<oru_host::ReportDbHost> db = oru_host::ReportDbHost::Open(":memory:");
  const oru::objptr_t<IObjectsCache> cache = Make(db.get());
  ASSERT_TRUE(cache);
  ASSERT_EQ(Set(cache.get(), "k", "v", kSecond), 0);
  // A failing slot stays in force until it is set back to 0. Get runs into slot 6, Set into slot
  // 11 and GetCount into slot 12.
  db->FailSlot(6, static_cast<oru::result_t>(0x800000D1));
  EXPECT_EQ(Get(cache.get(), "k").rc, static_cast<oru::result_t>(0x80010105));
  EXPECT_EQ(Failures(), 1u);
  // Cleared first, so that the next failure can come from slot 11 alone.
  db->FailSlot(6, 0);
  db->FailSlot(11, static_cast<oru::result_t>(0x800000C2));
  EXPECT_EQ(Set(cache.get(), "k", "v", kSecond), static_cast<oru::result_t>(0x8000006B));
  EXPECT_EQ(Failures(), 2u);
  // Any value other than 0 will do: it shows that GetCount resets the count even when it fails.
  uint64_t count = 7;
  db->FailSlot(12, static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(cache->GetCount(&count), static_cast<oru::result_t>(0x80000040));
  EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace bl_lib

/*
 * Runs WlanCategorizer against scripted host services and a manual clock. A judgement starts from
 * local facts (authentication, cipher, the database of popular names, the category of the
 * adapter), then asks the reputation service and merges its answer in. The fixture's locator
 * supplies the services, and Create loads the database, so the file and the variables must be in
 * place before it. Time moves when a test advances the clock, so a judgement that has to wait runs
 * on a worker thread while the test thread moves the clock or calls Stop.
 */
#include "network/wlan_categorizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/md5_hasher.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/temp_folder.h"
#include "doubles/test_pki.h"
#include "network/public/network_sources.h"
#include "oru_host/network/wlan_judgement_services.h"
#include "oru_host/network/wlan_sources.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace network {
namespace {

using oru_host::ReputationScript;
using Timing = ReputationScript::Timing;

// The first two values go into the authentication field and the rest into the cipher field, so the
// two zeros mean different things.
constexpr uint32_t kOpen = 0;
constexpr uint32_t kRsnaPsk = 6;
constexpr uint32_t kNone = 0;
constexpr uint32_t kWep40 = 1;
constexpr uint32_t kCcmp = 3;
constexpr uint32_t kWep104 = 4;
constexpr uint32_t kWep = 5;

// Lives as a member of the fixture and is not reference counted, which is why DeleteThis does
// nothing. The fixed bytes can be recognised later in the request sent to the cloud.
class MachineIdDouble final : public oru::UncountedObjectImpl<IMachineIdGuid> {
 public:
  oru::result_t GetMachineId(std::array<uint8_t, 16>& id) override {
    id.fill(0xA5);
    return 0;
  }

 protected:
  void DeleteThis() override {}
};

// The ssid is stored without a terminator, so ssidLength alone says where it ends. The two adapter
// values form the start of the adapter GUID, which is traced as
// {6666AAAA-1234-0000-0000-000000000000}. They are the same in every record made here, so a
// category set for one record holds for the others.
WlanConnectionRecord Record(const std::string& ssid, uint32_t authentication, uint32_t cipher) {
  WlanConnectionRecord record;
  record.flags = wlan_record_flags::kConnected;
  record.ssidLength = static_cast<uint32_t>(ssid.size());
  std::memcpy(record.ssid, ssid.data(), ssid.size());
  record.bssidLength = 6;
  for (uint8_t i = 0; i < 6; ++i) record.bssid[i] = static_cast<uint8_t>(0x20 + i);
  record.authentication = authentication;
  record.cipher = cipher;
  record.adapterData1 = 0x6666AAAA;
  record.adapterData2 = 0x1234;
  record.signalQuality = 70;
  return record;
}

// Makes one entry of the popular name database: the 16 raw bytes of the MD5 of the name.
std::vector<uint8_t> Digest(const std::string& ssid) {
  zad_common::Md5Hasher hasher;
  hasher.Update(ssid.data(), ssid.size());
  hasher.Final();
  return std::vector<uint8_t>(hasher.digest().begin(), hasher.digest().end());
}

// Despite its name, this can also script a quiet answer: flags 0 is traced as loud, 1 as not loud,
// and 2 raises the override flag.
ReputationScript Loud(uint32_t verdict, uint32_t security, uint32_t flags, std::vector<uint32_t> codes,
                      Timing timing = Timing::kAtOnce) {
  ReputationScript script;
  script.timing = timing;
  script.response.verdict = verdict;
  script.response.security = security;
  script.response.flags = flags;
  for (const uint32_t code : codes) script.response.codes.push_back(code);
  return script;
}

class WlanCategorizerTest : public ::testing::Test {
 protected:
  WlanCategorizerTest() {
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(IMachineIdGuid::iid, &machine_id);
    // One object serves both interfaces, and each cast picks the base that belongs to the iid it
    // is registered under.
    setting.locator.Provide(IWlanScanList::iid, static_cast<IWlanScanList*>(sources.get()));
    setting.locator.Provide(IWlanConnections::iid, static_cast<IWlanConnections*>(sources.get()));
    setting.locator.Provide(network_services::INetworkCategoryProvider::iid,
                            static_cast<network_services::INetworkCategoryProvider*>(categories.get()));
    setting.locator.Provide(INetworkReputationService::iid, reputation.get());
    environment.SetVariable(u"PCID", u"{01234567-89ab-cdef-0123-456789abcdef}");
    environment.SetVariable(u"PopSSIDFile", folder.Wide("popular.bin"));
    // Two digests laid end to end make a file of 32 bytes, which is loaded as 2 entries.
    std::vector<uint8_t> database = Digest("Airport");
    const std::vector<uint8_t> other = Digest("Station");
    database.insert(database.end(), other.begin(), other.end());
    oru::test::WriteFileBytes(folder.File("popular.bin"), database);
    categories->SetCategory(AdapterGuidOf(Record("x", 0, 0)), 2, false);
  }
  // The destructor body runs before any member is destroyed, so the service is shut down while the
  // clock and the locator still exist.
  ~WlanCategorizerTest() override { reputation->Shutdown(); }

  // The start values show whether an output was written. No test expects verdict 77, so Categorize
  // has to reset the verdict even when the cloud gives none.
  struct Judged {
    NetworkType type = 99;
    SecuringType securing = 99;
    std::optional<uint32_t> verdict = 77;
    std::vector<uint32_t> flaws;
  };
  // Makes a new categoriser for each call, so the services and the database set up just before are
  // the ones used. The 1234 placed in the list must be gone afterwards, which proves that
  // Categorize clears what the caller passes in.
  Judged Judge(const WlanConnectionRecord& record) {
    const oru::objptr_t<WlanCategorizer> categorizer = WlanCategorizer::Create(&setting.locator);
    Judged judged;
    oru::vector_t<uint32_t> flaws;
    flaws.push_back(1234);
    EXPECT_EQ(categorizer->Categorize(record, judged.type, judged.securing, judged.verdict, flaws), 0);
    judged.flaws.assign(flaws.begin(), flaws.end());
    return judged;
  }
  // Judges on a thread of its own while this one moves the clock as the
  // waits ask: each pending wait is made due.
  Judged JudgeWhileTheClockRuns(const WlanConnectionRecord& record) {
    std::atomic<bool> finished{false};
    Judged judged;
    std::thread worker([&] {
      judged = Judge(record);
      finished = true;
    });
    // The manual clock stands still by itself, so without this loop a wait in the worker would
    // never run out. With no wait pending the worker is still computing, and the loop just yields.
    // The result is read after the join, when the worker has finished writing it.
    while (!finished) {
      if (clock.PendingWaits() > 0) {
        clock.Advance(kCloudReputationTimeoutMs);
      } else {
        std::this_thread::yield();
      }
    }
    worker.join();
    return judged;
  }

  // Members are built in this order and destroyed in reverse. The clock and its override come
  // first, so they are in force before the host services are created and until those are gone; the
  // environment precedes the setting that takes its address.
  win32::ManualClock clock;
  win32::ScopedClockOverride clock_override{clock};
  oru::test::TempFolder folder;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  MachineIdDouble machine_id;
  oru::objptr_t<oru_host::WlanNetworkSources> sources = oru_host::WlanNetworkSources::Create();
  oru::objptr_t<oru_host::NetworkCategoryHost> categories = oru_host::NetworkCategoryHost::Create();
  oru::objptr_t<oru_host::NetworkReputationHost> reputation = oru_host::NetworkReputationHost::Create();
};

// A marker for the os_category column, not a category: the loop then uses category 2 and takes the
// reputation service out of the locator.
constexpr uint32_t kNoService = 0xFFFFFFFF;

struct Case {
  const char* name;
  WlanConnectionRecord record;
  std::optional<ReputationScript> cloud;  // none: not scripted, the service answers an error
  // What the category provider fails with; 0 lets it answer with os_category.
  oru::result_t category_failure;
  uint32_t os_category;
  std::vector<uint32_t> flaws;
  SecuringType securing;
  NetworkType type;
  std::optional<uint32_t> verdict;
  uint32_t trace_level;
  const char* trace;  // a part of one line at that level
};

// Scripts a request that is never answered. The argument decides whether a cancel ends it or
// leaves it hanging as well.
ReputationScript Silent(bool ignores_cancel) {
  ReputationScript script;
  script.timing = Timing::kNever;
  script.ignoresCancel = ignores_cancel;
  return script;
}

// A loud verdict of 1, 2 or 3 replaces the type taken from the adapter's category, while 0 leaves
// it: category 3 stays work. A quiet answer gives no verdict and changes neither type nor
// securing, yet its flaw codes still count, so code 2 adds flaw 20 to a network that stays secure.
// The override flag turns both type and securing to unknown but keeps the local flaw 10.
TEST_F(WlanCategorizerTest, TheLocalAndTheCloudJudgementsCombine) {
  const uint32_t unsecure = securing_type::kUnsecure;
  const uint32_t secure = securing_type::kSecure;
  // Locally, open without a cipher gives flaw 10, open with a WEP cipher gives 30, and so does a
  // protected network without a cipher; a popular name gives 40. Any of these makes the local
  // securing unsecure. Categories 1, 2 and 3 become public, home and work, and a failed lookup
  // falls back to public. In "merged" the cloud codes 3 and 0 repeat what was found locally, and
  // the combined list still holds 10 and 40 once each.
  const Case cases[] = {
      {"open", Record("Cafe", kOpen, kNone), {}, 0, 1, {10}, unsecure, network_type::kPublic, {}, 700,
       "Local reputation for {Cafe}: network type = 1 securing type = 2 local security flaws: 10"},
      {"open wep", Record("Cafe", kOpen, kWep), {}, 0, 2, {30}, unsecure, network_type::kHome, {}, 500,
       "Ignore potentially missing password on network with WEP cipher"},
      {"open wep40", Record("Cafe", kOpen, kWep40), {}, 0, 2, {30}, unsecure, network_type::kHome, {}, 500,
       "Ignore potentially missing password on network with WEP cipher"},
      {"open wep104", Record("Cafe", kOpen, kWep104), {}, 0, 2, {30}, unsecure, network_type::kHome, {}, 500,
       "Ignore potentially missing password on network with WEP cipher"},
      {"popular", Record("Station", kRsnaPsk, kCcmp), {}, 0, 2, {40}, unsecure, network_type::kHome, {}, 700,
       "Popular ssid local database has 2 entries."},
      {"wpa2", Record("Home", kRsnaPsk, kCcmp), {}, 0, 3, {}, secure, network_type::kWork, {}, 700,
       "Got network category from CategoryProvider for adapter ID {6666AAAA-1234-0000-0000-000000000000}, "
       "category 3"},
      {"no category", Record("Home", kRsnaPsk, kCcmp), {}, static_cast<oru::result_t>(0x80000046), 3, {}, secure,
       network_type::kPublic, {}, 500, "Failed to get network category by adapter ID, error 0x80000046"},
      {"not open, no cipher", Record("Home", kRsnaPsk, kNone), {}, 0, 2, {30}, unsecure, network_type::kHome, {},
       700, "combined security flaws: [30]"},
      {"loud home", Record("Home", kRsnaPsk, kCcmp), Loud(2, 1, 0, {}), 0, 3, {}, secure, network_type::kHome, 2,
       700, "Dnx reputation for {Home}: network type = 2 securing type = 1 isLoud - true raw dnx security flaws: "},
      {"loud verdict 0", Record("Home", kRsnaPsk, kCcmp), Loud(0, 1, 0, {}), 0, 3, {}, secure, network_type::kWork,
       0, 700, "dnx verdict - available dnx override flag = 0"},
      {"loud insecure", Record("Home", kRsnaPsk, kCcmp), Loud(1, 2, 0, {}), 0, 3, {}, unsecure,
       network_type::kPublic, 1, 700, "Successfully get wlan reputation from dnx: result = 0x00000000"},
      {"override", Record("Cafe", kOpen, kNone), Loud(0, 0, 2, {}), 0, 3, {10}, securing_type::kUnknown,
       network_type::kUnknown, 0, 700, "dnx override flag = 1"},
      {"quiet", Record("Home", kRsnaPsk, kCcmp), Loud(3, 2, 1, {2}), 0, 3, {20}, secure, network_type::kWork, {},
       700, " isLoud - false raw dnx security flaws: 2"},
      {"merged", Record("Airport", kOpen, kNone), Loud(1, 2, 0, {3, 0}), 0, 1, {10, 40}, unsecure,
       network_type::kPublic, 1, 700, "combined security flaws: [10, 40]"},
      {"own thread", Record("Home", kRsnaPsk, kCcmp), Loud(3, 1, 0, {}, Timing::kOwnThread), 0, 1, {}, secure,
       network_type::kWork, 3, 700, "dnx verdict - available"},
      {"cloud error", Record("Home", kRsnaPsk, kCcmp), {}, 0, 2, {}, secure, network_type::kHome, {}, 700,
       "Could not get wlan reputation from dnx: result = 0x80000043"},
      // What was mapped before the unknown code is kept.
      {"unknown cloud code", Record("Cafe", kOpen, kNone), Loud(1, 2, 0, {4, 9}), 0, 1, {10, 50}, unsecure,
       network_type::kPublic, {}, 700, "Could not get wlan reputation from dnx: result = "},
      {"no service", Record("Home", kRsnaPsk, kCcmp), {}, 0, kNoService, {}, secure, network_type::kHome, {}, 300,
       "network_reputation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The host objects and the tracer outlive a case. Old lines are dropped so that a match
    // belongs to this case, and the category failure is set each time, where 0 undoes an earlier
    // one.
    setting.tracer.ClearRecords();
    categories->FailCategory(c.category_failure);
    const bool no_service = c.os_category == kNoService;
    categories->SetCategory(AdapterGuidOf(c.record), no_service ? 2 : c.os_category, false);
    // Registered anew in each case, so the service is back after a case that removed it.
    setting.locator.Provide(INetworkReputationService::iid, no_service ? nullptr : reputation.get());
    const std::string ssid(reinterpret_cast<const char*>(c.record.ssid), c.record.ssidLength);
    if (c.cloud) {
      reputation->Script(ssid, *c.cloud);
    } else {
      // Several cases share the name "Home", so one without a cloud answer must script the error
      // itself. It appears in the trace as 0x80000043.
      ReputationScript error;
      error.error = oru::eNotImplemented;
      reputation->Script(ssid, error);
    }

    // Judge is enough here: no case needs the clock to move, not even the one answered from
    // another thread.
    const Judged judged = Judge(c.record);
    EXPECT_EQ(judged.flaws, c.flaws);
    EXPECT_EQ(judged.securing, c.securing);
    EXPECT_EQ(judged.type, c.type);
    EXPECT_EQ(judged.verdict, c.verdict);
    bool at_level = false;
    for (const std::string& line : setting.Lines(c.trace_level)) at_level |= line.find(c.trace) != std::string::npos;
    EXPECT_TRUE(at_level) << c.trace;
  }
}

TEST_F(WlanCategorizerTest, ASilentCloudIsCancelledAfterFiveSecondsAndTheLocalJudgementHolds) {
  struct Silence {
    const char* name;
    bool ignores_cancel;
    const char* result;  // of the cloud trace
    uint32_t level300;   // traces at 300
  };
  // If the cancel works, the result is 0x8000004b and nothing is traced at level 300. If the
  // request ignores it, the result is 0x80000063 and one line appears there. The judgement itself
  // is the same in both cases.
  const Silence cases[] = {
      {"the cancel ends it", false, "Could not get wlan reputation from dnx: result = 0x8000004b", 0},
      // A cancelled request that never ends is given up after another 5000 ms.
      {"the cancel does not end it", true, "Could not get wlan reputation from dnx: result = 0x80000063", 1},
  };
  for (const Silence& c : cases) {
    SCOPED_TRACE(c.name);
    setting.tracer.ClearRecords();
    // The service counts cancels over both cases, so the check is for one more than before.
    const uint32_t cancels = reputation->Cancels();
    reputation->Script("Cafe", Silent(c.ignores_cancel));
    const uint64_t start = clock.TickCount64();

    const Judged judged = JudgeWhileTheClockRuns(Record("Cafe", kOpen, kNone));
    EXPECT_EQ(judged.flaws, std::vector<uint32_t>{10});
    EXPECT_EQ(judged.securing, securing_type::kUnsecure);
    EXPECT_EQ(judged.type, network_type::kHome);
    EXPECT_EQ(judged.verdict, std::nullopt);
    EXPECT_EQ(reputation->Cancels(), cancels + 1);
    // These are lower bounds: one timeout of 5000 ms when the cancel ends the request, and two
    // when it does not.
    EXPECT_GE(clock.TickCount64() - start, c.ignores_cancel ? 10'000u : 5'000u);
    EXPECT_TRUE(setting.HasLine(700, std::string("wlan_cat\t") + c.result));
    EXPECT_EQ(setting.Lines(300).size(), c.level300);
  }
}

// A stopping product never waits for the cloud: Stop ends the wait of a
// request in flight with the clock standing still, and the cloud is not asked
// again; the local judgement holds.
TEST_F(WlanCategorizerTest, StopCancelsTheCloudRequestInFlightAndAsksNoMore) {
  reputation->Script("Cafe", Silent(false));
  // Made here rather than through Judge, because Stop must reach the very object whose request is
  // waiting.
  const oru::objptr_t<WlanCategorizer> categorizer = WlanCategorizer::Create(&setting.locator);
  const uint64_t start = clock.TickCount64();
  Judged judged;
  std::thread worker([&] {
    oru::vector_t<uint32_t> flaws;
    EXPECT_EQ(categorizer->Categorize(Record("Cafe", kOpen, kNone), judged.type, judged.securing, judged.verdict,
                                      flaws),
              0);
    judged.flaws.assign(flaws.begin(), flaws.end());
  });
  // Holds Stop back until the worker is really waiting; otherwise Stop could come before the
  // request and the test would not cover one in flight.
  clock.AwaitPendingWaits(1);
  categorizer->Stop();
  worker.join();
  EXPECT_EQ(clock.TickCount64(), start) << "no wait ran out";
  EXPECT_EQ(reputation->Cancels(), 1u);
  EXPECT_EQ(judged.verdict, std::nullopt);
  EXPECT_EQ(judged.flaws, std::vector<uint32_t>{10});

  // This second call runs on the test thread, where nobody is left to move the clock, so it can
  // return only if it does not wait.
  oru::vector_t<uint32_t> flaws;
  EXPECT_EQ(categorizer->Categorize(Record("Cafe", kOpen, kNone), judged.type, judged.securing, judged.verdict, flaws),
            0);
  EXPECT_EQ(clock.TickCount64(), start);
  EXPECT_EQ(judged.verdict, std::nullopt);
  EXPECT_EQ(reputation->Cancels(), 2u) << "a request made after the stop is cancelled at once";
}

TEST_F(WlanCategorizerTest, AnAnswerAfterADelayOnTheClockIsUsed) {
  ReputationScript delayed = Loud(2, 1, 0, {4}, Timing::kAfterDelay);
  // 1200 ms is well inside the 5000 ms timeout, so the answer arrives before the categoriser would
  // cancel.
  delayed.delayMs = 1200;
  reputation->Script("Home", delayed);
  Judged judged;
  std::thread worker([&] { judged = Judge(Record("Home", kRsnaPsk, kCcmp)); });
  // Both waits must be registered before the clock moves. A delay that began after the step would
  // count from the new time and never fall due.
  clock.AwaitPendingWaits(2);  // the categoriser's wait and the service's delay
  clock.Advance(1200);
  worker.join();
  EXPECT_EQ(judged.verdict, 2u);
  EXPECT_EQ(judged.type, network_type::kHome);
  // Cloud code 4 is reported as flaw 50.
  EXPECT_EQ(judged.flaws, std::vector<uint32_t>{50});
  EXPECT_EQ(reputation->Cancels(), 0u);

  const std::vector<NetworkReputationRequest> requests = reputation->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(std::string(requests[0].accessPoint.ssid.c_str()), "Home");
  EXPECT_EQ(requests[0].accessPoint.bssid.size(), 6u);
  EXPECT_EQ(requests[0].machineId[0], 0xA5);
  // Checks that the PCID variable reached the request, without fixing the order of its bytes.
  EXPECT_NE(requests[0].pcId, (std::array<uint8_t, 16>{}));
}

// An entry takes 16 bytes. A size of 17 is no multiple of that and is refused; 1'600'000 is one
// (100'000 entries) but is refused as well, so the limit itself is already too much. One entry
// less, 99'999 x 16 = 1'599'984, is loaded. An empty or missing file is no error and gives 0
// entries.
TEST_F(WlanCategorizerTest, TheDatabaseSizeDecidesWhetherTheCategoriserIsMade) {
  struct Size {
    const char* name;
    size_t bytes;  // SIZE_MAX: no file
    bool made;
    size_t entries;
  };
  const Size cases[] = {
      {"17 bytes", 17, false, 0},
      {"the limit", 1'600'000, false, 0},
      {"below the limit", 1'599'984, true, 99'999},
      {"empty", 0, true, 0},
      {"missing", SIZE_MAX, true, 0},
  };
  for (const Size& c : cases) {
    SCOPED_TRACE(c.name);
    setting.tracer.ClearRecords();
    // The size is part of the name, so each case has its own file and the missing one cannot find
    // a file left by another.
    const std::string name = std::string("db") + std::to_string(c.bytes);
    if (c.bytes != SIZE_MAX) oru::test::WriteFileBytes(folder.File(name), std::vector<uint8_t>(c.bytes, 0x5A));
    environment.SetVariable(u"PopSSIDFile", folder.Wide(name));
    if (!c.made) {
      EXPECT_THROW(WlanCategorizer::Create(&setting.locator), oru::CheckFailedException);
      continue;
    }
    const oru::objptr_t<WlanCategorizer> categorizer = WlanCategorizer::Create(&setting.locator);
    EXPECT_EQ(categorizer->PopularSsidCount(), c.entries);
    EXPECT_EQ(setting.CountContaining("Popular ssid local database has " + std::to_string(c.entries) + " entries."),
              1u);
  }
}

TEST_F(WlanCategorizerTest, OnlyItsOwnInterfaceIsAnswered) {
  const oru::objptr_t<WlanCategorizer> categorizer = WlanCategorizer::Create(&setting.locator);
  void* out = nullptr;
  EXPECT_EQ(categorizer->QueryInterface(0x5B5B7A47, &out), 0);
  // A successful query hands out a reference, which has to be released here.
  static_cast<IWlanCategorizer*>(out)->Release();
  // Any non-null value will do: it shows that a refused query resets the pointer to null.
  out = &out;
  EXPECT_EQ(categorizer->QueryInterface(0x12345678, &out), static_cast<oru::result_t>(0x80000001));
  EXPECT_EQ(out, nullptr);
  EXPECT_THROW(WlanCategorizer::Create(nullptr), oru::CheckFailedException);
}

}  // namespace
}  // namespace network

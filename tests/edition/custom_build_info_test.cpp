/*
 * Runs CustomBuildInfo against a really loaded module whose answers the test controls. The fixture
 * loads the module and gives it TestApis as its callback; a test fills `catalogue`, creates the
 * logic with Make and queries it through Provider. Each query then reaches TestApis, which builds
 * fresh records from the catalogue, so later edits are visible without a new logic. Failures are
 * checked both by result code and by the trace lines that `setting` collects.
 */
#include "edition/custom_build_info.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "doubles/fake_environment.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/fixture_files.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "win32/processes/library_loader.h"
#include "win32/system/system_time_to_file_time.h"
#include "win32/system/time_zone.h"

namespace edition {
namespace {

constexpr oru::result_t kUnspecified = oru::MakeResult(0x8000004B);
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);

std::string Text(const oru::string8_t& s) { return std::string(s.view()); }

// What the test module answers, set per test.
struct Catalogue {
  struct Entry {
    std::string type;
    std::string locale;
    uint32_t pre_release_id;
    uint32_t release_id;
    std::vector<std::string> migratable;
    std::vector<CustomBuildIdEntry> further_ids;
    std::string name;
    uint32_t kind = 1;
  };
  // TestApis holds this while it reads the catalogue. Release it before making a query, or the
  // callback could never acquire it.
  std::mutex mutex;
  bool answer = true;
  CatalogueVersion version{21, 3};
  std::vector<Entry> entries;
  int calls = 0;
};
// TestApis is a plain function pointer and cannot carry a fixture with it, so the current test's
// catalogue is reached through this. It is set only between SetUp and TearDown.
Catalogue* g_catalogue = nullptr;

// The block borrows: the name and the further ids point into `entry`, which must stay alive and
// unmodified for as long as the block is read. The catalogue is a fixture member and meets this.
CustomBuildAppBlock Block(const Catalogue::Entry& entry, uint32_t id) {
  CustomBuildAppBlock block{};
  block.text_a = "A";
  block.year = 2021;
  block.month = 3;
  block.day = 1;
  block.kind = entry.kind;
  block.application_id = id;
  block.application_name = entry.name.c_str();
  block.text_b = "B";
  block.further_ids = {static_cast<uint32_t>(entry.further_ids.size()), entry.further_ids.data()};
  return block;
}

bool TestApis(const oru::string16_t* data_key, oru::vector_t<CustomBuildRecord>* records, CatalogueVersion* version) {
  std::lock_guard lock(g_catalogue->mutex);
  ++g_catalogue->calls;
  EXPECT_NE(data_key, nullptr);
  *version = g_catalogue->version;
  // The version has been written by now, so a refusal still delivers one while the records stay
  // untouched. Callers therefore have to look at the return value and not just at the version.
  if (!g_catalogue->answer) return false;
  for (const Catalogue::Entry& entry : g_catalogue->entries) {
    CustomBuildRecord record;
    record.product_type = oru::string8_t(entry.type.c_str());
    record.locale = oru::string8_t(entry.locale.c_str());
    // Both blocks come from the same entry and differ only in their id, so the id in an answer
    // tells which of the two was chosen.
    record.pre_release = Block(entry, entry.pre_release_id);
    record.release = Block(entry, entry.release_id);
    for (const std::string& type : entry.migratable) record.migratable_types.push_back(oru::string8_t(type.c_str()));
    records->push_back(record);
  }
  return true;
}

// Makes the running product a "vant", which decides the catalogue entries that count as its own in
// the tests below.
class TypeProvider final : public oru::UncountedObjectImpl<IProductInformationProvider> {
 public:
  oru::result_t GetProductType(oru::string16_t& type) override {
    type = oru::string16_t(u"vant");
    return oru::sOk;
  }
  oru::result_t GetProductName(oru::string16_t&) override { return oru::eNotImplemented; }
  oru::result_t GetProductVersion(oru::string16_t&) override { return oru::eNotImplemented; }

 protected:
  void DeleteThis() override {}
};

using SetApisFunction = void (*)(GetApisFunction);

class CustomBuildInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTR_REQUIRE_FIXTURES();
    // Has to precede SetApis: from then on the module can call TestApis, which uses this pointer
    // without a null check.
    g_catalogue = &catalogue;
    setting.core.Provide(IProductInformationProvider::iid, &provider);
    SetApis(oru::test::FixtureFolder() + "/cbi", &TestApis);
  }
  void TearDown() override {
    // The logic goes first, while its module and the callback still work. The module then forgets
    // TestApis before it is released, as it may stay loaded if others hold it, and the catalogue
    // pointer is cleared last.
    logic.reset();
    if (m_module != nullptr) {
      SetModuleApis(nullptr);
      win32::FreeLibrary(m_module);
    }
    g_catalogue = nullptr;
  }

  void SetApis(const std::string& folder, GetApisFunction apis) {
    const std::string path = folder + "/cbi.so";
    // SetUp passes the same folder that Make uses by default. The loader keeps one instance per
    // file, so the callback set here is the one the logic meets.
    m_module = win32::LoadLibraryW(std::u16string(path.begin(), path.end()).c_str());
    // An ASSERT leaves only this helper, not SetUp, which is why TearDown tests m_module for null.
    ASSERT_NE(m_module, nullptr);
    SetModuleApis(apis);
  }
  void SetModuleApis(GetApisFunction apis) {
    const auto set = reinterpret_cast<SetApisFunction>(win32::GetLibraryProcAddress(m_module, "ZtrSetCustomBuildApis"));
    ASSERT_NE(set, nullptr);
    set(apis);
  }
  std::u16string Folder(const std::string& name) {
    const std::string path = oru::test::FixtureFolder() + "/" + name;
    return std::u16string(path.begin(), path.end());
  }
  CustomBuildInfo* Make(const std::string& folder = "cbi") {
    // Must be set before the construction, because the constructor already loads the module from
    // this folder. If it throws, attach is not reached and `logic` keeps its former value.
    environment.SetVariable(u"ProductFolder", Folder(folder));
    logic.attach(new CustomBuildInfo(setting.context));
    return logic.get();
  }
  ICustomBuildInfoProvider* Provider() { return logic.get(); }

  Catalogue catalogue;
  oru::test::FakeEnvironment environment;
  // Receives the address of `environment`, so it is declared after it and destroyed before it.
  product_platform::test::LogicSetting<product_platform::test::LogicTestCore> setting{nullptr, &environment};
  TypeProvider provider;
  oru::objptr_t<CustomBuildInfo> logic;
  win32::HMODULE m_module = nullptr;
};

TEST(CustomBuildInfoRecordTest, NamesTheLogicAndItsTwoInterfaces) {
  const bl_lib::LogicRegistration& r = kCustomBuildInfoRegistration;
  EXPECT_EQ(r.clsid, 0x02457276u);
  // Only the beginning is fixed, so further required interfaces may follow; the published ones
  // below must match exactly, in order.
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xBE583ADC}));
  EXPECT_EQ(bl_test::IdsOf(r.publishedInterfaces), (bl_test::Ids{0xDC2F2BDB, 0xC2C5A1AD}));
  EXPECT_EQ(r.firedEvents, nullptr);
}

TEST_F(CustomBuildInfoTest, TheCatalogueVersionMustBeTwentyOneThree) {
  Make();
  struct Case {
    CatalogueVersion version;
    bool answer;
    oru::result_t result;
    size_t traces;
  };
  // A wrong version, whether minor or major, fails silently; a module that refuses to answer gives
  // the same code but leaves one trace.
  for (const Case& c : {Case{{21, 3}, true, oru::sOk, 0}, Case{{21, 4}, true, kUnspecified, 0},
                        Case{{20, 3}, true, kUnspecified, 0}, Case{{21, 3}, false, kUnspecified, 1}}) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    // The counts below are exact, so lines from the previous case must not remain.
    setting.tracer.ClearRecords();
    catalogue.version = c.version;
    catalogue.answer = c.answer;
    EXPECT_EQ(Provider()->CheckCustomBuildInfoVersion(), c.result);
    EXPECT_EQ(setting.CountContaining("GetCustomBuildInfoVersion(version)"), c.traces);
    EXPECT_EQ(setting.Lines(300).size(), c.traces);
  }
}

TEST_F(CustomBuildInfoTest, AMissingModuleOrExportFailsTheCreation) {
  try {
    Make("no_such_folder");
    ADD_FAILURE() << "made without a module";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80010112));
    const std::string message = Text(oru::text::Utf16ToMultiByte(e.message()));
    EXPECT_EQ(message.rfind("Failed to load ", 0), 0u) << message;
    // The folder was given with forward slashes; the backslash is the separator that the logic
    // adds before the file name.
    EXPECT_NE(message.find("no_such_folder\\cbi.so"), std::string::npos) << message;
  }
  try {
    // Here the module file loads but lacks the export, which must be told apart from a missing
    // file by its own code and message.
    Make("cbi_no_export");
    ADD_FAILURE() << "made without GetAPIs";
  } catch (const oru::CheckResultFailedException& e) {
    EXPECT_EQ(e.result(), oru::MakeResult(0x80010107));
    EXPECT_EQ(Text(oru::text::Utf16ToMultiByte(e.message())), "Failed to resolve symbol");
  }
}

TEST_F(CustomBuildInfoTest, QueriesReadTheCatalogueAnewEachTime) {
  catalogue.entries = {
      {"vant", "", 11, 12, {"vant", "kav", "other"}, {}, "Vant"},
      {"vant", "de-DE", 21, 22, {}, {}, "Vant second"},
      {"kav", "", 31, 32, {}, {{77, "old"}}, "Kav"},
      {"vant", "de-de", 41, 42, {}, {}, "Vant lower"},
  };
  Make();
  struct Case {
    const char16_t* status;  // null: undefined
    uint32_t id;
  };
  // Only the exact text "release" selects the release id 12; other case or other words give the
  // pre-release id 11. The undefined case must stay first, since a variable once set remains set
  // for the following cases.
  for (const Case& c : {Case{nullptr, 11}, Case{u"release", 12}, Case{u"Release", 11}, Case{u"beta", 11}}) {
    if (c.status != nullptr) environment.SetVariable(u"ProductStatus", c.status);
    uint32_t id = 0;
    EXPECT_EQ(Provider()->GetApplicationId(&id), oru::sOk);
    EXPECT_EQ(id, c.id) << (c.status != nullptr ? "status set" : "status undefined");
  }
  environment.SetVariable(u"ProductStatus", u"");
  EXPECT_GE(setting.CountContaining("Successfully initialized application info for vant"), 1u);

  oru::string8_t type;
  // 77 occurs only among the further ids of the "kav" entry, so the search has to cover those as
  // well as the main ids.
  EXPECT_EQ(Provider()->GetProductTypeByApplicationId(77, &type), oru::sOk);
  EXPECT_EQ(Text(type), "kav");

  oru::vector_t<uint32_t> ids;
  EXPECT_EQ(Provider()->GetApplicationIdList(&ids), oru::sOk);
  // The product's own id comes first, then one for each migratable type with an entry: "vant" is
  // not repeated, "kav" adds 31, and "other" adds nothing. The later vant entries, 21 and 41, do
  // not appear.
  EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), (std::vector<uint32_t>{11, 31}));
  IApplicationIdProvider* ids_only = logic.get();
  uint32_t id = 0;
  EXPECT_EQ(ids_only->GetApplicationId(&id), oru::sOk);
  EXPECT_EQ(id, 11u);

  oru::vector_t<CustomBuildAppInfo> list;
  EXPECT_EQ(Provider()->GetApplicationInfoList("vant", "de-DE", &list), oru::sOk);
  // The entry without a locale and the exact "de-DE" one match; "de-de" does not, so locales are
  // compared with case.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Text(list[0].application_name), "Vant");
  EXPECT_EQ(Text(list[1].application_name), "Vant second");

  // A changed answer shows at the next query.
  const int calls = catalogue.calls;
  {
    std::lock_guard lock(catalogue.mutex);
    catalogue.entries[0].pre_release_id = 99;
  }
  EXPECT_EQ(Provider()->GetApplicationId(&id), oru::sOk);
  EXPECT_EQ(id, 99u);
  // One query costs exactly one call to the module, which shows that nothing was cached.
  EXPECT_EQ(catalogue.calls, calls + 1);
}

TEST_F(CustomBuildInfoTest, MigratableTypesMatchingNothingGiveAnEmptyList) {
  catalogue.entries = {{"vant", "", 11, 12, {"none"}, {}, "Vant"}, {"kav", "", 31, 32, {}, {}, "Kav"}};
  Make();
  oru::vector_t<oru::string8_t> types;
  EXPECT_EQ(Provider()->GetMigratableTypeList("vant", &types), oru::sOk);
  EXPECT_TRUE(types.empty());
  EXPECT_TRUE(setting.HasLine(700, "CustomBuildInfo\tRequested migratable typelist for vant: <empty>") ||
              setting.CountContaining("Requested migratable typelist for vant: <empty>") == 1u);
  oru::vector_t<uint32_t> ids;
  EXPECT_EQ(Provider()->GetApplicationIdList(&ids), oru::sOk);
  // The product's own id remains even when no migratable type has an entry.
  EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.end()), std::vector<uint32_t>{11});
}

TEST_F(CustomBuildInfoTest, WithoutItsOwnEntryTheProductHasNoId) {
  catalogue.entries = {{"kav", "", 31, 32, {}, {}, "Kav"}};
  Make();
  // A recognisable start value: the failed query must leave it as it is.
  uint32_t id = 5;
  EXPECT_EQ(Provider()->GetApplicationId(&id), kNotFound);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(setting.CountContaining("GetCurrentAppInfo(appInfoValue)"), 1u);
  CustomBuildAppInfo info;
  EXPECT_EQ(Provider()->GetApplicationInfoByProductType("vant", &info), kNotFound);
  // A null type is an invalid argument, distinct from a type that was merely not found.
  EXPECT_EQ(Provider()->GetApplicationInfoByProductType(nullptr, &info), oru::eInvalidArgument);
}

TEST_F(CustomBuildInfoTest, AFailingModuleEndsTheQueryWithItsException) {
  catalogue.entries = {{"vant", "", 11, 12, {}, {}, "Vant"}};
  catalogue.answer = false;
  // Creation succeeds although the module refuses to answer; the refusal shows only in the
  // queries.
  Make();
  CustomBuildAppInfo info;
  EXPECT_LT(Provider()->GetApplicationInfoByProductType("vant", &info), 0);
  EXPECT_EQ(setting.CountContaining("Failed to get application info for vant"), 1u);
  oru::vector_t<oru::string8_t> types;
  EXPECT_LT(Provider()->GetMigratableTypeList("vant", &types), 0);
  EXPECT_EQ(setting.CountContaining("Failed to get migratable product type list for vant"), 1u);
}

TEST_F(CustomBuildInfoTest, TheBlockConvertsKindAndDate) {
  win32::test::FakeTimeZoneProvider zone;
  zone.SetDefaultRules(win32::test::MakeTimeZoneRules(-60, 0, {0, 0, 0, 0}, {0, 0, 0, 0}));
  // Declared after `zone`, so the override ends before the provider it refers to is destroyed.
  win32::ScopedTimeZoneProviderOverride installed(zone);
  catalogue.entries = {{"vant", "", 11, 12, {}, {{5, "five"}}, "Vant", 5}};
  Make();
  CustomBuildAppInfo info;
  ASSERT_EQ(Provider()->GetApplicationInfo(&info), oru::sOk);
  // The entry's kind 5 is not passed through but comes out as 0.
  EXPECT_EQ(info.kind, 0u);
  // The block's date is local midnight. With a bias of -60 minutes, UTC is local time minus one
  // hour, so 2021-03-01 00:00 becomes 2021-02-28 23:00. The third field, the day of the week, is
  // ignored by the conversion.
  win32::SYSTEMTIME expected{2021, 2, 0, 28, 23, 0, 0, 0};
  win32::FILETIME file_time{};
  ASSERT_TRUE(win32::SystemTimeToFileTime(&expected, &file_time));
  EXPECT_EQ(info.date, win32::FileTimeToUint64(file_time));
  EXPECT_EQ(Text(info.text_a), "A");
  EXPECT_EQ(Text(info.text_b), "B");
  ASSERT_EQ(info.further_ids.size(), 1u);
  EXPECT_EQ(info.further_ids[0].application_id, 5u);
  EXPECT_EQ(Text(info.further_ids[0].text), "five");
}

}  // namespace
}  // namespace edition

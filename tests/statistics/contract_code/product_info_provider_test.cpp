#include "statistics/product_info_provider.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fake_environment.h"
#include "doubles/fake_service_locator.h"
#include "doubles/loaded_belvok_root.h"
#include "core/public/bl_settings.h"
#include "runtime/object_impl.h"
#include "statistics/public/machine_id_service.h"
#include "statistics/test_sources.h"
#include "win32/system/call_faults.h"
#include "win32/processes/modules.h"
#include "win32/system/wow64.h"

namespace statistics {
namespace {

using test::ScriptedSources;

constexpr std::array<uint8_t, 16> kMachineId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                                0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

std::string Text(const oru::string8_t& s) { return std::string(s.c_str(), s.size()); }

TEST(StatisticsProductInfoProviderTest, RefreshGathersEverything) {
  ScriptedSources::Script script;
  ProductInfoProvider provider(std::make_unique<ScriptedSources>(&script));
  ProductInfo before;
  provider.GetProductInfo(&before);
  EXPECT_TRUE(before.localization.empty());
  EXPECT_EQ(before.installDate, 0u);

  ASSERT_EQ(provider.Refresh(), 0);
  OsInfo os;
  ProductInfo product;
  provider.GetOsInfo(&os);
  provider.GetProductInfo(&product);
  EXPECT_EQ(Text(os.osName), "10 Home x64 Edition");
  EXPECT_EQ(Text(os.servicePack), "");
  EXPECT_EQ(product.localization, oru::string16_t(u"en-US"));
  EXPECT_EQ(product.installDate, (1609459200ull + 62135596800ull) * 100000000ull);
  EXPECT_EQ(product.machineId, kMachineId);
  EXPECT_EQ(product.interactiveMode, 1u);

  CommonInfo common;
  FillCommonInfo(provider, &common);
  EXPECT_EQ(common.install_date.value, 132539328000000000ull);
  EXPECT_EQ(Text(common.product_localization), "en-US");
  EXPECT_TRUE(common.interactive_mode);
  ASSERT_EQ(common.machine_id.size(), 16u);
  EXPECT_EQ(common.machine_id[15], 0xEF);
  EXPECT_EQ(common.session_id, 0xFFFFFFFFu);
}

TEST(StatisticsProductInfoProviderTest, FailingAndOddSources) {
  const struct {
    const char* name;
    void (*edit)(ScriptedSources::Script&);
    std::string os_name;
    std::u16string localization;
    bool zero_id;
  } cases[] = {
      {"no braces", [](ScriptedSources::Script& s) { s.machine_id = u"01234567-89AB-CDEF-0123-456789ABCDEF"; },
       "10 Home x64 Edition", u"en-US", false},
      {"35 characters", [](ScriptedSources::Script& s) { s.machine_id = u"01234567-89AB-CDEF-0123-456789ABCDE"; },
       "10 Home x64 Edition", u"en-US", true},
      {"not hexadecimal", [](ScriptedSources::Script& s) { s.machine_id = u"0123456Z-89AB-CDEF-0123-456789ABCDEF"; },
       "10 Home x64 Edition", u"en-US", true},
      {"localization undefined", [](ScriptedSources::Script& s) { s.localization.clear(); }, "10 Home x64 Edition",
       u"%Localization%", false},
      {"os texts failing", [](ScriptedSources::Script& s) { s.os_result = static_cast<oru::result_t>(0x80000040); },
       "", u"en-US", false},
      {"32-bit windows, no edition",
       [](ScriptedSources::Script& s) {
         s.wow64 = false;
         s.edition.clear();
       },
       "10", u"en-US", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSources::Script script;
    c.edit(script);
    ProductInfoProvider provider(std::make_unique<ScriptedSources>(&script));
    provider.Refresh();
    OsInfo os;
    ProductInfo product;
    provider.GetOsInfo(&os);
    provider.GetProductInfo(&product);
    EXPECT_EQ(Text(os.osName), c.os_name);
    EXPECT_EQ(std::u16string(product.localization.c_str()), c.localization);
    const std::array<uint8_t, 16> expected = c.zero_id ? std::array<uint8_t, 16>() : kMachineId;
    EXPECT_EQ(product.machineId, expected);
  }
}

TEST(StatisticsProductInfoProviderTest, InteractiveModeWhenTheProductProfileIsMissing) {
  ScriptedSources::Script script;
  script.interactive_mode = 7;
  ProductInfoProvider provider(std::make_unique<ScriptedSources>(&script));
  provider.Refresh();
  script.interactive_result = static_cast<oru::result_t>(0x8000004C);
  provider.UpdateDynamic();
  ProductInfo product;
  provider.GetProductInfo(&product);
  EXPECT_EQ(product.interactiveMode, 7u);  // kept
  provider.Refresh();
  provider.GetProductInfo(&product);
  EXPECT_EQ(product.interactiveMode, 0u);  // reset by the refresh
}

TEST(StatisticsProductInfoProviderTest, FailedQueriesAreTracedThroughTheFramework) {
  oru::test::LoadedBelvokRoot loaded;
  std::vector<std::string> lines;
  loaded.root.SetTraceOutput(1000, [&](uint32_t level, std::string_view line) {
    lines.push_back(std::to_string(level) + " " + std::string(line));
  });
  ScriptedSources::Script script;
  script.os_result = static_cast<oru::result_t>(0x80000040);
  script.interactive_result = static_cast<oru::result_t>(0x8000004C);
  ProductInfoProvider provider(std::make_unique<ScriptedSources>(&script));
  provider.Refresh();
  EXPECT_EQ(lines, (std::vector<std::string>{"300 stat\tFailed to query os info", "300 stat\tFailed to query bl settings"}));
  loaded.Unload();
}

TEST(StatisticsProductInfoProviderTest, DateConversions) {
  EXPECT_EQ(UnixTimeToBelvokDateTime(0), 6213559680000000000ull);
  EXPECT_EQ(TicksToMicroseconds(0), 0u);
  EXPECT_EQ(TicksToMicroseconds(~uint64_t{0}), ~uint64_t{0});
  EXPECT_EQ(TicksToMicroseconds(UnixTimeToBelvokDateTime(1609459200)), 132539328000000000ull);
}

class MachineIdDouble : public oru::UncountedObjectImpl<IMachineIdService> {
 public:
  oru::result_t GetMachineIdString(oru::string16_t& text, bool flag) override {
    oru::string16_t* out = &text;
    last_flag = flag;
    out->assign(u"01234567-89ab-cdef-0123-456789abcdef");
    return 0;
  }
  uint32_t last_flag = 0xFFFFFFFF;

 protected:
  void DeleteThis() override {}
};

TEST(ProductInfoSourcesTest, ProductVariablesAndMachineIdComeThroughTheFrameworksRoot) {
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  MachineIdDouble machine_id;
  oru::test::FakeServiceLocator locator;
  locator.Provide(IEnvironment::iid, &environment);
  locator.Provide(IMachineIdService::iid, &machine_id);
  loaded.root.SetHostLocator(&locator);
  environment.SetVariable(u"InstallDate", u"1609459200");
  {
    ProductInfoProvider provider(MakeProductInfoSources());
    provider.Refresh();
    ProductInfo product;
    provider.GetProductInfo(&product);
    EXPECT_EQ(std::u16string(product.localization.c_str()), u"%Localization%") << "undefined: as written";
    EXPECT_EQ(product.installDate, UnixTimeToBelvokDateTime(1609459200));
    EXPECT_EQ(product.machineId, kMachineId);
    EXPECT_EQ(machine_id.last_flag, 0u);
    cBLSettings defaults;
    EXPECT_EQ(product.interactiveMode, defaults.word11) << "the task manager's \"Product\" settings";

    environment.SetVariable(u"Localization", u"de-DE");
    provider.Refresh();
    provider.GetProductInfo(&product);
    EXPECT_EQ(std::u16string(product.localization.c_str()), u"de-DE");
  }
  loaded.root.SetHostLocator(nullptr);
  loaded.Unload();
}

TEST(ProductInfoSourcesTest, TheInteractiveModeIsAskedOfTheFrameworksTaskManager) {
  uint32_t mode = 7;
  EXPECT_EQ(MakeProductInfoSources()->GetProductInteractiveMode(&mode), 1) << "no framework: nothing to ask";
  EXPECT_EQ(mode, 7u);
  oru::test::LoadedBelvokRoot loaded;
  const auto sources = MakeProductInfoSources();
  EXPECT_EQ(sources->GetProductInteractiveMode(&mode), 0);
  EXPECT_EQ(mode, cBLSettings().word11);
  // The task manager's settings operation refusing: its failure, the mode untouched.
  loaded.root.FailOperation(belvok_host::BelvokRoot::Table::Object, 6, static_cast<oru::result_t>(0x8000004C));
  mode = 7;
  EXPECT_LT(sources->GetProductInteractiveMode(&mode), 0);
  EXPECT_EQ(mode, 7u);
  loaded.root.FailOperation(belvok_host::BelvokRoot::Table::Object, 6, 0);
  loaded.Unload();
}

TEST(ProductInfoSourcesTest, Wow64IsAskedOfKernel32AtRunTime) {
  const auto sources = MakeProductInfoSources();
  EXPECT_TRUE(sources->IsWow64Process()) << "a 32-bit process on 64-bit Windows";
  win32::SetWow64ForTesting(false);
  EXPECT_FALSE(sources->IsWow64Process());
  win32::ResetWow64ForTesting();
  {
    win32::ScopedKernel32ExportRemoval removed("IsWow64Process");
    EXPECT_FALSE(sources->IsWow64Process()) << "missing: false";
  }
  {
    win32::ScopedCallFailure failing("IsWow64Process", 5);
    EXPECT_FALSE(sources->IsWow64Process()) << "failing: false";
  }
  EXPECT_TRUE(sources->IsWow64Process());
}

}  // namespace
}  // namespace statistics

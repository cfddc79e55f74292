#include "edition/mv_product_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fixture_files.h"
#include "doubles/logic_test_core.h"
#include "doubles/record_ids.h"
#include "doubles/temp_folder.h"
#include "edition/mv_product_detector.h"
#include "platform_utils/scramble_object_name.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "win32/files/msi.h"
#include "win32/processes/atoms.h"
#include "win32/processes/handles.h"
#include "win32/processes/service_control.h"
#include "win32/registry/registry.h"
#include "win32/system/clock.h"
#include "win32/system/system_facts.h"

namespace edition {
namespace {

constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);

class DetectorDouble final : public oru::UncountedObjectImpl<IProductDetector> {
 public:
  oru::result_t GetProductState(uint32_t id, uint32_t* state) override {
    const auto it = states.find(id);
    *state = it != states.end() ? it->second : 0;
    return oru::sOk;
  }
  oru::result_t Subscribe(IProductDetectorEvents* sink) override {
    sinks.push_back(sink);
    return oru::sOk;
  }
  oru::result_t Unsubscribe(IProductDetectorEvents* sink) override {
    std::erase(sinks, sink);
    return oru::sOk;
  }

  std::map<uint32_t, uint32_t> states;
  std::vector<IProductDetectorEvents*> sinks;

 protected:
  void DeleteThis() override {}
};

class PolicyDouble final : public oru::UncountedObjectImpl<IVantIntegrationControl> {
 public:
  oru::result_t InitializeIntegration(const oru::string8_t& own_localization, const oru::string8_t& base_localization,
                                      const oru::string8_t& own_compatible,
                                      const oru::string8_t& base_compatible) override {
    calls.push_back({own_localization.c_str(), base_localization.c_str(), own_compatible.c_str(),
                     base_compatible.c_str()});
    return oru::sOk;
  }
  oru::result_t OnHbxConnected() override { return oru::sOk; }

  std::vector<std::vector<std::string>> calls;

 protected:
  void DeleteThis() override {}
};

// One installation of the base product: a folder holding its library and
// the values that library answers.
class Installation {
 public:
  Installation() {
    const std::string library = oru::test::FixturePath("base_product/product_info.so");
    if (std::filesystem::exists(library)) std::filesystem::copy_file(library, folder.File("product_info.so"));
  }
  void Answer(const std::map<std::string, std::string>& values) {
    std::ofstream out(folder.File("values.txt"), std::ios::trunc);
    for (const auto& [key, text] : values) out << key << "=" << text << "\n";
  }
  std::u16string Location() const { return folder.Wide(); }

  oru::test::TempFolder folder;
};

std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }
std::u16string UpgradeCode(mv_product::id id) { return Wide(BracedUpgradeCode(id)); }

const std::u16string kFirstCode = u"{0B1A7E20-1111-4C3D-9E8F-000000000001}";
const std::u16string kSecondCode = u"{0B1A7E20-2222-4C3D-9E8F-000000000002}";

std::map<std::string, std::string> Values(const std::string& type, const std::string& vant_available = "") {
  return {{"V5", "SOFTWARE\\Dru"},
          {"V6", type},
          {"V7", "druservice"},
          {"V8", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"},
          {"E%IsVantAvailable%", vant_available},
          {"E%Localization%", "de-DE"},
          {"E%InstallResult%", "0"},
          {"E%CompatibleVantCustomizations%", "c1;c2"}};
}

class MvProductControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZTR_REQUIRE_FIXTURES();
    win32::ResetInstaller();
    win32::ResetGlobalAtoms();
    win32::ClearTestServices();
    environment.SetVariable(u"Localization", u"en-US");
    environment.SetVariable(u"CompatibleBaseProductCustomizations", u"own1");
    setting.core.Provide(IProductDetector::iid, &detector);
    setting.core.Provide(IVantIntegrationControl::iid, &policy);
    product_platform::ILogic* made = nullptr;
    kMvProductControllerRegistration.creator(&made, setting.context);
    logic = made;
    logic->AcquireDependencies();
    controller = static_cast<MvProductController*>(made);
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& line : setting.tracer.Lines()) std::cerr << line.level << " " << line.text << "\n";
    }
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    win32::ResetInstaller();
    win32::ResetGlobalAtoms();
    win32::ClearTestServices();
  }

  // Product `id` installed with one product code in `installation`.
  void Install(mv_product::id id, const std::u16string& code, Installation& installation, const std::string& major) {
    detector.states[static_cast<uint32_t>(id)] = 1;
    win32::SetInstalledProduct(UpgradeCode(id), code,
                               {{u"VersionMajor", Wide(major.c_str())}, {u"InstallLocation", installation.Location()}});
  }
  oru::result_t Info(BaseProductInfo* info, bool* full) { return controller->GetBaseProductInfo(info, full); }
  bool Traced(uint32_t level, const std::string& text) const {
    for (const std::string& line : setting.Lines(level)) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Runs `call` on a thread of its own, ending each of its sleeps between
  // two Installer listings by advancing the clock `ms`; the number of
  // sleeps.
  template <class Call>
  int WithSleeps(Call call, uint64_t ms) {
    const uint32_t before = win32::RelatedProductsCallCount();
    std::atomic<bool> done{false};
    std::thread worker([&] {
      call();
      done = true;
    });
    int sleeps = 0;
    for (;;) {
      // After its next listing the worker sleeps or ends.
      while (!done.load() && win32::RelatedProductsCallCount() < before + sleeps + 1) std::this_thread::yield();
      while (!done.load() && clock.PendingWaits() == 0) std::this_thread::yield();
      if (done.load()) break;
      clock.Advance(ms);
      ++sleeps;
    }
    worker.join();
    return sleeps;
  }

  // Runs `call` on a thread of its own, advancing the clock `ms` whenever
  // it waits, until it ends.
  template <class Call>
  void Pumped(Call call, uint64_t ms) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      call();
      done = true;
    });
    while (!done.load()) {
      if (clock.PendingWaits() > 0) clock.Advance(ms);
      std::this_thread::yield();
    }
    worker.join();
  }

  win32::ManualClock clock;
  win32::ScopedClockOverride clock_installed{clock};
  win32::MemoryRegistryStore registry;
  win32::ScopedRegistryStoreOverride registry_installed{registry};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductStartedEvents::iid}};
  DetectorDouble detector;
  PolicyDouble policy;
  product_platform::ILogic* logic = nullptr;
  MvProductController* controller = nullptr;
  Installation first;
  Installation second;
};

TEST(MvProductControllerRecordTest, TheRecordNeedsTheDetectorAndServesTheBaseProduct) {
  const product_platform::LogicRegistration& r = kMvProductControllerRegistration;
  EXPECT_EQ(r.clsid, 0x489CC02Fu);
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.requiredInterfaces), bl_test::Ids{0xB09BB9FC}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.optionalInterfaces), bl_test::Ids{0x87DBC79A}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.exclusiveInterfaces), bl_test::Ids{0xF0279324}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.publishedInterfaces), bl_test::Ids{0xEA85A9E0, 0xA3FCB77F}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.receivedEvents), bl_test::Ids{0x84B379CE}));
  EXPECT_TRUE(bl_test::StartsWith(bl_test::IdsOf(r.subscribedEvents), bl_test::Ids{0xCDFA4100}));
}

TEST_F(MvProductControllerTest, SubscribesToTheDetectorUntilItGoes) {
  ASSERT_EQ(detector.sinks.size(), 1u);
  logic->Release();
  logic = nullptr;
  EXPECT_TRUE(detector.sinks.empty());
}

TEST_F(MvProductControllerTest, EachBaseTypeNeedsItsVersion) {
  const struct {
    mv_product::id id;
    std::string type;
    std::string major;
    oru::result_t expected;
  } cases[] = {{mv_product::id::Dru, "dru", "17", oru::eNotFound},
               {mv_product::id::Dru, "dru", "18", oru::sOk},
               // No installation of major version 0 is ever chosen: a failure.
               {mv_product::id::Lumo, "lumo", "0", oru::eUnspecified},
               {mv_product::id::Lumo, "lumo", "1", oru::sOk}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.major);
    win32::ResetInstaller();
    detector.states.clear();
    first.Answer(Values(c.type));
    Install(c.id, kFirstCode, first, c.major);
    controller->OnProductStateChanged(static_cast<uint32_t>(c.id), 1);
    BaseProductInfo info;
    info.productType = oru::string8_t("untouched");
    bool full = true;
    const oru::result_t answer = Info(&info, &full);
    if (c.expected == oru::eUnspecified) {
      EXPECT_LT(answer, 0);
      EXPECT_NE(answer, oru::eNotFound);
    } else {
      EXPECT_EQ(answer, c.expected);
    }
    if (c.expected == oru::sOk) {
      EXPECT_EQ(std::string(info.productType.c_str()), c.type);
      EXPECT_TRUE(full);
    } else {
      EXPECT_EQ(std::string(info.productType.c_str()), "untouched");
      EXPECT_FALSE(full);
    }
  }
  EXPECT_TRUE(Traced(700, "Supported base product not detected"));
}

TEST_F(MvProductControllerTest, TheTypeTableDecidesUnlessTheBaseSaysTheEditionIsAvailable) {
  const struct {
    std::string type;
    std::string vant_available;
    bool supported;
    bool full;
  } cases[] = {{"hov", "0", true, false},  {"dru", "", true, true},     {"vesk", "", true, true},
               {"lumo", "", true, true},   {"trq", "", true, false},    {"wob", "", true, false},
               {"pluxpc", "", false, false}, {"vant", "", false, false}, {"hov", "", false, false}};
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " '" + c.vant_available + "'");
    first.Answer(Values(c.type, c.vant_available));
    BaseProductInfo info;
    bool full = !c.full;
    EXPECT_EQ(Info(&info, &full), c.supported ? oru::sOk : oru::eNotFound);
    EXPECT_EQ(full, c.full);
  }
}

TEST_F(MvProductControllerTest, TheFactsComeFromTheChosenInstallation) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  BaseProductInfo info;
  bool full = false;
  ASSERT_EQ(Info(&info, &full), oru::sOk);
  EXPECT_EQ(std::string(info.productType.c_str()), "dru");
  EXPECT_EQ(std::string(info.localization.c_str()), "de-DE");
  EXPECT_EQ(info.installPath.view(), first.Location());
  EXPECT_EQ(std::string(info.productGuid.c_str()), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
  EXPECT_EQ(info.registryRoot.view(), std::u16string_view(u"SOFTWARE\\Dru"));
  EXPECT_TRUE(Traced(700, "Supported product detected, productType = dru, isFullIntegrationSupported = yes, "
                          "localization = de-DE, installPath = " +
                              first.folder.path() + ", registryRoot = SOFTWARE\\Dru"));
  oru::string8_t type;
  EXPECT_EQ(controller->GetBaseProductType(type), oru::sOk);
  EXPECT_EQ(std::string(type.c_str()), "dru");

  auto refused = Values("dru");
  refused["V8"] = "!";
  first.Answer(refused);
  ASSERT_EQ(Info(&info, &full), oru::sOk);
  EXPECT_EQ(std::string(info.productGuid.c_str()), kFallbackBaseProductGuid);
}

TEST_F(MvProductControllerTest, TheHighestMajorVersionWinsAndTheFirstOnATie) {
  const struct {
    std::string first_major, second_major;
    bool reboot_pending;
    std::string second_result;
    std::u16string chosen;
  } cases[] = {{"20", "20", false, "0", kFirstCode},
               {"19", "21", false, "0", kSecondCode},
               {"19", "21", false, "1", kSecondCode},
               {"19", "21", true, "1", kFirstCode},
               {"19", "21", true, "0", kSecondCode}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_major + "/" + c.second_major + " " + c.second_result + (c.reboot_pending ? " pending" : ""));
    win32::ResetInstaller();
    first.Answer(Values("dru"));
    auto second_values = Values("dru");
    second_values["E%InstallResult%"] = c.second_result;
    second.Answer(second_values);
    Install(mv_product::id::Dru, kFirstCode, first, c.first_major);
    Install(mv_product::id::Dru, kSecondCode, second, c.second_major);
    win32::HANDLE event =
        c.reboot_pending ? win32::CreateNamedKernelEvent(u"\\BaseNamedObjects\\MorvaneInstallRebootEvent") : nullptr;
    controller->OnProductStateChanged(0, 1);
    if (event != nullptr) win32::CloseHandle(event);
    BaseProductInfo info;
    bool full = false;
    ASSERT_EQ(Info(&info, &full), oru::sOk);
    EXPECT_EQ(info.installPath.view(), c.chosen == kFirstCode ? first.Location() : second.Location());
  }
  EXPECT_TRUE(Traced(700, "GetProductCodes: productCode = " +
                              std::string(kSecondCode.begin(), kSecondCode.end()) + ", version = 21"));
}

TEST_F(MvProductControllerTest, AnInstallerListingNothingIsAskedTenTimesMoreThenFails) {
  detector.states[0] = 1;
  oru::result_t result = 0;
  EXPECT_EQ(WithSleeps(
                [&] {
                  BaseProductInfo info;
                  bool full = false;
                  result = Info(&info, &full);
                },
                200),
            10);
  EXPECT_LT(result, 0);
  EXPECT_EQ(win32::RelatedProductsCallCount(), 11u);
  EXPECT_EQ(clock.TickCount64(), 2000u);
}

TEST_F(MvProductControllerTest, ALateListingIsFoundByTheRetries) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  win32::SetRelatedProductsDelay(UpgradeCode(mv_product::id::Dru), 3);
  oru::result_t result = -1;
  EXPECT_EQ(WithSleeps(
                [&] {
                  BaseProductInfo info;
                  bool full = false;
                  result = Info(&info, &full);
                },
                200),
            3);
  EXPECT_EQ(result, oru::sOk);
}

TEST_F(MvProductControllerTest, ALibraryOthersCouldChangeIsNotLoaded) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  ASSERT_EQ(::chmod(first.folder.path().c_str(), 0777), 0);
  BaseProductInfo info;
  bool full = false;
  EXPECT_EQ(Info(&info, &full), oru::eAccessDenied);
  ASSERT_EQ(::chmod(first.folder.path().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(first.folder.File("product_info.so").c_str(), 0666), 0);
  EXPECT_EQ(Info(&info, &full), oru::eAccessDenied);
  ASSERT_EQ(::chmod(first.folder.File("product_info.so").c_str(), 0755), 0);
  EXPECT_EQ(Info(&info, &full), oru::sOk);
}

TEST_F(MvProductControllerTest, ReadinessNeedsFullIntegration) {
  first.Answer(Values("trq"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  bool ready = true;
  EXPECT_EQ(controller->IsBaseProductReady(&ready), oru::sFalse);
  EXPECT_TRUE(ready);

  first.Answer(Values("dru"));
  ready = false;
  EXPECT_EQ(controller->IsBaseProductReady(&ready), oru::sOk);
  EXPECT_TRUE(ready);
  auto unfinished = Values("dru");
  unfinished["E%InstallResult%"] = "1603";
  first.Answer(unfinished);
  EXPECT_EQ(controller->IsBaseProductReady(&ready), oru::sOk);
  EXPECT_FALSE(ready);
}

TEST_F(MvProductControllerTest, AnUnfinishedInstallationIsNeverStarted) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  ASSERT_TRUE(win32::AddTestService(u"druservice", win32::SERVICE_STOPPED));
  const oru::string16_t seed(kMarkerSeed);
  const oru::string16_t marker =
      oru::string16_t(u"Software\\MorvaneLab\\") +
      platform_utils::MakeObjectName(oru::string16_t(u"TolvanInstallRebootPending"), &seed);
  const struct {
    const char* name;
    std::function<void()> make;
    std::function<void()> undo;
  } cases[] = {
      {"atom", [] { win32::GlobalAddAtomW(u"MorvaneInstallRebootAtom"); }, [] { win32::ResetGlobalAtoms(); }},
      {"marker key",
       [&] {
         win32::HKEY key = nullptr;
         ASSERT_EQ(win32::RegCreateKeyExW(win32::HKEY_LOCAL_MACHINE, marker.c_str(), 0, nullptr, 0, win32::KEY_WRITE,
                                          nullptr, &key, nullptr),
                   0);
         win32::RegCloseKey(key);
       },
       [&] {
         const std::string narrow(marker.view().begin(), marker.view().end());
         ASSERT_EQ(win32::RegDeleteKeyA(win32::HKEY_LOCAL_MACHINE, narrow.c_str()), 0);
       }},
      {"install result",
       [&] {
         auto unfinished = Values("dru");
         unfinished["E%InstallResult%"] = "1";
         first.Answer(unfinished);
       },
       [&] { first.Answer(Values("dru")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(controller->StartBaseProduct(), kNotReady);
    EXPECT_TRUE(win32::TestServiceStarts(u"druservice").empty());
    c.undo();
  }
  EXPECT_TRUE(Traced(700, "Try to start DRU product"));
  EXPECT_TRUE(Traced(700, "Product installation not completed"));
  oru::result_t started = -1;
  Pumped([&] { started = controller->StartBaseProduct(); }, 500);
  EXPECT_EQ(started, oru::sOk);
  EXPECT_EQ(win32::TestServiceStarts(u"druservice").size(), 1u);
  EXPECT_EQ(controller->GetBaseProductServiceState(), 4u);
}

TEST_F(MvProductControllerTest, TheServiceStateIsTheServiceQuerysOwn) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  EXPECT_EQ(controller->GetBaseProductServiceState(), 0u);
  ASSERT_TRUE(win32::AddTestService(u"druservice", win32::SERVICE_STOPPED));
  EXPECT_EQ(controller->GetBaseProductServiceState(), 2u);
  ASSERT_TRUE(win32::SetTestServiceState(u"druservice", win32::SERVICE_RUNNING));
  EXPECT_EQ(controller->GetBaseProductServiceState(), 4u);
}

TEST_F(MvProductControllerTest, DetectorEventsOfTheBaseTypesRefreshAndTellThePolicy) {
  first.Answer(Values("dru"));
  Install(mv_product::id::Dru, kFirstCode, first, "18");
  controller->OnProductStateChanged(3, 1);
  EXPECT_TRUE(policy.calls.empty());
  EXPECT_FALSE(Traced(700, "New DRU product state"));

  controller->OnProductStateChanged(0, 1);
  EXPECT_TRUE(Traced(700, "New DRU product state: 1"));
  ASSERT_EQ(policy.calls.size(), 1u);
  EXPECT_EQ(policy.calls[0], (std::vector<std::string>{"en-US", "de-DE", "own1", "c1;c2"}));

  // A newer installation replaces the one found before.
  second.Answer(Values("dru"));
  Install(mv_product::id::Dru, kSecondCode, second, "19");
  controller->OnProductStateChanged(0, 1);
  BaseProductInfo info;
  bool full = false;
  ASSERT_EQ(Info(&info, &full), oru::sOk);
  EXPECT_EQ(info.installPath.view(), second.Location());
}

TEST_F(MvProductControllerTest, WithoutABaseProductThePolicyGetsEmptyBaseTexts) {
  EXPECT_EQ(WithSleeps([&] { controller->OnProductStateChanged(0, 0); }, 200), 10);
  ASSERT_EQ(policy.calls.size(), 1u);
  EXPECT_EQ(policy.calls[0], (std::vector<std::string>{"en-US", "", "own1", ""}));
}

TEST(LeadingIntegerTest, ReadsAsTheCRuntimeDoes) {
  const struct {
    const char16_t* text;
    int32_t value;
  } cases[] = {{u"18", 18}, {u" 7x", 7}, {u"-3", -3}, {u"", 0}, {u"abc", 0}, {u"+21.4", 21}};
  for (const auto& c : cases) EXPECT_EQ(ParseLeadingInteger(oru::string16_t(c.text)), c.value);
}

}  // namespace
}  // namespace edition

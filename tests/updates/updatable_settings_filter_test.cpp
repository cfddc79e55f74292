/*
 * Drives the logic that matches update filters against environment variables and takes the
 * application control assembler when the interceptor driver is present. The fixture makes the
 * logic through its registration, with the environment and the self-defence control in the service
 * locator and the product state in the core. Match() goes through the filter interface, while the
 * driver tests look at the trace and at Assembler(). The driver's answer is kept for the whole
 * process, so a case that needs a fresh one calls Forget() first.
 */
#include "updates/updatable_settings_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/interceptor_availability.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/update_doubles.h"
#include "oru_host/security/self_defence_control.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace updates {
namespace {

class AssemblerDouble final : public oru::UncountedObjectImpl<IApplicationControlAssembler> {
 public:
  using oru::UncountedObjectImpl<IApplicationControlAssembler>::RefCount;

 protected:
  // The double is a fixture member, so releasing its last reference must not delete it.
  void DeleteThis() override {}
};

class UpdatableSettingsFilterTest : public ::testing::Test {
 protected:
  UpdatableSettingsFilterTest() {
    // An answer kept from an earlier test in this process would otherwise decide this one.
    interceptor_availability::testing::Forget();
    environment.SetVariable(u"ProductType", u"vant");
    environment.SetVariable(u"Localization", u"en-US");
    setting.locator.Provide(IEnvironment::iid, &environment);
    setting.locator.Provide(ISelfDefenceControl::iid, static_cast<ISelfDefenceControl*>(self_defence.get()));
    setting.core.Provide(bl_lib::IProductStateInfo::iid, &state);
    product_platform::ILogic* made = nullptr;
    kUpdatableSettingsFilterRegistration.creator(&made, setting.context);
    logic.attach(static_cast<UpdatableSettingsFilter*>(made));
    logic->AcquireDependencies();
  }
  ~UpdatableSettingsFilterTest() override {
    // The logic is released while the locator, the core and the doubles it uses are still alive.
    logic.reset();
    interceptor_availability::testing::Forget();
  }

  oru::result_t Match(const std::vector<std::pair<std::u16string, std::u16string>>& filters) {
    UpdatableSettingsFilterList list;
    for (const auto& [name, value] : filters) {
      list.push_back({oru::string16_t(name.data(), name.size()), oru::string16_t(value.data(), value.size())});
    }
    void* raw = nullptr;
    EXPECT_EQ(logic->QueryInterface(IUpdatableSettingsFilter::iid, &raw), oru::sOk);
    // Takes over the reference that QueryInterface returned, so it is released once the match is
    // done.
    const oru::objptr_t<IUpdatableSettingsFilter> filter(static_cast<IUpdatableSettingsFilter*>(raw));
    return filter->MatchFilters(list);
  }

  product_platform::test::LogicTestSetting setting;
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IObjectInitDoneEvents::iid}};
  oru::test::FakeEnvironment environment;
  test::ProductStateInfoDouble state;
  oru::objptr_t<oru_host::SelfDefenceControlHost> self_defence = oru_host::SelfDefenceControlHost::Create();
  AssemblerDouble assembler;
  oru::objptr_t<UpdatableSettingsFilter> logic;
};

// With ProductType set to vant, "!trq" passes because the value differs from trq. A failure in
// third place after two passes still gives sFalse, and so does a failure followed by a pass, so
// neither the first nor the last filter decides alone. An empty list counts as a match and is
// traced as "No filters".
TEST_F(UpdatableSettingsFilterTest, EveryFilterMustPassWhateverTheOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::u16string, std::u16string>> filters;
    oru::result_t expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, oru::sOk},
      {"one passing", {{u"ProductType", u"vant"}}, oru::sOk},
      {"negated", {{u"ProductType", u"!trq"}}, oru::sOk},
      {"failing last", {{u"ProductType", u"vant"}, {u"Localization", u"en-US"}, {u"ProductType", u"trq"}}, oru::sFalse},
      {"failing first", {{u"ProductType", u"trq"}, {u"ProductType", u"vant"}}, oru::sFalse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Match(c.filters), c.expected) << c.name;
  }
  EXPECT_TRUE(setting.HasLine(700, "No filters"));
  EXPECT_EQ(bus.Sinks(bl_lib::IObjectInitDoneEvents::iid), 1u) << "the creator subscribes the sink";
  EXPECT_GE(setting.core.Lookups(bl_lib::IProductStateInfo::iid), 1u) << "the environment gets the product state";
}

TEST_F(UpdatableSettingsFilterTest, TheAssemblerIsTakenOnlyWithTheInterceptorDriver) {
  // No driver: nothing is traced or acquired.
  self_defence->SetAvailability(static_cast<oru::result_t>(0x80000042));
  setting.locator.Provide(IApplicationControlAssembler::iid, &assembler);
  EXPECT_EQ(logic->OnObjectInitDone(), oru::sOk);
  EXPECT_EQ(logic->Assembler(), nullptr);
  EXPECT_EQ(setting.CountContaining("IApplicationControlAssembler"), 0u);

  struct Case {
    const char* name;
    bool offered;
    uint32_t level;
    const char* trace;
  };
  for (const Case& c : {Case{"offered", true, 700, "IApplicationControlAssembler acquired"},
                        Case{"missing", false, 500,
                             "Failed to get application control assembler interface, err = 0x80000001"}}) {
    SCOPED_TRACE(c.name);
    // The "not available" answer from the first part is still kept; without this call the new
    // availability would not be seen.
    interceptor_availability::testing::Forget();
    self_defence->SetAvailability(oru::sOk);
    setting.locator.Provide(IApplicationControlAssembler::iid, c.offered ? &assembler : nullptr);
    product_platform::ILogic* made = nullptr;
    kUpdatableSettingsFilterRegistration.creator(&made, setting.context);
    const oru::objptr_t<UpdatableSettingsFilter> fresh(static_cast<UpdatableSettingsFilter*>(made));
    // Drops the lines of the previous case and of the creation, so that the "Acquiring" line found
    // below comes from this OnObjectInitDone call.
    setting.tracer.ClearRecords();
    EXPECT_EQ(fresh->OnObjectInitDone(), oru::sOk);
    const std::string prefix = "bl\t[UpdatableSettingsFilter]\t";
    EXPECT_TRUE(setting.HasLine(700, prefix + "Acquiring IApplicationControlAssembler..."));
    EXPECT_TRUE(setting.HasLine(c.level, prefix + c.trace));
    // A missing assembler is traced at level 500 and leaves the pointer null, yet OnObjectInitDone
    // still answers sOk.
    EXPECT_EQ(fresh->Assembler(), c.offered ? &assembler : nullptr);
    if (c.offered) {
      // One reference is the double's own and one belongs to the logic. When the logic goes at the
      // end of the pass, the count returns to 1, as checked after the loop.
      EXPECT_EQ(assembler.RefCount(), 2u) << "held by the logic";
    }
  }
  EXPECT_EQ(assembler.RefCount(), 1u) << "released with the logic";
}

TEST_F(UpdatableSettingsFilterTest, TheDriverIsAskedOncePerProcess) {
  self_defence->SetAvailability(static_cast<oru::result_t>(0x80000042));
  EXPECT_FALSE(interceptor_availability::IsAvailable(&setting.locator));
  self_defence->SetAvailability(oru::sOk);
  EXPECT_FALSE(interceptor_availability::IsAvailable(&setting.locator)) << "the first answer is kept";
  // Without this the kept "no" would be returned before the check installed next is asked.
  interceptor_availability::testing::Forget();
  // A module's own check is asked instead of the host.
  interceptor_availability::SetAvailabilityCheck([]() -> oru::result_t { return 0; });
  self_defence->SetAvailability(static_cast<oru::result_t>(0x80000042));
  EXPECT_TRUE(interceptor_availability::IsAvailable(&setting.locator));
  // The installed check is process-wide state, so it is removed here. The host is then asked
  // again, and a locator without the control makes the question throw instead of answering "not
  // available".
  interceptor_availability::SetAvailabilityCheck(nullptr);
  interceptor_availability::testing::Forget();
  setting.locator.Provide(ISelfDefenceControl::iid, nullptr);
  EXPECT_THROW(interceptor_availability::IsAvailable(&setting.locator), oru::CheckResultFailedException);
}

}  // namespace
}  // namespace updates

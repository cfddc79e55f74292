/*
 * Checks the logic that, at each product start, compares whether the system is supported now with
 * what the last start stored, and finishes a silent adaptation if one is flagged. Start builds one
 * product start over a data folder and makes the logic, and firing its init-done source runs the
 * handler. The fixture reads and presets the stored flags through a locator of its own, so it sees
 * what reached the storage. Several Start objects over the same folder play successive starts,
 * with the flags as the only link between them.
 */
#include "core/first_start/os_upgrade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/framework/logic_context.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_tracer.h"
#include "doubles/os_upgrade_doubles.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/storage/storage_components.h"
#include "product/production_logics.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "win32/system/clock.h"

namespace bl_lib {
namespace {

using oru::objptr_t;
using oru::variant_t;
using testing::ElementsAre;

// Start and the fixture's helpers must open the same path, or the helpers would look at flags the
// logic never touches.
constexpr const char* kPath = "hklm\\Software\\MorvaneLab\\ZTR21.3\\data";
constexpr uint64_t kNow = 133'000'000'000'000'000;

// What one product start has: the host's real storages over the data
// folder, the doubles the logic reaches, and the logic once made.
struct Start {
  // The defaults give a supported system restarted as a service with each collaborator present and
  // the audit report on; a test names only what differs.
  struct Options {
    uint32_t start_kind = kStartKindServiceRestart;
    std::optional<uint32_t> support_flags = 1u;  // none: no support interface
    oru::result_t support_result = 0;
    bool report_writer = true;
    bool adaptation_host = true;
    bool audit = true;
  };

  // The locator is filled before the storage is opened through it, and the core gets its
  // interfaces before the creator runs, so the logic finds its collaborators from the start.
  Start(const oru::test::TempFolder& folder, const Options& options)
      : locator(oru_host::CreateMinimalLocator()) {
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    EXPECT_EQ(locator->Register(oru::ITracer::iid, &tracer), oru::sOk);
    EXPECT_EQ(locator->Register(test::kObjectInitDoneSubscriptionId, &source), oru::sOk);
    // Without a value the interface is not registered at all, which differs from an interface that
    // is there and answers with a failure.
    if (options.support_flags) {
      support.answer = *options.support_flags;
      support.result = options.support_result;
      EXPECT_EQ(locator->Register(ISystemSupportInfo::iid, &support), oru::sOk);
    }
    if (options.report_writer) {
      EXPECT_EQ(locator->Register(IReportWriter::iid, &writer), oru::sOk);
    }
    if (options.adaptation_host) {
      EXPECT_EQ(locator->Register(ISystemAdaptation::iid, &adaptation), oru::sOk);
    }
    EXPECT_EQ(bl::OpenPersistentStorageAt(locator.get(), kPath, storage.put()), oru::sOk);
    life_cycle.start_kind = options.start_kind;
    core.Provide(IProductLifeCycleState::iid, &life_cycle);
    core.Provide(bl::IPersistentStorage::iid, storage.get());
    core.Provide(IBalloonQueue::iid, &balloons);
    core.Provide(IRebootCounters::iid, &reboots);
    context = product_platform::LogicContext::Create(&core, locator.get(), nullptr, nullptr);

    product_platform::ILogic* made = nullptr;
    kOsUpgradeRegistration.creator(&made, context);
    // Takes over the reference the creator handed out, so resetting `logic` in the destructor
    // gives it back.
    logic.attach(made);
    // The audit report is switched on through the logic's own config interface once it exists.
    // With the option off no call is made, and the logic keeps its default, which is no report.
    if (options.audit) {
      objptr_t<IOsUpgradeConfig> config;
      EXPECT_EQ(logic->QueryInterface(IOsUpgradeConfig::iid, config.put_void()), oru::sOk);
      config->SetAuditReportEnabled(true);
    }
  }
  // Tears down from user to provider: the logic before the context it was made with, and the
  // storage before the locator it was opened through.
  ~Start() {
    logic.reset();
    context->Release();
    storage.reset();
    locator->Clear();
  }

  objptr_t<IOsUpgradeInfo> Info() {
    objptr_t<IOsUpgradeInfo> info;
    EXPECT_EQ(logic->QueryInterface(IOsUpgradeInfo::iid, info.put_void()), oru::sOk);
    return info;
  }
  size_t CountContaining(const std::string& part) const {
    size_t n = 0;
    for (const auto& text : tracer.Texts()) n += text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so the doubles, declared first, outlive the core, the
  // locator and the logic that hold pointers to them.
  test::InitDoneSourceDouble source;
  test::SupportInfoDouble support;
  test::ReportWriterDouble writer;
  test::AdaptationDouble adaptation;
  test::BalloonQueueDouble balloons;
  test::RebootStartInfoDouble reboots;
  test::LifeCycleStateDouble life_cycle;
  oru::test::MemoryTracer tracer;
  product_platform::test::LogicTestCore core;
  objptr_t<oru_host::ServiceLocator> locator;
  objptr_t<bl::IPersistentStorage> storage;
  product_platform::LogicContext* context = nullptr;
  objptr_t<product_platform::ILogic> logic;
};

// The flags as stored, read through the host's registry storage.
class OsUpgradeTest : public ::testing::Test {
 protected:
  // Gives no value when the node or the entry is missing, which lets a test tell "never written"
  // from a stored false. It builds its own locator over the same folder instead of using the one
  // in Start.
  std::optional<bool> Stored(const char* name) {
    auto locator = oru_host::CreateMinimalLocator();
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    objptr_t<oru::IRegistryStorageFactory> factory;
    EXPECT_EQ(locator->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()), oru::sOk);
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(factory->CreateRegistryStorage(kPath, root.put(), 1), oru::sOk);
    objptr_t<oru::IStorage> node;
    std::optional<bool> found;
    // Opens the node and does not create it, so looking at the flags leaves the storage as it was.
    if (root->OpenChild(kOsUpgradeNodeName, node.put()) >= 0) {
      variant_t value;
      if (node->GetValue(name, &value, 0) >= 0) {
        // An entry of another type fails the test and is then reported as missing, so it is not
        // read as a bool.
        EXPECT_EQ(value.tag(), variant_t::kBool) << name;
        if (value.tag() == variant_t::kBool) found = value.get<bool>();
      }
    }
    // Children are released before their parents, and the locator is cleared once nothing obtained
    // from it is left.
    node.reset();
    root.reset();
    factory.reset();
    locator->Clear();
    return found;
  }
  // The flag as the logic reads it: false while nothing is stored.
  bool Flag(const char* name) { return Stored(name).value_or(false); }
  void Preset(const char* name, bool value) {
    auto locator = oru_host::CreateMinimalLocator();
    EXPECT_EQ(oru_host::RegisterStorageComponents(*locator, folder.path()), oru::sOk);
    objptr_t<oru::IRegistryStorageFactory> factory;
    EXPECT_EQ(locator->GetInterface(oru::IRegistryStorageFactory::iid, 0, factory.put_void()), oru::sOk);
    objptr_t<oru::IStorage> root;
    EXPECT_EQ(factory->CreateRegistryStorage(kPath, root.put(), 1), oru::sOk);
    objptr_t<oru::IStorage> node;
    // Tests preset several flags in turn, so CreateChild has to answer sOk for a node that already
    // exists and keep its other entries.
    EXPECT_EQ(root->CreateChild(kOsUpgradeNodeName, node.put()), oru::sOk);
    EXPECT_EQ(node->SetValue(name, variant_t(value), 0), oru::sOk);
    node.reset();
    root.reset();
    factory.reset();
    locator->Clear();
  }

  // One folder serves the whole test, which is how flags pass from one Start to the next.
  oru::test::TempFolder folder;
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_override{clock};
};

TEST_F(OsUpgradeTest, FirstStartOnASupportedSystem) {
  Start start(folder, {.start_kind = kStartKindFirstStart});
  // The subscription is made while the logic is created; firing the source afterwards is what runs
  // the handler.
  EXPECT_EQ(start.source.Subscribers(), 1u);
  EXPECT_EQ(start.source.Fire(), oru::sOk);
  EXPECT_EQ(start.CountContaining(
                "Is system supported: yes, was system supported: no, limited notification required: no, "
                "is adaptation done: no, is first start after install: yes"),
            1u);
  EXPECT_EQ(start.support.calls, 1);
  EXPECT_TRUE(start.writer.reports.empty());
  EXPECT_TRUE(start.balloons.balloons.empty());
  EXPECT_TRUE(start.reboots.set_calls.empty());
  EXPECT_EQ(start.adaptation.calls, 0);
  // Flag treats a missing entry as false, so this holds whether the handler wrote the entry or
  // not. The next check uses Stored and demands a real true.
  EXPECT_EQ(Flag("ShouldShowLimitedNotification"), false);
  EXPECT_EQ(Stored("IsSystemSupported"), true);
  EXPECT_TRUE(start.Info()->IsLimitedNotificationCleared());
}

TEST_F(OsUpgradeTest, LostSupportAsksForTheNotificationOnceAcrossStarts) {
  struct Step {
    uint32_t flags;
    uint32_t start_kind;
    bool clear_after;
    bool show;       // "ShouldShowLimitedNotification" afterwards
    bool supported;  // "IsSystemSupported" afterwards
  };
  // Either of the two low bits counts as support: 1 and 2 do, 0 and 4 do not. The notification is
  // requested only when stored support turns into none, as in step 3. Step 4 finds support already
  // stored as false and leaves the flag alone until it is cleared, and step 5 therefore does not
  // raise it again.
  const Step steps[] = {
      {1, kStartKindFirstStart, false, false, true},
      {2, kStartKindServiceRestart, false, false, true},
      {0, kStartKindAfterReboot, false, true, false},    // support lost since the last start
      {0, kStartKindServiceRestart, true, true, false},  // left as it is; then cleared by the user interface
      {0, kStartKindAfterReboot, false, false, false},   // still unsupported: the clearing stays
      {4, kStartKindServiceRestart, false, false, false},  // bit 2 alone is no support
      {1, kStartKindServiceRestart, false, false, true},
  };
  int n = 0;
  for (const Step& step : steps) {
    ++n;
    {
      // The inner scope ends this start before the flags are read, and the next step begins with a
      // new logic over the same folder.
      Start start(folder, {.start_kind = step.start_kind, .support_flags = step.flags});
      EXPECT_EQ(start.source.Fire(), oru::sOk) << "step " << n;
      if (step.clear_after) {
        auto info = start.Info();
        EXPECT_FALSE(info->IsLimitedNotificationCleared()) << "step " << n;
        EXPECT_EQ(info->ClearLimitedNotification(), oru::sOk) << "step " << n;
        EXPECT_TRUE(info->IsLimitedNotificationCleared()) << "step " << n;
      } else {
        EXPECT_EQ(start.Info()->IsLimitedNotificationCleared(), !step.show) << "step " << n;
      }
      EXPECT_TRUE(start.writer.reports.empty()) << "step " << n;
    }
    // In step 4 `show` is true while the logic runs, but ClearLimitedNotification was called, so
    // the stored result is true && !true, which is false.
    EXPECT_EQ(Flag("ShouldShowLimitedNotification"), step.show && !step.clear_after) << "step " << n;
    EXPECT_EQ(Stored("IsSystemSupported"), step.supported) << "step " << n;
  }
}

TEST_F(OsUpgradeTest, AdaptationDoneOnASupportedSystemResetsRebootsAndWritesTheAuditReport) {
  Preset("SilentAdaptationDone", true);
  // Preset to true so that the later false proves that the handler cleared it on a supported
  // system.
  Preset("ShouldShowLimitedNotification", true);
  Start start(folder, {});
  EXPECT_EQ(start.source.Fire(), oru::sOk);
  // The counter is set exactly once, to 0.
  EXPECT_THAT(start.reboots.set_calls, ElementsAre(0u));
  EXPECT_EQ(start.adaptation.calls, 1);
  ASSERT_EQ(start.writer.reports.size(), 1u);
  const auto& written = start.writer.reports[0];
  EXPECT_EQ(written.serid, 0xB55A44ECu);
  EXPECT_EQ(written.report.reportCode, 0x96Au);
  EXPECT_EQ(written.report.reportKind, 3u);
  EXPECT_EQ(written.report.reserved1, 0u);
  // The report takes its time from the overridden clock, which makes an exact comparison possible.
  EXPECT_EQ(written.report.time, kNow);
  EXPECT_TRUE(written.report.userName.empty());
  EXPECT_TRUE(start.balloons.balloons.empty());
  EXPECT_EQ(start.CountContaining("SystemAuditBaseReport notification. WriteReport"), 1u);
  EXPECT_EQ(start.CountContaining("is adaptation done: yes"), 1u);
  EXPECT_EQ(Stored("SilentAdaptationDone"), false);
  EXPECT_EQ(Flag("ShouldShowLimitedNotification"), false);
  EXPECT_EQ(Stored("IsSystemSupported"), true);
}

TEST_F(OsUpgradeTest, WithoutAReportWriterTheAuditStepShowsTheBalloon) {
  Preset("SilentAdaptationDone", true);
  // Without a writer the audit step falls back to one balloon. The adaptation host is missing as
  // well, and the handler still succeeds and clears the adaptation flag.
  Start start(folder, {.report_writer = false, .adaptation_host = false});
  EXPECT_EQ(start.source.Fire(), oru::sOk);
  EXPECT_THAT(start.reboots.set_calls, ElementsAre(0u));
  ASSERT_EQ(start.balloons.balloons.size(), 1u);
  const auto& shown = start.balloons.balloons[0];
  EXPECT_EQ(shown.id, 0x4002Eu);
  EXPECT_EQ(shown.params_serid, 0x01297CF5u);
  EXPECT_THAT(shown.params_bytes, ElementsAre(0));
  EXPECT_EQ(shown.callback, nullptr);
  EXPECT_EQ(shown.toast.displayMode, 0u);
  EXPECT_EQ(shown.toast.timeToLive, 604800000u);
  EXPECT_TRUE(shown.toast.tag.empty());
  EXPECT_EQ(Stored("SilentAdaptationDone"), false);
}

TEST_F(OsUpgradeTest, AdaptationWithoutAuditOrWithoutSupport) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool audit;
    bool show;
  };
  // The rows share the folder: the first one leaves support stored as true, so the second one,
  // with flags 0, is a system that has just lost its support and raises the notification. Neither
  // row writes a report or shows a balloon, but both reset the reboots.
  for (const Case c : {Case{"audit off", 1, false, false}, Case{"unsupported", 0, true, true}}) {
    Preset("SilentAdaptationDone", true);
    Preset("ShouldShowLimitedNotification", false);
    {
      Start start(folder, {.support_flags = c.flags, .audit = c.audit});
      EXPECT_EQ(start.source.Fire(), oru::sOk) << c.what;
      EXPECT_THAT(start.reboots.set_calls, ElementsAre(0u)) << c.what;
      EXPECT_EQ(start.adaptation.calls, 1) << c.what;
      EXPECT_TRUE(start.writer.reports.empty()) << c.what;
      EXPECT_TRUE(start.balloons.balloons.empty()) << c.what;
    }
    EXPECT_EQ(Stored("SilentAdaptationDone"), false) << c.what;
    EXPECT_EQ(Flag("ShouldShowLimitedNotification"), c.show) << c.what;
  }
}

TEST_F(OsUpgradeTest, SupportQueryThatCannotAnswerCountsAsSupported) {
  struct Case {
    const char* what;
    std::optional<uint32_t> flags;
    oru::result_t result;
  };
  // The failing query carries flags 0, which would mean no support if they were read; its code
  // makes the handler disregard them. Support is preset to true, so a wrong "no" would also raise
  // the notification flag.
  for (const Case c : {Case{"failing query", 0u, oru::MakeResult(0x80000008)}, Case{"no interface", {}, 0}}) {
    Preset("IsSystemSupported", true);
    Preset("ShouldShowLimitedNotification", false);
    {
      Start start(folder, {.support_flags = c.flags, .support_result = c.result});
      EXPECT_EQ(start.source.Fire(), oru::sOk) << c.what;
      EXPECT_EQ(start.CountContaining("Is system supported: yes, was system supported: yes"), 1u) << c.what;
    }
    EXPECT_EQ(Flag("ShouldShowLimitedNotification"), false) << c.what;
    EXPECT_EQ(Stored("IsSystemSupported"), true) << c.what;
  }
}

TEST_F(OsUpgradeTest, FailingCallEndsTheHandlerWithItsCode) {
  enum class Failing { kBalloon, kAuditReport, kRebootCounter, kAdaptationHost };
  // The table shows the handler's order. The reboot counter and the adaptation host come before
  // the adaptation flag is cleared, so their failure leaves it true; the audit report and the
  // balloon come after, so their failure finds it false already.
  const struct {
    Failing failing;
    oru::result_t failure;
    // The adaptation flag as the failed start leaves it.
    bool adaptation_left;
  } cases[] = {
      {Failing::kBalloon, oru::MakeResult(0x80000008), false},
      {Failing::kAuditReport, oru::MakeResult(0x80000009), false},
      // The adaptation stays to be handled at the next start.
      {Failing::kRebootCounter, oru::MakeResult(0x8000000A), true},
      {Failing::kAdaptationHost, oru::MakeResult(0x8000000B), true},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.failing);
    // No case gets as far as the support flag, so one data folder serves all.
    Preset("SilentAdaptationDone", true);
    // The balloon is shown only when there is no report writer, so that case has to leave the
    // writer out to reach the failing call.
    Start start(folder, {.report_writer = c.failing != Failing::kBalloon});
    if (c.failing == Failing::kBalloon) start.balloons.result = c.failure;
    if (c.failing == Failing::kAuditReport) start.writer.result = c.failure;
    if (c.failing == Failing::kRebootCounter) start.reboots.set_result = c.failure;
    if (c.failing == Failing::kAdaptationHost) start.adaptation.result = c.failure;
    EXPECT_EQ(start.source.Fire(), c.failure) << "case " << n;
    // The handler stopped before its last write.
    EXPECT_EQ(Stored("IsSystemSupported"), std::nullopt) << "case " << n;
    EXPECT_EQ(Stored("SilentAdaptationDone"), c.adaptation_left) << "case " << n;
  }
}

TEST_F(OsUpgradeTest, InfoAndConfigInterfaces) {
  Start start(folder, {.audit = false});
  auto info = start.Info();
  EXPECT_EQ(info->Reserved3(), 1);
  EXPECT_EQ(info->Reserved4(), oru::MakeResult(0x80000043));
  // The source was never fired and nothing is stored, so the notification counts as cleared.
  EXPECT_TRUE(info->IsLimitedNotificationCleared());
  objptr_t<IOsUpgradeConfig> config;
  // The config interface is requested from the info interface, which shows that the two can be
  // reached from one another.
  EXPECT_EQ(info->QueryInterface(IOsUpgradeConfig::iid, config.put_void()), oru::sOk);
  EXPECT_TRUE(config);
}

TEST(OsUpgradeRegistrationTest, RecordAndProductionTables) {
  // The record's lists end with a 0, which is not copied; a null list gives an empty vector.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  const LogicRegistration& r = kOsUpgradeRegistration;
  EXPECT_EQ(r.clsid, 0x0D9520EDu);
  EXPECT_THAT(list(r.requiredInterfaces), ElementsAre(0x3CA4ECE4u, 0xE2E06DE0u, 0x3B24E030u, 0x6ED7209Bu));
  EXPECT_THAT(list(r.optionalInterfaces), ElementsAre(0xAC6EF4DAu, 0x73CB9C49u));
  EXPECT_THAT(list(r.publishedInterfaces), ElementsAre(0x3C8548F8u));
  EXPECT_THAT(list(r.subscribedEvents), ElementsAre(0x7F0A13D9u));
  // Listed with the balloon queue it needs.
  const auto& ordinary = ProductionTables().ordinary;
  // The production table holds pointers to records, so entries are matched by clsid and their
  // position in the table does not matter.
  EXPECT_TRUE(std::any_of(ordinary.begin(), ordinary.end(),
                          [](const LogicRegistration* record) { return record->clsid == 0x0D9520ED; }));
  EXPECT_TRUE(std::any_of(ordinary.begin(), ordinary.end(),
                          [](const LogicRegistration* record) { return record->clsid == 0x84607B0F; }));
}

}  // namespace
}  // namespace bl_lib

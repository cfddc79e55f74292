#include "oru_host/ui_transport/device_signals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "doubles/temp_folder.h"
#include "oru_host/framework/life_cycle_components.h"
#include "runtime/interface_helpers.h"
#include "win32/system/clock.h"

namespace oru_host {
namespace {

constexpr oru::result_t kNoForeground = static_cast<oru::result_t>(0x80000063);
constexpr oru::result_t kFailure = static_cast<oru::result_t>(0x80000040);

std::string Narrow(const oru::string16_t& text) { return std::string(text.begin(), text.end()); }

// The module's user activities as the input reports reach them.
class UserActivitiesDouble final : public oru::UncountedObjectImpl<IUserActivities> {
 public:
  oru::result_t OnUserActivity(uint32_t, uint32_t, uint32_t tick) override {
    ticks.push_back(tick);
    return oru::sOk;
  }
  oru::result_t GetLastUserActivityTime(uint64_t*) override { return oru::sFalse; }
  oru::result_t IsUserActivityDetected() override { return oru::sFalse; }
  oru::result_t UpdateImportantActivity(uint32_t, uint32_t, uint32_t, bool) override { return oru::sOk; }
  oru::result_t EnableImportantActivityForProcess(uint32_t, uint32_t, uint32_t, const uint64_t*,
                                                  const CategoryId*) override {
    return oru::sOk;
  }
  oru::result_t HasAnyImportantActivity(uint32_t, uint32_t, bool*) override { return oru::sOk; }
  oru::result_t GetImportantActivities(uint32_t, uint32_t, ImportantActivityList*) override { return oru::sOk; }

  std::vector<uint32_t> ticks;

 protected:
  void DeleteThis() override {}
};

TEST(DeviceSignalsTest, TheForegroundApplicationOfEachSession) {
  const auto monitor = ProcessMonitorHost::Create("/nonexistent");
  const auto foreground = ForegroundApplicationsHost::Create(monitor);
  ApplicationInfo info;
  EXPECT_EQ(foreground->GetForegroundApplication(1, &info), kNoForeground);

  struct Case {
    const char* what;
    std::u16string path;
    std::array<std::u16string, 4> versions;
    const char* description;
    const char* name;
    uint64_t application_id;
  };
  const Case cases[] = {
      {"product name of the version texts", u"C:\\Games\\play.exe", {u"Player", u"", u"", u"Play Suite"},
       "Play Suite", "Play Suite", 1},
      {"file description when no product name", u"C:\\Tools\\edit.exe", {u"Editor", u"", u"", u""}, "edit.exe",
       "Editor", 2},
      {"the file name without version texts, the same application again", u"C:\\Games\\play.exe", {}, "play.exe",
       "play.exe", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    foreground->SetForeground(1, c.path, c.versions, 4242);
    ASSERT_EQ(foreground->GetForegroundApplication(1, &info), 0);
    EXPECT_EQ(info.path, oru::string16_t(c.path.data(), c.path.size()));
    EXPECT_EQ(Narrow(info.description), c.description);
    EXPECT_EQ(Narrow(info.name), c.name);
    EXPECT_EQ(info.applicationId, c.application_id);
    EXPECT_EQ(info.processId, 4242u);
  }
  EXPECT_EQ(foreground->GetForegroundApplication(2, &info), kNoForeground) << "another session has none";
  foreground->ClearForeground(1);
  EXPECT_EQ(foreground->GetForegroundApplication(1, &info), kNoForeground);
  foreground->FailWith(kFailure);
  EXPECT_EQ(foreground->GetForegroundApplication(1, &info), kFailure);
  EXPECT_EQ(foreground->GetForegroundApplication(1, nullptr), oru::eInvalidArgument);
}

// A procfs with one process whose executable the categorizer knows.
TEST(DeviceSignalsTest, ACategoryByExecutablePath) {
  oru::test::TempFolder proc;
  ::mkdir(proc.File("77").c_str(), 0700);
  { std::ofstream(proc.File("77/stat")) << "77 (call) S 1 0"; }
  { std::ofstream(proc.File("call.bin")) << "x"; }
  ASSERT_EQ(::symlink(proc.File("call.bin").c_str(), proc.File("77/exe").c_str()), 0);
  ::mkdir(proc.File("78").c_str(), 0700);
  { std::ofstream(proc.File("78/stat")) << "78 (other) S 1 0"; }
  const auto monitor = ProcessMonitorHost::Create(proc.path());
  const auto categorizer = ProcessCategorizerHost::Create();
  std::array<uint8_t, 16> video{};
  video[0] = 0x56;
  video[15] = 0x43;
  categorizer->SetCategory(oru::test::Widen(proc.File("call.bin")), video);

  const auto category_of = [&](uint64_t pid, std::array<uint8_t, 16>* id) {
    oru::objptr_t<app_ctrl::IProcess> process;
    EXPECT_EQ(monitor->GetApplicationProcess(pid, process.put()), 0);
    oru::objptr_t<app_ctrl::IProcessCategory> category;
    const oru::result_t rc = categorizer->GetProcessCategory(process.get(), category.put());
    if (rc != 0) return rc;
    return category->GetId(id);
  };
  std::array<uint8_t, 16> id{};
  ASSERT_EQ(category_of(77, &id), 0);
  EXPECT_EQ(id, video);
  ASSERT_EQ(category_of(78, &id), 0);
  EXPECT_EQ(id, (std::array<uint8_t, 16>{})) << "a process of no known executable";

  categorizer->FailWith(kFailure, true);
  EXPECT_EQ(category_of(77, &id), kFailure) << "the category object fails";
  categorizer->FailWith(0, true);
  categorizer->FailWith(kFailure);
  EXPECT_EQ(category_of(77, &id), kFailure);
  oru::objptr_t<app_ctrl::IProcessCategory> category;
  EXPECT_EQ(categorizer->GetProcessCategory(nullptr, category.put()), oru::eInvalidArgument);
}

TEST(DeviceSignalsTest, RemoteCallsAreRecordedAndAServiceOffersOnlyThem) {
  const auto locator = ServiceLocator::Create();
  DeviceSignals signals;
  ASSERT_EQ(RegisterDeviceSignals(*locator, false, &signals), 0);
  EXPECT_FALSE(signals.foreground);
  oru::objptr_t<IRemoteCallsState> remote;
  ASSERT_EQ(oru::GetInterface<IRemoteCallsState>(locator.get(), remote.put()), 0);
  EXPECT_EQ(remote->SetRemoteCallsState(false), 0);
  EXPECT_EQ(remote->SetRemoteCallsState(true), 0);
  signals.remote_calls->FailWith(kFailure);
  EXPECT_EQ(remote->SetRemoteCallsState(false), kFailure);
  EXPECT_EQ(signals.remote_calls->Calls(), (std::vector<bool>{false, true}));
  oru::objptr_t<IForegroundApplicationProvider> foreground;
  EXPECT_LT(oru::GetInterface<IForegroundApplicationProvider>(locator.get(), foreground.put()), 0);

  const auto desktop = ServiceLocator::Create();
  ASSERT_EQ(RegisterDeviceSignals(*desktop, true, &signals), 0);
  EXPECT_EQ(oru::GetInterface<IForegroundApplicationProvider>(desktop.get(), foreground.put()), 0);
  void* raw = nullptr;
  ASSERT_EQ(desktop->GetInterface(app_ctrl::IProcessCategorizer::iid, app_ctrl::kProcessCategorizerClassId, &raw), 0);
  static_cast<app_ctrl::IProcessCategorizer*>(raw)->Release();
}

TEST(DeviceSignalsTest, InputTicksReachTheUserActivities) {
  win32::ManualClock clock(132'539'328'000'000'000, 5'000);
  win32::ScopedClockOverride installed(clock);
  UserActivitiesDouble activities;  // outlives the locator that holds it
  const auto locator = ServiceLocator::Create();
  EXPECT_LT(ReportUserInput(*locator), 0) << "no user activities yet";
  ASSERT_EQ(locator->Register(IUserActivities::iid, &activities), 0);
  EXPECT_EQ(ReportUserInput(*locator), 0);
  clock.Advance(250);
  EXPECT_EQ(ReportUserInput(*locator, 4'000), 0);
  EXPECT_EQ(activities.ticks, (std::vector<uint32_t>{5'000, 4'000}));
}

TEST(DeviceSignalsTest, AWakeUpMovesTheWakeUpTimeBeforeTheSinksHearIt) {
  win32::ManualClock clock(132'539'328'000'000'000, 60'000);
  win32::ScopedClockOverride installed(clock);
  const auto locator = ServiceLocator::Create();
  LifeCycleComponents components;
  ASSERT_EQ(RegisterLifeCycleComponents(*locator, {}, &components), 0);

  // What a power sink reads of the wake-up uptime when it is told.
  class Sink final : public oru::UncountedObjectImpl<bl_lib::IPowerEvents> {
   public:
    explicit Sink(system_services::ISystemUptime& uptime) : m_uptime(uptime) {}
    oru::result_t OnSystemSuspending() override { return oru::sOk; }
    oru::result_t OnSystemWakedUp() override { return m_uptime.GetUptimeFromWakeup(&read); }
    oru::result_t OnSystemShutdown() override { return oru::sOk; }
    uint64_t read = ~uint64_t{0};

   protected:
    void DeleteThis() override {}

   private:
    system_services::ISystemUptime& m_uptime;
  } sink(*components.uptime);
  ASSERT_EQ(components.power->Subscribe(&sink), 0);

  uint64_t uptime = 0;
  ASSERT_EQ(components.uptime->GetUptimeFromWakeup(&uptime), 0);
  EXPECT_EQ(uptime, 60'000u * 10'000) << "since boot until the first wake-up";
  EXPECT_EQ(components.SignalWakeUp(), 1u);
  EXPECT_EQ(sink.read, 0u);
  clock.Advance(1'500);
  ASSERT_EQ(components.uptime->GetUptimeFromWakeup(&uptime), 0);
  EXPECT_EQ(uptime, 1'500u * 10'000);
  ASSERT_EQ(components.uptime->GetUptimeFromFullBoot(&uptime), 0);
  EXPECT_EQ(uptime, 61'500u * 10'000);
  ASSERT_EQ(components.power->Unsubscribe(&sink), 0);
}

}  // namespace
}  // namespace oru_host

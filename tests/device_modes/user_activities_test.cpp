/*
 * Drives the user activity logic through a manual clock, a recording timer and doubles for the
 * foreground application and the environment. Input reports come in as tick counts and go out to
 * handlers as absolute times. Important activities are kept per session and for any session, and
 * one that is switched off stays listed until a delayed pass removes it. The fixture makes the
 * logic after its services are provided and records each change notification as text such as "1
 * yes". A derived fixture adds a process monitor and a categorizer, so that records get a path, a
 * name and a category.
 */
#include "device_modes/user_activities.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/logic_test_core.h"
#include "doubles/recording_timer.h"
#include "doubles/temp_folder.h"
#include "oru_host/framework/process_monitor.h"
#include "oru_host/framework/timer.h"
#include "oru_host/ui_transport/device_signals.h"
#include "runtime/object_impl.h"
#include "win32/system/clock.h"

namespace device_modes {
namespace {

// Time in units of 100 ns, paired with a tick count in milliseconds that stands at one hour. The
// clock starts with both, so a tick of kTick means exactly kNow.
constexpr uint64_t kNow = 132'539'328'000'000'000;
constexpr uint32_t kTick = 3'600'000;
constexpr GuiId kSession1{1, 0};
constexpr GuiId kSession2{2, 0};

std::string Line(const std::string& text) { return "bl\t[UserActivities]\t" + text; }

class ForegroundDouble final : public oru::UncountedObjectImpl<IForegroundApplicationProvider> {
 public:
  oru::result_t GetForegroundApplication(uint32_t session, ApplicationInfo* application) override {
    // A failure leaves the application as the caller passed it in.
    if (result != 0) return result;
    application->path = oru::string16_t(u"C:\\Apps\\show.exe");
    // Session 1 gets process 41 and session 2 gets process 42, so a record shows which session was
    // asked for.
    application->processId = 40 + session;
    return oru::sOk;
  }
  oru::result_t result = 0;

 protected:
  // The double is a plain member of the fixture, so its storage must not be freed through the
  // interface.
  void DeleteThis() override {}
};

class UserActivitiesTest : public ::testing::Test {
 protected:
  UserActivitiesTest() {
    setting.locator.Provide(ITimer::iid, static_cast<ITimer*>(&timer));
    setting.core.Provide(IForegroundApplicationProvider::iid, &foreground);
    // Comes after the services are provided, because Make lets the logic acquire its dependencies
    // at once. A service provided later needs Destroy and a new Make.
    Make();
  }
  ~UserActivitiesTest() override { Destroy(); }

  void Make() {
    product_platform::ILogic* made = nullptr;
    kUserActivitiesRegistration.creator(&made, setting.context);
    logic = static_cast<UserActivities*>(made);
    logic->AcquireDependencies();
    logic->ConnectImportantActivityChanged(
        &changed_connection,
        [this](const GuiId& session, bool has_any) {
          std::lock_guard lock(mutex);
          changes.push_back(GuiIdToString(session) + (has_any ? " yes" : " no"));
        },
        owner);
  }
  // The handler is disconnected before the logic goes. Clearing the pointer lets Destroy run
  // twice, as it does when a test destroys the logic and the fixture's destructor follows.
  void Destroy() {
    changed_connection.disconnect();
    if (logic != nullptr) logic->Release();
    logic = nullptr;
  }
  void Update(const GuiId& session, uint32_t type, bool on) {
    EXPECT_EQ(logic->UpdateImportantActivity(session.low, session.high, type, on), 0);
  }
  bool HasAny(const GuiId& session) {
    bool has = false;
    EXPECT_EQ(logic->HasAnyImportantActivity(session.low, session.high, &has), 0);
    return has;
  }
  std::vector<uint32_t> Types(const GuiId& session) {
    ImportantActivityList list;
    EXPECT_EQ(logic->GetImportantActivities(session.low, session.high, &list), 0);
    std::vector<uint32_t> types;
    for (const auto& a : list) types.push_back(a.type);
    return types;
  }
  std::vector<std::string> Changes() {
    std::lock_guard lock(mutex);
    // Hands over the recorded changes and leaves the list empty, so a call returns what came since
    // the previous one. Tests also call it just to drop earlier changes.
    return std::exchange(changes, {});
  }

  win32::ManualClock clock{kNow, kTick};
  win32::ScopedClockOverride clock_installed{clock};
  oru::objptr_t<oru_host::Timer> host_timer = oru_host::Timer::Create(nullptr);
  oru::test::RecordingTimer timer{host_timer.get()};
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  product_platform::test::EventBus bus{setting.locator, {bl_lib::IProductGoingToStopEvents::iid}};
  ForegroundDouble foreground;
  boost::shared_ptr<int> owner{new int(0)};  // what the handlers track
  UserActivities* logic = nullptr;
  boost::signals2::connection changed_connection;
  std::mutex mutex;
  std::vector<std::string> changes;
};

// A report's tick is turned into a time by its distance from the current tick: 100 ms before now
// is 100 * 10,000 = 1,000,000 units before kNow. Until the first report the time reads as all ones
// and the result is sFalse.
TEST_F(UserActivitiesTest, InputTimesAreTakenFromTheTickAndOnlyLaterOnesCount) {
  uint64_t time = 0;
  EXPECT_EQ(logic->GetLastUserActivityTime(&time), oru::sFalse);
  EXPECT_EQ(time, ~uint64_t{0});
  EXPECT_EQ(logic->IsUserActivityDetected(), oru::sFalse);
  std::vector<uint64_t> delivered;
  boost::signals2::connection connection;
  logic->ConnectUserActivityDetected(&connection, [&](uint64_t t) { delivered.push_back(t); }, owner);

  EXPECT_EQ(logic->OnUserActivity(0, 0, kTick - 100), 0);
  EXPECT_EQ(logic->GetLastUserActivityTime(&time), oru::sOk);
  EXPECT_EQ(time, kNow - 1'000'000);
  EXPECT_EQ(logic->IsUserActivityDetected(), oru::sOk);
  EXPECT_EQ(delivered, (std::vector<uint64_t>{kNow - 1'000'000}));
  EXPECT_EQ(setting.CountContaining("User activity detected, current time = "), 1u);

  // An older and an equal report change nothing.
  logic->OnUserActivity(0, 0, kTick - 200);
  logic->OnUserActivity(0, 0, kTick - 100);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(setting.CountContaining("User activity detected, current time = "), 1u);
  // Moves time and tick together, so the tick kTick + 1000 now stands for kNow plus one second,
  // which is 10,000,000 units.
  clock.Advance(1000);
  logic->OnUserActivity(0, 0, kTick + 1000);
  EXPECT_EQ(delivered, (std::vector<uint64_t>{kNow - 1'000'000, kNow + 10'000'000}));
  // The handler holds references to locals of this test, while the logic lives until the fixture
  // is destroyed.
  connection.disconnect();
}

// The first delivery is held inside its handler while the main thread reports a later time. The
// second call must return without delivering, and the first thread must deliver the added time
// once its handler returns. Thread ids are recorded next to the times to prove who delivered.
TEST_F(UserActivitiesTest, ASecondReporterAppendsWhileTheFirstDeliversInOrder) {
  std::mutex m;
  std::condition_variable cv;
  bool in_handler = false;
  bool release = false;
  std::vector<std::pair<uint64_t, std::thread::id>> delivered;
  boost::signals2::connection connection;
  logic->ConnectUserActivityDetected(
      &connection,
      [&](uint64_t t) {
        std::unique_lock lock(m);
        delivered.emplace_back(t, std::this_thread::get_id());
        if (delivered.size() == 1) {
          in_handler = true;
          cv.notify_all();
          // Waiting gives up the mutex, so the main thread can inspect the list while this handler
          // is still inside its delivery.
          cv.wait(lock, [&] { return release; });
        }
      },
      owner);
  std::thread first([&] { logic->OnUserActivity(0, 0, kTick - 50); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return in_handler; });
  }
  // The first reporter is inside a handler: the second returns at once.
  EXPECT_EQ(logic->OnUserActivity(0, 0, kTick), 0);
  {
    std::lock_guard lock(m);
    // Had the second reporter delivered by itself, its handler call would already have added an
    // entry here.
    EXPECT_EQ(delivered.size(), 1u);
    release = true;
    cv.notify_all();
  }
  first.join();
  // The join orders the first thread's writes before these reads, so no lock is needed from here
  // on.
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].first, kNow - 500'000);
  EXPECT_EQ(delivered[1].first, kNow);
  EXPECT_EQ(delivered[0].second, delivered[1].second) << "one thread delivers";
  connection.disconnect();
}

// The steps build on each other, so their order matters. A session's list starts with the
// activities set for any session, followed by its own: display usage for any and full screen in
// session 1 read as {1, 3}.
TEST_F(UserActivitiesTest, ImportantActivitiesPerSessionAndForAll) {
  struct Step {
    const char* what;
    std::function<void()> act;
    // How far the clock moves after the action. 5500 ms is past the 5 s for which a switched-off
    // activity is kept, and 0 shows the state before the expiry pass.
    uint64_t advance_ms;
    std::vector<uint32_t> session1;
    std::vector<uint32_t> session2;
    std::vector<std::string> changes;
  };
  const Step steps[] = {
      {"nothing yet", [] {}, 0, {}, {}, {}},
      {"session 1 full screen", [&] { Update(kSession1, kUserActivityFullscreen, true); }, 0, {3}, {}, {"1 yes"}},
      {"display usage for any, listed first",
       [&] { Update(GuiId::Any(), kUserActivityDisplayUsage, true); }, 0, {1, 3}, {1}, {"any yes"}},
      {"session 2 presentation", [&] { Update(kSession2, kUserActivityPresentation, true); }, 0, {1, 3}, {1, 6},
       {"2 yes"}},
      {"full screen off, on again within 5 s: kept",
       [&] {
         // Off and on again 2 s later. The later on must cancel the pending removal, or the 5500
         // ms that follow would drop type 3. Both updates are reported as "1 yes", since the
         // activity is still listed after the off.
         Update(kSession1, kUserActivityFullscreen, false);
         clock.Advance(2000);
         Update(kSession1, kUserActivityFullscreen, true);
       },
       5500, {1, 3}, {1, 6}, {"1 yes", "1 yes"}},
      {"presentation off for any marks every list",
       [&] { Update(GuiId::Any(), kUserActivityPresentation, false); }, 0, {1, 3}, {1, 6}, {"any yes"}},
      {"the pass removes it and tells the session that lost one", [] {}, 5500, {1, 3}, {1}, {"2 yes"}},
      {"display usage off for any",
       [&] { Update(GuiId::Any(), kUserActivityDisplayUsage, false); }, 5500, {3}, {}, {"any yes", "any yes"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    // Advanced after the action, so that an activity the action switched off can expire within the
    // same step.
    if (step.advance_ms != 0) clock.Advance(step.advance_ms);
    EXPECT_EQ(Types(kSession1), step.session1);
    EXPECT_EQ(Types(kSession2), step.session2);
    EXPECT_EQ(Changes(), step.changes);
  }
  EXPECT_TRUE(HasAny(kSession1));
  EXPECT_FALSE(HasAny(kSession2));
  // Display usage and presentation are gone by now, so the answer for any session rests on session
  // 1's full screen.
  EXPECT_TRUE(HasAny(GuiId::Any()));
  EXPECT_TRUE(setting.HasLine(700, Line("Important activity [0x3 = Fullscreen] fapp [C:\\Apps\\show.exe]")));
  EXPECT_TRUE(setting.HasLine(700, Line("Important activity [0x6 = Presentation] in session 2 is enabled, had any "
                                        "activity before: yes, has any activity now: yes")));
}

// The first report gives process 99 and a category, the second gives neither. The same type in the
// same session stays one record: the category survives, while the process becomes 40 + 1 = 41 from
// the foreground provider.
TEST_F(UserActivitiesTest, ASecondOnKeepsTheCategoryAndTakesTheNewApplication) {
  CategoryId category{};
  category[0] = 7;
  const uint64_t pid = 99;
  EXPECT_EQ(logic->EnableImportantActivityForProcess(1, 0, kUserActivityVideoCall, &pid, &category), 0);
  Update(kSession1, kUserActivityVideoCall, true);
  ImportantActivityList list;
  logic->GetImportantActivities(1, 0, &list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].category[0], 7);
  EXPECT_EQ(list[0].application.processId, 41u) << "the foreground application of session 1";
}

// The host's process monitor over a procfs of two processes (99 a call
// program, 41 the foreground of session 1) and its categorizer.
class UserActivitiesLookupTest : public UserActivitiesTest {
 protected:
  UserActivitiesLookupTest() {
    Process(99, "call.bin");
    Process(41, "show.bin");
    video[0] = 0x56;
    game[0] = 0x47;
    categorizer->SetCategory(oru::test::Widen(proc.File("call.bin")), video);
    categorizer->SetCategory(oru::test::Widen(proc.File("show.bin")), game);
    // The base constructor has already made a logic without these two services. It is replaced
    // after they are provided, so that the new one acquires them.
    Destroy();
    setting.locator.Provide(IProcessMonitor::iid, static_cast<IProcessMonitor*>(monitor.get()));
    setting.locator.Provide(app_ctrl::IProcessCategorizer::iid,
                            static_cast<app_ctrl::IProcessCategorizer*>(categorizer.get()));
    Make();
  }
  void Process(uint32_t pid, const std::string& image) {
    const std::string folder = proc.File(std::to_string(pid));
    ::mkdir(folder.c_str(), 0700);
    // Follows the layout of a procfs stat line: process id, name in brackets, state, parent 1,
    // group 0. The exe link made below leads to the image file, whose path is also the key for the
    // categorizer.
    std::ofstream(folder + "/stat") << pid << " (p) S 1 0";
    std::ofstream(proc.File(image)) << "x";
    EXPECT_EQ(::symlink(proc.File(image).c_str(), (folder + "/exe").c_str()), 0);
  }
  ImportantActivity Only(const GuiId& session) {
    ImportantActivityList list;
    EXPECT_EQ(logic->GetImportantActivities(session.low, session.high, &list), 0);
    EXPECT_EQ(list.size(), 1u);
    // The size check above does not stop the test, so an empty list yields an empty record and not
    // a read past the end.
    return list.empty() ? ImportantActivity() : list[0];
  }

  oru::test::TempFolder proc;
  oru::objptr_t<oru_host::ProcessMonitorHost> monitor = oru_host::ProcessMonitorHost::Create(proc.path());
  oru::objptr_t<oru_host::ProcessCategorizerHost> categorizer = oru_host::ProcessCategorizerHost::Create();
  CategoryId video{};
  CategoryId game{};
};

TEST_F(UserActivitiesLookupTest, AGivenProcessIsDescribedAndCategorised) {
  const uint64_t pid = 99;
  ASSERT_EQ(logic->EnableImportantActivityForProcess(1, 0, kUserActivityVideoCall, &pid, nullptr), 0);
  const ImportantActivity record = Only(kSession1);
  EXPECT_EQ(record.application.path, oru::string16_t(oru::test::Widen(proc.File("call.bin"))));
  EXPECT_EQ(record.application.name, oru::string16_t(u"call.bin")) << "no version texts: the file name";
  EXPECT_EQ(record.application.applicationId, 1u);
  EXPECT_EQ(record.application.processId, 99u);
  EXPECT_EQ(record.category, video);
}

// The provider's path is not known to the categorizer. The category comes from process 41, whose
// exe link leads to show.bin, and that file is registered as game.
TEST_F(UserActivitiesLookupTest, TheForegroundApplicationsProcessGivesTheCategory) {
  Update(kSession1, kUserActivityFullscreen, true);
  const ImportantActivity record = Only(kSession1);
  EXPECT_EQ(record.application.path, oru::string16_t(u"C:\\Apps\\show.exe")) << "as the provider told it";
  EXPECT_EQ(record.application.processId, 41u);
  EXPECT_EQ(record.category, game);
}

// A failed lookup costs the record its category but not its place in the list or its process id.
// The last case makes the categorizer fail as well, yet expects no trace, which shows that a
// category given by the caller keeps it from being asked.
TEST_F(UserActivitiesLookupTest, FailedLookupsAreTracedAndTheRecordIsKept) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    uint64_t pid;
    bool category_given;
    const char* trace;  // at 500; null: none of the lookup traces
    CategoryId category;
  };
  CategoryId given{};
  given[0] = 0x11;
  const Case cases[] = {
      {"an unknown process", [] {}, 12345, false, "Failed to get foreground process, rc 0x8000004c", {}},
      {"the categorizer fails", [&] { categorizer->FailWith(static_cast<oru::result_t>(0x80000040)); }, 99, false,
       "Failed to get foreground process category, rc 0x80000040", {}},
      {"the category object fails",
       [&] { categorizer->FailWith(static_cast<oru::result_t>(0x80000041), true); }, 99, false,
       "Failed to get foreground process category id, rc 0x80000041", {}},
      {"a given category is not looked up", [&] { categorizer->FailWith(static_cast<oru::result_t>(0x80000040)); },
       99, true, nullptr, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Destroy();
    // Both kinds of failure stay set on the shared categorizer, so they are cleared before the
    // next case arranges its own.
    categorizer->FailWith(0);
    categorizer->FailWith(0, true);
    Make();
    c.arrange();
    // Traces pile up over the cases, so a case without a trace is checked against this count and
    // not against zero. The text is a common prefix of the three lookup traces.
    const size_t lookup_traces = setting.CountContaining("Failed to get foreground process");
    ASSERT_EQ(logic->EnableImportantActivityForProcess(2, 0, kUserActivityVideoCall, &c.pid,
                                                       c.category_given ? &given : nullptr),
              0);
    const ImportantActivity record = Only(kSession2);
    EXPECT_EQ(record.application.processId, c.pid);
    EXPECT_EQ(record.category, c.category);
    if (c.trace != nullptr) {
      EXPECT_TRUE(setting.HasLine(500, Line(c.trace)));
    } else {
      EXPECT_EQ(setting.CountContaining("Failed to get foreground process"), lookup_traces);
    }
  }
}

// One logic sees the variable change from 0 to 1, so the setting has to be read at the update and
// not once at creation. A failing foreground provider is traced but the activity still counts,
// whereas a stopping product drops the update without a notification.
TEST_F(UserActivitiesTest, UpdatesSkippedWhenDisabledOrStopping) {
  environment.SetVariable(u"UseUserActivityDetector", u"0");
  Update(kSession1, kUserActivityFullscreen, true);
  EXPECT_TRUE(setting.HasLine(700, Line("UserActivityDetector disabled")));
  EXPECT_FALSE(HasAny(kSession1));
  environment.SetVariable(u"UseUserActivityDetector", u"1");
  foreground.result = static_cast<oru::result_t>(0x80000063);
  Update(kSession1, kUserActivityFullscreen, true);
  EXPECT_TRUE(setting.HasLine(500, Line("Failed to get foreground application, rc 0x80000063")));
  EXPECT_TRUE(HasAny(kSession1)) << "the record is kept";
  Changes();
  setting.core.SetStopping(true);
  Update(kSession1, kUserActivityFullscreen, false);
  EXPECT_TRUE(setting.HasLine(500, Line("Skipping important activity update on product stop")));
  EXPECT_TRUE(Changes().empty());
}

// Switching the activity off leaves it listed and waiting for the expiry pass. The stop event must
// cancel that pass, so moving the clock 6 s, past the 5 s limit, removes nothing and notifies
// nobody.
TEST_F(UserActivitiesTest, GoingToStopCancelsTheExpiryPass) {
  Update(kSession1, kUserActivityFullscreen, true);
  Update(kSession1, kUserActivityFullscreen, false);
  product_platform::FireEvent(bus[bl_lib::IProductGoingToStopEvents::iid],
                              &bl_lib::IProductGoingToStopEvents::OnProductGoingToStop);
  ASSERT_FALSE(timer.Calls().empty());
  EXPECT_EQ(timer.Calls().back().op, "CancelAndWait");
  Changes();
  clock.Advance(6000);
  EXPECT_TRUE(HasAny(kSession1)) << "no pass ran";
  EXPECT_TRUE(Changes().empty());
}

}  // namespace
}  // namespace device_modes

/*
 * Drives one ErrorReport logic through its start, dialog and subscription interfaces and the three
 * events it listens to, while doubles play the scheduler, storage, sender, full-screen and
 * silent-mode services. A report normally goes from Idle through WaitGui and WaitSchedule to
 * WaitDlgRes, is held in WaitShow while the moment is not quiet, and returns to Idle on Send or
 * Cancel. Outcomes are read from the logic's state, the stored values, the trace lines and real
 * folders under a private %Temp%. Tests set up or withdraw services before calling Make, which
 * creates the logic and lets it acquire its dependencies.
 */
#include "product_update/error_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/framework/fire_event.h"
#include "doubles/event_bus.h"
#include "doubles/fake_environment.h"
#include "doubles/fake_time_zone_provider.h"
#include "doubles/life_cycle_doubles.h"
#include "doubles/loaded_belvok_root.h"
#include "doubles/logic_test_core.h"
#include "doubles/memory_persistent_storage.h"
#include "doubles/memory_tracer.h"
#include "doubles/scheduler_double.h"
#include "doubles/temp_folder.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "win32/system/clock.h"
#include "win32/system/time_zone.h"

namespace bl::product_update {
namespace {

namespace fs = std::filesystem;
using product_platform::FireEvent;
using State = ErrorReport::StateIndex;

// Counted in 100-nanosecond ticks since 1601, so adding 600'000'000 moves the time on by one
// minute.
constexpr uint64_t kNow = 132'696'144'000'000'000;  // 2021-07-01 12:00:00 UTC

// Keeps only the low byte of each UTF-16 unit, so it suits ASCII text; other characters would come
// out garbled.
std::string Narrow(const oru::string16_t& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}
// The Linux path of a path the logic built.
std::string Linux(const oru::string16_t& path) {
  std::string out = Narrow(path);
  // Only the separators change: `\tmp\x\setup.log` becomes `/tmp/x/setup.log`, and a path that
  // already has slashes stays as it is.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}
std::string Line(const std::string& text) { return "bl\t[ErrorReport]\t" + text; }
// Transition("Idle", "WaitGui") gives the whole traced line, prefix included, because the tests
// compare complete lines and their order.
std::string Transition(const char* from, const char* to) {
  return Line(std::string("Main state machine transition ") + from + " -> " + to);
}

// Answers a direct query from a plain flag. The flag and the change event are independent here:
// FullScreen() fires the event without touching the flag, so a test can present either source
// alone.
class FullScreenDouble final : public oru::UncountedObjectImpl<IFullScreenState> {
 public:
  oru::result_t IsFullScreen(bool* on) override {
    *on = full_screen;
    return oru::sOk;
  }
  bool full_screen = false;

 protected:
  // Empty because the double is a fixture member: its lifetime ends with the fixture, not with a
  // reference count.
  void DeleteThis() override {}
};

// Records what the logic hands to error reporting, in call order, with the paths already turned
// into Linux form.
class SenderDouble final : public oru::UncountedObjectImpl<error_reporting::ISetupErrorReportSender> {
 public:
  struct Call {
    bool is_cleanup;
    std::string primary;
    std::string secondary;
    bool primary_there;  // the copy still existed when it was handed over
  };
  oru::result_t SendSetupErrorReport(bool is_cleanup, const oru::string16_t& primary,
                                     const oru::string16_t& secondary) override {
    // Existence has to be checked during the call. Send removes the folder afterwards, so a check
    // made later by the test would find nothing even when the copy was there in time. An empty
    // path simply counts as not there.
    calls.push_back({is_cleanup, Linux(primary), Linux(secondary), fs::exists(Linux(primary))});
    return result;
  }
  std::vector<Call> calls;
  oru::result_t result = oru::sOk;

 protected:
  void DeleteThis() override {}
};

class ReportSink final : public oru::UncountedObjectImpl<IErrorReportEvents> {
 public:
  oru::result_t OnReportCreated(uint32_t type, const oru::string16_t& folder) override {
    reports.emplace_back(type, Linux(folder));
    // A failing subscriber must not keep the others from being told: the test with two subscribed
    // sinks expects both to hold the report although each returns this error.
    return oru::eUnexpected;  // not looked at
  }
  std::vector<std::pair<uint32_t, std::string>> reports;

 protected:
  void DeleteThis() override {}
};

// Owns the doubles and at most one logic at a time. The logic refers to many of these members, so
// it has to be released before they are destroyed; the destructor body does that, as members go
// only after it has run.
class ErrorReportTest : public ::testing::Test {
 protected:
  ErrorReportTest() {
    // The logic's copies land in a folder of the test's own, so TempFolders() shows just what this
    // test caused.
    environment.SetVariable(u"Temp", temp.Wide());
    // The holder is not a member of the fixture and would outlive module_tracer, which is why the
    // destructor resets it.
    oru::detail::GetModuleTracerHolder() = oru::objptr_t<oru::ITracer>::share(&module_tracer);
    // Providing the same id again later replaces a service, and providing null withdraws it. Tests
    // use this to swap the sender or to run without one.
    setting.core.Provide(bl::IScheduler::iid, &scheduler);
    setting.core.Provide(bl::IPersistentStorage::iid, &storage);
    setting.core.Provide(bl_lib::IBalloonSilentMode::iid, &silent);
    setting.core.Provide(IFullScreenState::iid, &full_screen);
    setting.core.Provide(error_reporting::ISetupErrorReportSender::iid, &sender);
  }
  ~ErrorReportTest() override {
    if (logic != nullptr) logic->Release();
    oru::detail::GetModuleTracerHolder().reset();
  }

  ErrorReport* Make() {
    // Creates the logic through its registration record, so the record's creator is tested too.
    // `logic` then holds the one count that the destructor, or the test itself, gives back. A
    // second call without a release in between would lose the first logic.
    product_platform::ILogic* made = nullptr;
    kErrorReportRegistration.creator(&made, setting.context);
    logic = static_cast<ErrorReport*>(made);
    logic->AcquireDependencies();
    return logic;
  }
  template <class I>
  I* Ask() {
    void* out = nullptr;
    EXPECT_EQ(logic->QueryInterface(I::iid, &out), 0);
    // The logic keeps living through `logic`; the test holds no further count.
    if (out != nullptr) static_cast<I*>(out)->Release();
    return static_cast<I*>(out);
  }
  // A log file of `name` in the setup's own folder.
  oru::string16_t Log(const std::string& name, const std::string& subfolder = "") {
    // A subfolder lets two logs carry the same file name, which makes their copies collide in the
    // report's single folder.
    const std::string dir = subfolder.empty() ? logs.path() : logs.File(subfolder);
    fs::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is returned. The text names the log: `setup.log` holds "log setup.log", which lets
    // a test recognise a copy by its content.
    std::ofstream(dir + "/" + name) << "log " << name;
    return oru::string16_t(oru::test::Widen(dir + "/" + name).c_str());
  }
  oru::vector_t<oru::string16_t> Logs(std::initializer_list<oru::string16_t> paths) {
    oru::vector_t<oru::string16_t> out;
    for (const auto& p : paths) out.push_back(p);
    return out;
  }

  // An ASSERT in a helper leaves only the helper; the calling test runs on after the failure is
  // recorded.
  void Subscribe(ReportSink& sink) { ASSERT_EQ(Ask<IErrorReportSubscription>()->Subscribe(&sink), 0); }
  // Type 0 is traced as "update" and type 1 as "cleanup". A start that the logic ignores still
  // returns 0, so this helper also serves for starts made while a report is pending.
  void Start(const oru::vector_t<oru::string16_t>& list, uint32_t type = 0) {
    ASSERT_EQ(Ask<IErrorReport>()->Start(list, type), 0);
  }
  // Plays the scheduler's reminder. The default is the report's own schedule; a test passes
  // another id to show that foreign schedules are ignored.
  void Scheduled(uint32_t id = kShowTfuErrorDialogScheduleId) {
    FireEvent(bus[bl::ISchedulerEvents::iid], &bl::ISchedulerEvents::OnSchedule, id);
  }
  void FullScreen(bool on) {
    FireEvent(bus[IFullScreenStateChangedEvents::iid], &IFullScreenStateChangedEvents::OnFullScreenStateChanged, on);
  }
  // Fires only the event and leaves the `silent` switch on, so a report that moves on afterwards
  // has relied on the event.
  void SilentEnded() {
    FireEvent(bus[bl_lib::IBalloonSilentModeEvents::iid], &bl_lib::IBalloonSilentModeEvents::OnSilentModeEnded);
  }
  // A subscriber, a report of `list` and the schedule: the dialog is due.
  void ReportShown(ReportSink& sink, const oru::vector_t<oru::string16_t>& list, uint32_t type = 0) {
    // The order matters. With a subscriber already there, Start runs on to WaitSchedule, where the
    // reminder counts; without one the report would stay in WaitGui and the reminder would be
    // dropped. As nothing holds the report back, it then reaches WaitDlgRes directly.
    Subscribe(sink);
    Start(list, type);
    Scheduled();
    ASSERT_EQ(logic->state(), State::WaitDlgRes);
  }

  // The logic keeps its values in the "ErrorReport" section. An empty LogsFolderPath is how the
  // tests recognise that no report is left.
  oru::string16_t Stored(const char* name) { return storage.Get<oru::string16_t>("ErrorReport", name); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    // Takes only this logic's lines at level 700, in the order they were written. Its level 300
    // lines are counted apart by Failures().
    for (const auto& line : setting.tracer.Lines())
      if (line.level == 700 && line.text.rfind("bl\t[ErrorReport]\t", 0) == 0) lines.push_back(line.text);
    return lines;
  }
  std::vector<std::string> Transitions() const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines())
      if (line.find("Main state machine transition") != std::string::npos) lines.push_back(line);
    return lines;
  }
  size_t Failures() const {
    size_t n = 0;
    for (const auto& line : setting.tracer.Lines())
      n += line.level == 300 && line.text.rfind("bl\t[ErrorReport]\t", 0) == 0 ? 1 : 0;
    return n;
  }
  // Searches the module's own tracer, which is separate from the one behind Lines(), and needs the
  // whole text to match.
  size_t ModuleLines(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : module_tracer.Lines()) n += line.level == 700 && line.text == text ? 1 : 0;
    return n;
  }
  // The folders under %Temp%.
  std::vector<std::string> TempFolders() const {
    // Looks at the top level only, and directory iteration has no fixed order, so the tests
    // compare the full list only when they expect one entry or none.
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp.path())) out.push_back(entry.path().string());
    return out;
  }

  // Each override is declared after the object it refers to. Members are destroyed in reverse
  // order, so the override is undone before its clock or zone goes.
  win32::test::FakeTimeZoneProvider zone;
  win32::ScopedTimeZoneProviderOverride zone_installed{zone};
  win32::ManualClock clock{kNow};
  win32::ScopedClockOverride clock_installed{clock};
  oru::test::LoadedBelvokRoot loaded;
  oru::test::FakeEnvironment environment;
  product_platform::test::LogicTestSetting setting{nullptr, &environment};
  // Only these three event ids are offered to the logic, the same three that its registration
  // record lists as subscribed.
  product_platform::test::EventBus bus{setting.locator,
                                      {bl_lib::IBalloonSilentModeEvents::iid, IFullScreenStateChangedEvents::iid,
                                       bl::ISchedulerEvents::iid}};
  oru::test::MemoryTracer module_tracer;
  oru::test::TempFolder temp;
  oru::test::TempFolder logs;
  bl::test::SchedulerDouble scheduler;
  oru::test::MemoryPersistentStorage storage;
  bl_lib::test::SilentModeSwitch silent;
  FullScreenDouble full_screen;
  SenderDouble sender;
  // The logic holds its subscribers until it goes.
  ReportSink sink;
  ReportSink other;
  // Null means there is nothing to release. A test that releases the logic itself must set this
  // back to null, or the destructor would release it a second time.
  ErrorReport* logic = nullptr;
};

TEST_F(ErrorReportTest, TheRecordNamesItsInterfacesAndEvents) {
  // The record's id lists end with a zero, and a null pointer counts as an empty list.
  const auto list = [](const uint32_t* ids) {
    std::vector<uint32_t> out;
    for (; ids != nullptr && *ids != 0; ++ids) out.push_back(*ids);
    return out;
  };
  const product_platform::LogicRegistration& r = kErrorReportRegistration;
  EXPECT_EQ(r.clsid, 0x00A61617u);
  EXPECT_EQ(r.displayName, nullptr);
  EXPECT_EQ(list(r.requiredInterfaces), (std::vector<uint32_t>{0xD802FAB0, 0xE2E06DE0, 0xD0C2F082}));
  EXPECT_EQ(list(r.optionalInterfaces), (std::vector<uint32_t>{0x5F81C479, 0xFEDDB3CA}));
  EXPECT_EQ(list(r.exclusiveInterfaces), std::vector<uint32_t>{0x8CCF2DAC});
  EXPECT_EQ(list(r.publishedInterfaces), (std::vector<uint32_t>{0x394CE6E8, 0xFF087244}));
  EXPECT_EQ(list(r.subscribedEvents), (std::vector<uint32_t>{0xBC2CBCFF, 0x81693352, 0x7179329B}));
  Make();
  // The record only announces the events; exactly one sink for each id after Make shows that the
  // logic really subscribed, and did so once.
  for (const uint32_t e : {0xBC2CBCFFu, 0x81693352u, 0x7179329Bu}) EXPECT_EQ(bus.Sinks(e), 1u) << std::hex << e;
  EXPECT_NE(Ask<IErrorReport>(), nullptr);
  EXPECT_NE(Ask<IErrorReportDialog>(), nullptr);
  EXPECT_NE(Ask<IErrorReportSubscription>(), nullptr);
  EXPECT_EQ(logic->state(), State::Idle);
}

TEST_F(ErrorReportTest, ASubscriberBeforeStartTakesTheReportToTheScheduleInOnePass) {
  Make();
  Subscribe(sink);
  Start(Logs({Log("setup.log"), Log("sysinfo.txt")}));

  // No event is needed between the two steps: Start enters WaitGui, finds the subscriber and goes
  // on to WaitSchedule within the same call.
  EXPECT_EQ(Transitions(), (std::vector<std::string>{Transition("Idle", "WaitGui"),
                                                     Transition("WaitGui", "WaitSchedule")}));
  EXPECT_EQ(logic->state(), State::WaitSchedule);
  const auto adds = scheduler.Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].id, 0xABB7BF0Au);
  EXPECT_EQ(adds[0].name, "ShowTfuErrorDialogSchedule");
  EXPECT_EQ(adds[0].start_time, bv_oru::ToBelvokDateTime(kNow + 600'000'000)) << "a minute on; the zone is UTC";
  EXPECT_EQ(adds[0].repeat_minutes, 1u);
  EXPECT_EQ(adds[0].persistent, 0u);

  // The copies lie in one new folder under %Temp%, named by a GUID.
  const std::string folder = Linux(Stored("LogsFolderPath"));
  EXPECT_EQ(TempFolders(), std::vector<std::string>{folder});
  const std::string name = fs::path(folder).filename().string();
  // 32 hexadecimal digits and four hyphens make 36 characters, grouped 8-4-4-4-12, so the hyphens
  // stand at 8, 13, 18 and 23. A GUID written with braces would have 38.
  ASSERT_EQ(name.size(), 36u) << name;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(name[i], '-') << name;
    } else {
      EXPECT_TRUE(std::isdigit(name[i]) || (name[i] >= 'A' && name[i] <= 'F')) << name;
    }
  }
  // The position in the list decides the role: the first log becomes the primary and the second
  // the secondary one.
  EXPECT_EQ(Linux(Stored("PrimaryLogPath")), folder + "/setup.log");
  EXPECT_EQ(Linux(Stored("SecondaryLogPath")), folder + "/sysinfo.txt");
  EXPECT_TRUE(fs::exists(folder + "/setup.log"));
  EXPECT_TRUE(fs::exists(folder + "/sysinfo.txt"));
  EXPECT_TRUE(fs::exists(logs.File("setup.log"))) << "copied, not moved";
  EXPECT_TRUE(sink.reports.empty()) << "told only once the dialog is due";
}

TEST_F(ErrorReportTest, WithoutASubscriberTheReportWaitsUntilOneComes) {
  Make();
  Start(Logs({Log("setup.log")}));
  // The reminder means nothing in WaitGui. It is dropped, not remembered, so the later subscriber
  // takes the report only as far as WaitSchedule, and only then is a schedule added.
  Scheduled();
  EXPECT_EQ(logic->state(), State::WaitGui);
  EXPECT_TRUE(scheduler.Adds().empty());
  Subscribe(sink);
  EXPECT_EQ(logic->state(), State::WaitSchedule);
  EXPECT_EQ(scheduler.Adds().size(), 1u);
}

// Full screen or balloon silent mode hold a due report in WaitShow; the
// subscribers are told once neither holds.
TEST_F(ErrorReportTest, AQuietMomentIsAwaitedBeforeTheSubscribersAreTold) {
  struct Case {
    const char* name;
    bool full_screen_at_construction;
    bool full_screen_event;
    bool silent_at_construction;
  };
  const Case cases[] = {
      {"full screen reported by the event", false, true, false},
      {"full screen when the logic was made", true, false, false},
      {"balloon silent mode when the logic was made", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    // The previous round stopped in WaitDlgRes without Send or Cancel, so its copies were never
    // asked to go. The stored values stay as well, but the next logic still starts in Idle,
    // because its state is not among them.
    fs::remove_all(temp.path());
    fs::create_directories(temp.path());
    full_screen.full_screen = c.full_screen_at_construction;
    silent.silent = c.silent_at_construction;
    Make();
    // The scheduler double lives through all rounds and its list only grows, so the check below
    // looks just at the entries after this count.
    const size_t removes = scheduler.Removes().size();
    ReportSink& first = sink;
    ReportSink& second = other;
    first.reports.clear();
    second.reports.clear();
    Subscribe(first);
    Subscribe(second);
    // The event comes while the logic is still Idle. It has to be remembered until the reminder
    // arrives, or the report would skip WaitShow.
    if (c.full_screen_event) FullScreen(true);
    Start(Logs({Log("setup.log")}));
    Scheduled(0x12345678);
    EXPECT_EQ(logic->state(), State::WaitSchedule) << "another schedule's id";
    Scheduled();
    EXPECT_EQ(logic->state(), State::WaitShow);
    const auto removed = scheduler.Removes();
    EXPECT_EQ(std::vector<uint32_t>(removed.begin() + removes, removed.end()), std::vector<uint32_t>{0xABB7BF0A})
        << "the reminder goes once it has done its work";
    // A repeated reminder in WaitShow must not push the report past the hold.
    Scheduled();
    EXPECT_TRUE(first.reports.empty());

    if (c.silent_at_construction) {
      // The end of full screen alone is not enough here, since silent mode is a condition of its
      // own.
      FullScreen(false);
      EXPECT_EQ(logic->state(), State::WaitShow) << "silent mode never ended";
      EXPECT_TRUE(first.reports.empty());
      SilentEnded();
    } else {
      FullScreen(false);
    }
    EXPECT_EQ(logic->state(), State::WaitDlgRes);
    const oru::string16_t folder = Stored("LogsFolderPath");
    const std::vector<std::pair<uint32_t, std::string>> told{{0u, Linux(folder)}};
    EXPECT_EQ(first.reports, told);
    EXPECT_EQ(second.reports, told);
    const std::vector<std::string> lines = Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), Line("Report type: update, path: " + Narrow(folder))),
              lines.end());
    EXPECT_EQ(ModuleLines("Error report created: update"), 1u);
    // The count above must be exactly one per round; without this the second round would find two
    // lines.
    module_tracer.ClearRecords();
  }
}

TEST_F(ErrorReportTest, UnsubscribedSinksAreNotTold) {
  Make();
  ReportSink& kept = sink;
  ReportSink& gone = other;
  Subscribe(kept);
  Subscribe(gone);
  EXPECT_EQ(Ask<IErrorReportSubscription>()->Unsubscribe(&gone), 0);
  // Taking the same sink off twice is an error, not a silent success.
  EXPECT_EQ(Ask<IErrorReportSubscription>()->Unsubscribe(&gone), oru::eNotFound);
  Start(Logs({Log("setup.log")}), 1);
  Scheduled();
  EXPECT_EQ(kept.reports.size(), 1u);
  EXPECT_EQ(kept.reports[0].first, 1u);
  EXPECT_TRUE(gone.reports.empty());
  EXPECT_EQ(ModuleLines("Error report created: cleanup"), 1u);
  EXPECT_TRUE(setting.HasLine(700, Line("Report type: cleanup, path: " + Narrow(Stored("LogsFolderPath")))));
}

// Send hands the copies to error reporting and removes them; the type says
// which report it is.
TEST_F(ErrorReportTest, SendHandsTheCopiesOverAndRemovesTheFolder) {
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<std::string> logs;
    bool is_cleanup;
    bool with_secondary;
  };
  const Case cases[] = {
      {"an update report", 0, {"setup.log", "sysinfo.txt"}, false, true},
      {"a cleanup report", 1, {"uninstall.log"}, true, false},
  };
  // One logic serves both rounds, so the second also proves that a finished report leaves it ready
  // for the next, with nothing left of the two-log report.
  Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender.calls.clear();
    oru::vector_t<oru::string16_t> list;
    for (const std::string& name : c.logs) list.push_back(Log(name));
    ReportShown(sink, list, c.type);
    // Read before Send, which empties the stored path.
    const std::string folder = Linux(Stored("LogsFolderPath"));
    ASSERT_EQ(Ask<IErrorReportDialog>()->Send(), 0);

    ASSERT_EQ(sender.calls.size(), 1u);
    EXPECT_EQ(sender.calls[0].is_cleanup, c.is_cleanup);
    EXPECT_EQ(sender.calls[0].primary, folder + "/" + c.logs[0]);
    EXPECT_TRUE(sender.calls[0].primary_there);
    EXPECT_EQ(sender.calls[0].secondary, c.with_secondary ? folder + "/" + c.logs[1] : std::string())
        << "a one-log report sends no second path, not even the last report's";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(logic->state(), State::Idle);
    EXPECT_TRUE(Stored("LogsFolderPath").empty());
    EXPECT_TRUE(setting.HasLine(700, Line("Send")));
    EXPECT_TRUE(setting.HasLine(700, Line("Send logs")));
    EXPECT_TRUE(setting.HasLine(700, Line("Sent logs, result: 0x00000000")));
    // ReportShown subscribes the sink anew in each round, so it has to be taken off here.
    ASSERT_EQ(Ask<IErrorReportSubscription>()->Unsubscribe(&sink), 0);
  }
  EXPECT_TRUE(TempFolders().empty());
}

TEST_F(ErrorReportTest, WithoutTheSenderSendOnlyRemovesTheFolder) {
  // Without this service Send still returns success and finishes the report; only the hand-over
  // and its result line are left out.
  setting.core.Provide(error_reporting::ISetupErrorReportSender::iid, nullptr);
  Make();
  ReportShown(sink, Logs({Log("setup.log")}));
  ASSERT_EQ(Ask<IErrorReportDialog>()->Send(), 0);
  EXPECT_TRUE(sender.calls.empty());
  EXPECT_EQ(setting.CountContaining("Sent logs"), 0u);
  EXPECT_TRUE(TempFolders().empty());
  EXPECT_EQ(logic->state(), State::Idle);
}

TEST_F(ErrorReportTest, CancelForgetsTheReportAndRemovesTheCopies) {
  Make();
  ReportShown(sink, Logs({Log("setup.log"), Log("sysinfo.txt")}));
  ASSERT_EQ(TempFolders().size(), 1u);
  ASSERT_EQ(Ask<IErrorReportDialog>()->Cancel(), 0);
  EXPECT_TRUE(setting.HasLine(700, Line("Cancel")));
  EXPECT_EQ(logic->state(), State::Idle);
  EXPECT_TRUE(Stored("LogsFolderPath").empty());
  EXPECT_TRUE(TempFolders().empty()) << "copied logs do not stay behind";
  EXPECT_TRUE(sender.calls.empty());
  EXPECT_EQ(Transitions().back(), Transition("WaitDlgRes", "Idle"));
}

TEST_F(ErrorReportTest, SendAndCancelOutsideTheDialogAreDropped) {
  Make();
  Subscribe(sink);
  Start(Logs({Log("setup.log")}));
  // Both calls return success outside WaitDlgRes but change nothing: the report stays scheduled
  // and keeps its copies.
  ASSERT_EQ(Ask<IErrorReportDialog>()->Send(), 0);
  ASSERT_EQ(Ask<IErrorReportDialog>()->Cancel(), 0);
  EXPECT_EQ(logic->state(), State::WaitSchedule);
  EXPECT_TRUE(sender.calls.empty());
  EXPECT_EQ(TempFolders().size(), 1u);
}

TEST_F(ErrorReportTest, TwoLogsOfOneNameEndInIdleAndLeaveNoCopies) {
  Make();
  Subscribe(sink);
  Start(Logs({Log("setup.log", "first"), Log("setup.log", "second")}));
  // The failed copy takes effect only after the machine has run on to WaitSchedule. One schedule
  // has therefore been added by then, and the way back to Idle has to remove it again.
  EXPECT_EQ(Transitions(), (std::vector<std::string>{Transition("Idle", "WaitGui"),
                                                     Transition("WaitGui", "WaitSchedule"),
                                                     Transition("WaitSchedule", "Idle")}));
  EXPECT_EQ(logic->state(), State::Idle);
  EXPECT_EQ(Failures(), 1u) << "the copy's failure";
  EXPECT_TRUE(TempFolders().empty());
  EXPECT_TRUE(Stored("LogsFolderPath").empty());
  EXPECT_EQ(scheduler.Adds().size(), 1u);
  EXPECT_EQ(scheduler.Removes(), std::vector<uint32_t>{0xABB7BF0A}) << "no reminder fires for nothing";
  Scheduled();
  EXPECT_EQ(logic->state(), State::Idle);
  EXPECT_TRUE(sink.reports.empty());
}

TEST_F(ErrorReportTest, AMissingLogEndsInIdleToo) {
  Make();
  // The first log exists and the second does not, so one bad log gives up the whole report,
  // including the copy of the good one. No sink is subscribed, so the machine turns back from
  // WaitGui and has no schedule to remove.
  Start(Logs({Log("setup.log"), oru::string16_t(oru::test::Widen(logs.File("absent.log")).c_str())}));
  EXPECT_EQ(logic->state(), State::Idle);
  EXPECT_EQ(Transitions(), (std::vector<std::string>{Transition("Idle", "WaitGui"), Transition("WaitGui", "Idle")}));
  EXPECT_TRUE(TempFolders().empty());
  EXPECT_TRUE(scheduler.Removes().empty()) << "it never waited for the schedule";
}

TEST_F(ErrorReportTest, ThreeLogsAreCopiedAndTheFirstTwoRemembered) {
  Make();
  Start(Logs({Log("a.log"), Log("b.log"), Log("c.log")}));
  const std::string folder = Linux(Stored("LogsFolderPath"));
  for (const char* name : {"a.log", "b.log", "c.log"}) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  EXPECT_EQ(Linux(Stored("PrimaryLogPath")), folder + "/a.log");
  EXPECT_EQ(Linux(Stored("SecondaryLogPath")), folder + "/b.log");
}

TEST_F(ErrorReportTest, AStartWhileAReportIsPendingIsIgnored) {
  Make();
  Start(Logs({Log("setup.log")}));
  const oru::string16_t folder = Stored("LogsFolderPath");
  // The second start differs in both its log and its type, so a partial takeover would show in the
  // folder, the stored type or the number of folders.
  Start(Logs({Log("other.log")}), 1);
  EXPECT_EQ(Stored("LogsFolderPath"), folder);
  EXPECT_EQ(storage.Get<uint32_t>("ErrorReport", "ReportType"), 0u);
  EXPECT_EQ(TempFolders().size(), 1u);
  EXPECT_EQ(logic->state(), State::WaitGui);
}

TEST_F(ErrorReportTest, AnEmptyListMakesAReportWithoutLogPaths) {
  // Seeded before Make to stand for values left by an earlier report; a start without logs has to
  // overwrite them with empty ones.
  storage.Seed("ErrorReport", "PrimaryLogPath", oru::variant_t(oru::string16_t(u"/old/setup.log")));
  storage.Seed("ErrorReport", "SecondaryLogPath", oru::variant_t(oru::string16_t(u"/old/sysinfo.txt")));
  Make();
  ReportShown(sink, Logs({}));
  EXPECT_TRUE(Stored("PrimaryLogPath").empty()) << "the last report's paths do not carry over";
  EXPECT_TRUE(Stored("SecondaryLogPath").empty());
  ASSERT_EQ(Ask<IErrorReportDialog>()->Send(), 0);
  ASSERT_EQ(sender.calls.size(), 1u);
  EXPECT_TRUE(sender.calls[0].primary.empty());
  EXPECT_TRUE(sender.calls[0].secondary.empty());
}

// The stored state is where the machine starts; nothing writes it, and
// nothing raises the rows that would resume a report after a restart.
TEST_F(ErrorReportTest, TheStoredStateIsReadOnceAndNeverWritten) {
  struct Case {
    uint32_t stored;
    uint32_t start;
  };
  // A stored 2 is taken over as WaitSchedule. 7 is taken over too, although its name is just the
  // number, while 40 falls back to Idle.
  for (const Case& c : {Case{0, State::Idle}, Case{2, State::WaitSchedule}, Case{7, 7}, Case{40, State::Idle}}) {
    SCOPED_TRACE(c.stored);
    if (logic != nullptr) logic->Release();
    logic = nullptr;
    storage.Seed("ErrorReport", "State", oru::variant_t(c.stored));
    Make();
    EXPECT_EQ(logic->state(), c.start);
    EXPECT_EQ(ErrorReport::StateName(c.start), c.start == 7 ? "7" : c.start == 2 ? "WaitSchedule" : "Idle");
  }
  if (logic != nullptr) logic->Release();
  logic = nullptr;
  // The loop left 40 in storage. Starting again from 0 and running a report up to WaitDlgRes shows
  // that the stored value stays 0 while the machine moves.
  storage.Seed("ErrorReport", "State", oru::variant_t(0u));
  Make();
  ReportShown(sink, Logs({Log("setup.log")}));
  EXPECT_EQ(storage.Get<uint32_t>("ErrorReport", "State"), 0u);
}

// Hands the copies over only when the test lets it, keeping the report's
// machine busy on the sending thread meanwhile.
class HeldSender final : public oru::UncountedObjectImpl<error_reporting::ISetupErrorReportSender> {
 public:
  oru::result_t SendSetupErrorReport(bool, const oru::string16_t&, const oru::string16_t&) override {
    // A promise can be fulfilled only once, so each HeldSender serves a single Send.
    entered.set_value();
    released.get_future().wait();
    return oru::sOk;
  }
  std::promise<void> entered;
  std::promise<void> released;

 protected:
  void DeleteThis() override {}
};

TEST_F(ErrorReportTest, ACleanupLogHandedToABusyReportIsCopiedBeforeItIsDeleted) {
  // This local is gone before the fixture's destructor runs, so the test has to release the logic
  // itself at its end.
  HeldSender held;
  setting.core.Provide(error_reporting::ISetupErrorReportSender::iid, &held);
  Make();
  ReportShown(sink, Logs({Log("setup.log")}));
  std::thread sending([this] { EXPECT_EQ(Ask<IErrorReportDialog>()->Send(), 0); });
  // Once this returns, the other thread is inside the sender, so the Start below is certain to
  // meet a busy machine.
  held.entered.get_future().wait();

  // The machine is busy on the sending thread: the start waits in its queue.
  const oru::string16_t uninstall_log = Log("uninstall.log");
  // Start has to return while the sender is still held. If it waited for the machine, the test
  // would never reach the line that lets the sender go.
  Start(Logs({uninstall_log}), kCleanupErrorReport);
  EXPECT_TRUE(fs::exists(Linux(uninstall_log))) << "the caller's log stays until the report copied it";
  held.released.set_value();
  // The queued start has been worked off by the time Send returns, so the checks after the join
  // need no further waiting.
  sending.join();

  EXPECT_EQ(logic->state(), State::WaitSchedule) << "a new report, its subscriber still there";
  const std::string folder = Linux(Stored("LogsFolderPath"));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(Linux(Stored("PrimaryLogPath")), folder + "/uninstall.log");
  std::ifstream copy(folder + "/uninstall.log");
  std::string text;
  std::getline(copy, text);
  EXPECT_EQ(text, "log uninstall.log");
  EXPECT_FALSE(fs::exists(Linux(uninstall_log))) << "the report deletes it once copied";
  EXPECT_EQ(storage.Get<uint32_t>("ErrorReport", "ReportType"), kCleanupErrorReport);
  // The logic holds the sender until it goes.
  logic->Release();
  logic = nullptr;
}

// Starts a report and deletes its logs at once, as the product update does
// when its Start returns, while the report's machine is busy sending.
class StartingSender final : public oru::UncountedObjectImpl<error_reporting::ISetupErrorReportSender> {
 public:
  oru::result_t SendSetupErrorReport(bool, const oru::string16_t&, const oru::string16_t&) override {
    // Calls back into the logic from within its own Send, on the same thread. An empty function is
    // skipped.
    if (start) start();
    return oru::sOk;
  }
  std::function<void()> start;

 protected:
  void DeleteThis() override {}
};

TEST_F(ErrorReportTest, SetupLogsHandedToABusyReportAreCopiedBeforeTheirOwnerDeletesThem) {
  for (const uint32_t type : {kUpdateErrorReport, kCleanupErrorReport}) {
    SCOPED_TRACE(type);
    // Lives for one round only. The logic is therefore released and the service withdrawn at the
    // end of each round, before this object goes.
    StartingSender starting;
    setting.core.Provide(error_reporting::ISetupErrorReportSender::iid, &starting);
    Make();
    ReportShown(sink, Logs({Log("first.log")}));
    const oru::string16_t setup_log = Log("setup.log");
    // Set after ReportShown, and it runs only when Send reaches the sender.
    starting.start = [&] {
      Start(Logs({setup_log}), type);
      // The machine is busy on this very thread: the start waits in its
      // queue. Setup's own logs are the caller's, who deletes them now.
      if (type == kUpdateErrorReport) fs::remove(Linux(setup_log));
    };
    EXPECT_EQ(Ask<IErrorReportDialog>()->Send(), 0);

    EXPECT_EQ(logic->state(), State::WaitSchedule) << "a new report, its subscriber still there";
    const std::string folder = Linux(Stored("LogsFolderPath"));
    EXPECT_FALSE(folder.empty());
    EXPECT_EQ(Linux(Stored("PrimaryLogPath")), folder + "/setup.log");
    // For the update type the source was deleted before the sender even returned, so this text can
    // only come from a copy made while Start was merely queued.
    std::ifstream copy(folder + "/setup.log");
    std::string text;
    std::getline(copy, text);
    EXPECT_EQ(text, "log setup.log");
    EXPECT_FALSE(fs::exists(Linux(setup_log))) << "by its owner, or by the report once copied";
    EXPECT_EQ(Failures(), 0u);
    logic->Release();
    logic = nullptr;
    setting.core.Provide(error_reporting::ISetupErrorReportSender::iid, nullptr);
  }
}

TEST_F(ErrorReportTest, OnlyACleanupReportsLogsGoWhenTheyAreIgnored) {
  Make();
  Start(Logs({Log("setup.log")}));
  const oru::string16_t folder = Stored("LogsFolderPath");
  const oru::string16_t update_log = Log("other-setup.log");
  const oru::string16_t cleanup_log = Log("uninstall.log");
  Start(Logs({update_log}), kUpdateErrorReport);
  // A cleanup report takes its logs over from the caller, so they are deleted even when the start
  // itself is ignored. Logs of an update report stay with the caller.
  Start(Logs({cleanup_log}), kCleanupErrorReport);
  EXPECT_EQ(Stored("LogsFolderPath"), folder) << "the pending report stays";
  EXPECT_EQ(logic->state(), State::WaitGui);
  EXPECT_TRUE(fs::exists(Linux(update_log))) << "setup's own logs are the product update's";
  EXPECT_FALSE(fs::exists(Linux(cleanup_log)));
  EXPECT_TRUE(fs::exists(Linux(folder) + "/setup.log"));
}

}  // namespace
}  // namespace bl::product_update

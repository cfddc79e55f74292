// The main machine of the product update: one offered version from its
// announcement through the notification schedules, the silent download, the
// new-version screen, the silent or interactive setup run and its result.
// The rows are tried in the order they are added, so their order is part of
// the behaviour: the narrower rows of a state come before the "any" rows.
#include <optional>
#include <string>
#include <utility>

#include "product_update/product_update.h"
#include "runtime/belvok_root.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"

namespace bl::product_update {

namespace {

// Turns a state number into its mask bit: 3 gives 1u << 3 = 8, so several states can be or-ed into
// one set. The number must stay below 32, as a longer shift of a 32-bit value is undefined.
constexpr uint32_t Bit(uint32_t state) { return 1u << state; }
// Bit gives no zero for a valid state, so an empty mask is free to mean every state as a source
// and, as kStay, no change as a target. State 0 is not confused with it, its mask being Bit(0) =
// 1.
constexpr uint32_t kAny = 0;
constexpr uint32_t kStay = 0;

using PU = ProductUpdate;
// The states in which an announcement is judged (rows 2 and 3).
constexpr uint32_t kJudging = Bit(PU::WaitForNewVersion) | Bit(PU::WaitFirstNtfSchedule) |
                              Bit(PU::WaitRemindLaterSchedule) | Bit(PU::DownloadDistrSilent) |
                              Bit(PU::WaitReloadDistrSchedule) | Bit(PU::Stage1Failed) | Bit(PU::WaitConflictTasks) |
                              Bit(PU::WaitStartInstall) | Bit(PU::WaitStartDownload);
// The states that version updates being switched off leave (row 27).
constexpr uint32_t kDisabling = Bit(PU::WaitForNewVersion) | Bit(PU::WaitFirstNtfSchedule) |
                                Bit(PU::WaitRemindLaterSchedule) | Bit(PU::DownloadDistrSilent) |
                                Bit(PU::WaitReloadDistrSchedule) | Bit(PU::Stage1Failed) | Bit(PU::WaitStartDownload);
constexpr uint32_t kSetupRunning = Bit(PU::WaitSilentInstRes) | Bit(PU::WaitInteractInstRes);

constexpr oru::result_t kUpdaterRefused = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kMigrationRefusedAfterStage1 = static_cast<oru::result_t>(0x80000068);
constexpr oru::result_t kMigrationRefused = static_cast<oru::result_t>(0x80000066);

// Indexed by state number, so the order has to follow the state enumeration; a state added there
// needs its name at the same position here.
const char* const kStateNames[] = {
    "WaitForNewVersion",       "WaitFirstNtfSchedule", "WaitRemindLaterSchedule", "DownloadDistrSilent",
    "ShowNewVersion",          "WaitSilentInstRes",    "Disabled",                "WaitReloadDistrSchedule",
    "WaitInteractInstRes",     "Stage1Finished",       "Stage1Failed",            "WaitConflictTasks",
    "WaitStartInstall",        "WaitStartDownload",    "Stopped",
};

// The guard sees the event as const while the action gets it writable, which lets an action move
// data out, as the installation logs row does with the paths.
template <class E>
using Guard = std::function<bool(PU&, const E&)>;
template <class E>
using Action = std::function<void(PU&, E&)>;

bool IsSchedule(const Event::NtfSchedule& event, uint32_t id) { return event.id == id; }

}  // namespace

// Numbers past the table come back as decimal text instead of reading out of bounds: with 15
// names, 14 gives "Stopped" and 15 gives "15".
std::string ProductUpdate::MainStateName(uint32_t state) {
  if (state < std::size(kStateNames)) return kStateNames[state];
  return std::to_string(state);
}

// Stores the plain number, so renumbering the states would change the meaning of what is already
// saved. m_lock covers only the write; the trace runs after its release.
void ProductUpdate::SaveState(uint32_t state) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    SetValue("State", oru::variant_t(state));
  }
  ORU_TRACE(tracer(), 700, << "state set to " << MainStateName(state).c_str());
}

// The local shared_ptr keeps the task alive through StartInteractive even if m_downloadTask is
// replaced meanwhile. Without a task it only traces and posts no event.
void ProductUpdate::StartInteractiveSetup() {
  const std::shared_ptr<IProductUpdateTask> task = GetDownloadTask();
  if (!task) {
    ORU_TRACE(tracer(), 300, << "No download task for the interactive setup");
    return;
  }
  task->StartInteractive(GetFlag("UsePPCSSettingsFromInstalledVersion"));
}

// Clearing the held announcement makes the guards of rows 2 and 3 false until row 1 stores
// another, so one announcement is judged once.
void ProductUpdate::DropPendingContent() {
  std::lock_guard<std::mutex> lock(m_pendingContentLock);
  m_pendingContent.reset();
}

// The pointer is copied under the lock and Stop is called outside it, so a slow Stop does not hold
// up other users of m_downloadTask, and one that leads back to m_downloadTaskLock does not
// deadlock.
void ProductUpdate::StopDownloadTask() {
  std::shared_ptr<IProductUpdateTask> task;
  {
    std::lock_guard<std::mutex> lock(m_downloadTaskLock);
    task = m_downloadTask;
  }
  if (task) task->Stop();
}

void ProductUpdate::SetInstallationLogs(std::vector<std::u16string> paths) {
  std::lock_guard<std::mutex> lock(m_installationLogsLock);
  m_installationLogs = std::move(paths);
}

// The report is requested while the logs still exist. No reload is scheduled: row 18 leaves the
// machine in WaitReloadDistrSchedule, where a newer announcement, the switch of row 27 or the next
// startup can move it on.
void ProductUpdate::OnDownloadRetriesExhausted() {
  CreateErrorReportIfDue();
  RemoveInstallationLogs();
  ORU_TRACE(tracer(), 700, << "Retry count is 0");
}

void ProductUpdate::OnProblemListUpdate() {
  m_schedules.RemoveAllSchedules();
  ResetDownloadTask();
  m_statistics.AddStatisticsEvent(kSetupStarted, 0, 0, GetUInt32("AppIdTo"), u"");
}

// A retriable result costs no attempt; any other takes 1 off InstallRetryCount, but not below 0: 3
// becomes 2, 0 stays 0. The version is not offered again here, unlike in OnSilentInstallFailed,
// because the row leads back to WaitStartInstall.
void ProductUpdate::OnSilentInstallRetriable(const Event::InstallFinished& result) {
  if (!result.retriable) {
    IPersistentValue* count = Value("InstallRetryCount");
    // Holding the value's lock over the read and the write keeps another holder from changing the
    // count in between.
    count->Lock();
    const int32_t left = count->Get().get<int32_t>();
    if (left > 0) count->Set(oru::variant_t(int32_t{left - 1}));
    count->Unlock();
  }
  NotifySetupFinished();
  SetForceUpdateInProgress(false);
  EnableUpdaterAp(true);
  RemoveSetupResults();
  RemoveInstallationLogs();
}

void ProductUpdate::OnSilentInstallFailed(const Event::InstallFinished& result) {
  NotifySetupFinished();
  SetForceUpdateInProgress(false);
  EnableUpdaterAp(true);
  SetNewVersionAvailable(true);
  RemoveSetupResults();
  // Category 1 gets the balloon but no report. For others, such as the 9 posted when setup could
  // not be started, the report comes before the logs are removed.
  if (result.category != 1) CreateErrorReportIfDue();
  ShowSetupResultBalloon(result);
  RemoveInstallationLogs();
}

void ProductUpdate::OnStartupSetupResult() {
  GetSetupResult(MakeProductTypeUpdateKey(bv_oru::GetHostServiceLocator()), false, false);
}

void ProductUpdate::OnStartupWaitingForVersion() {
  OnStartupSetupResult();
  const RegKey product_node = MakeCommonUpdateKey(bv_oru::GetHostServiceLocator());
  GetSetupResult(product_node, false, false);
  // Removed only after its result has been read: the other order would lose the result, and a node
  // left behind would be read again at the next startup in this state.
  product_node.RemoveNode();
  SetForceUpdateInProgress(false);
}

// Shutdown is blocked through the executor, as is the release in the exit hook of
// WaitSilentInstRes. A missing result is not turned into a failure here, so the machine goes on
// waiting.
void ProductUpdate::OnStartupAfterSilentInstall() {
  RunOnExecutor([this] { BlockShutdown(); });
  GetSetupResult(MakeProductUpdateKey(bv_oru::GetHostServiceLocator()), true, false);
}

void ProductUpdate::CheckSilentInstallAfterStartup() {
  SetNewVersionAvailable(true);
  NotifySetupFinished();
  // With no result found, a failure is posted in its place: category 9 and not retriable, which
  // rows 23 and 24 send to WaitStartInstall or Stage1Failed, depending on CanRetryInstall.
  if (!GetSetupResult(MakeProductUpdateKey(bv_oru::GetHostServiceLocator()), true, false)) {
    PostStraight(StateMachine::EventValue(Event::InstallFinished{9, false, false}));
  }
}

// The rows and hooks keep raw pointers to the logic, to its m_conditions and to the machine
// itself, so the logic has to outlive the machine. Moving the returned unique_ptr does not disturb
// them, since the machine object stays where it is. The state passed in is the one to start from;
// the startup rows then restore the schedules and checks that belong to it.
std::unique_ptr<StateMachine> ProductUpdate::BuildMainStateMachine(ProductUpdate& logic, uint32_t state) {
  auto machine = std::make_unique<StateMachine>(state);
  StateMachine* m = machine.get();
  PU* owner = &logic;
  Conditions* c = &logic.m_conditions;

  // The tag argument only carries the event type: E is read from it and fixes the std::function
  // types, which also settles the parameters of generic guards such as always. The helper captures
  // by reference, so it must not itself be stored in a row.
  auto on_event = [&](auto tag, uint32_t from, uint32_t to, auto guard, auto action) {
    using E = typename decltype(tag)::type;
    m->AddEventTransition<E>(owner, from, to, Guard<E>(std::move(guard)), Action<E>(std::move(action)));
  };
  auto on_condition = [&](uint32_t from, uint32_t to, std::function<bool(PU&)> guard,
                          std::function<void(PU&)> action) {
    m->AddConditionTransition(owner, from, to, std::move(guard), std::move(action));
  };
  struct VerCheck { using type = VerCheckEvent; };
  struct Ntf { using type = Event::NtfSchedule; };
  struct Paid { using type = Event::PaidNetwork; };
  struct Silent { using type = Event::SilentBalloonMode; };
  struct Download { using type = Event::DownloadFinished; };
  struct UpdBtn { using type = Event::NewVerScreenUpdBtn; };
  struct Remind { using type = Event::RemindMeLater; };
  struct ProblemList { using type = Event::ProblemListUpdBtn; };
  struct Finished { using type = Event::InstallFinished; };
  struct UpdaterTry { using type = UpdaterTryStartData; };
  struct MigrationTry { using type = MigrationTryStartData; };
  struct StartOk { using type = Event::InstStartSucceeded; };
  struct StartFailed { using type = Event::InstStartFailed; };
  struct UpdaterDone { using type = Event::UpdaterFinished; };
  struct Stop { using type = Event::OnGoingToStop; };
  struct SetupDl { using type = Event::SetupDownloaded; };
  struct Allowed { using type = Event::InstallAllowed; };
  struct Logs { using type = Event::InstallationLogs; };
  struct Traces { using type = Event::TracesEnabled; };
  struct Startup { using type = Event::OnStartup; };
  auto always = [](PU&, const auto&) { return true; };
  auto nothing = [](PU&, auto&) {};

  // 1-3: an announcement is held until a judging state takes it.
  on_event(VerCheck{}, kAny, kStay, [](PU& l, const VerCheckEvent& e) { return l.IsNewContent(e); },
           [](PU& l, VerCheckEvent& e) { l.SetPendingContent(e); });
  // A newer version restarts the schedules from the beginning; leaving DownloadDistrSilent this
  // way also runs its exit hook, which cancels the running download. In WaitSilentInstRes the
  // announcement stays held and is judged once, say, Stage1Failed is reached.
  on_condition(
      kJudging, Bit(WaitFirstNtfSchedule),
      [](PU& l) {
        const std::optional<VerCheckEvent> pending = l.pendingContent();
        return pending && l.IsVersionNewer(*pending);
      },
      [](PU& l) {
        if (const std::optional<VerCheckEvent> pending = l.pendingContent()) l.AcceptContent(*pending);
        l.DropPendingContent();
      });
  // An announcement that is not newer withdraws the current offer. WaitForNewVersion is masked out
  // because it is already the target.
  on_condition(
      kJudging & ~Bit(WaitForNewVersion), Bit(WaitForNewVersion),
      [](PU& l) {
        const std::optional<VerCheckEvent> pending = l.pendingContent();
        return pending && !l.IsVersionNewer(*pending);
      },
      [](PU& l) {
        l.RemoveContent("Content not valid and not same");
        l.DropPendingContent();
      });
  // 4-9: the schedules' runs.
  on_event(Ntf{}, Bit(WaitFirstNtfSchedule), Bit(WaitStartDownload),
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kFirstNotificationScheduleId); }, nothing);
  on_event(Ntf{}, Bit(WaitReloadDistrSchedule), Bit(WaitStartDownload),
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kReloadDistributiveScheduleId); }, nothing);
  // Only marks the reminder as due; row 13 makes the move once balloons are not silent. A reminder
  // that fires in silent mode is thus shown later instead of being lost.
  on_event(Ntf{}, Bit(WaitRemindLaterSchedule), kStay,
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kRemindMeLaterScheduleId); },
           [](PU& l, Event::NtfSchedule&) { l.setRemindLaterDue(true); });
  on_event(Ntf{}, Bit(WaitStartInstall), Bit(WaitConflictTasks),
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kStartInstallScheduleId); }, nothing);
  on_event(Ntf{}, Bit(WaitConflictTasks), kStay,
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kUpdSysStateScheduleId); },
           [](PU& l, Event::NtfSchedule&) {
             l.CheckBattery();
             l.CheckFreeSpace();
             l.CheckWindowsRebootPending();
           });
  on_event(Ntf{}, Bit(WaitStartDownload), kStay,
           [](PU&, const Event::NtfSchedule& e) { return IsSchedule(e, kUpdSysStateScheduleId); },
           [](PU& l, Event::NtfSchedule&) { l.CheckFreeSpace(); });
  // 10-12: what the download waits for.
  on_event(Paid{}, Bit(DownloadDistrSilent), Bit(WaitStartDownload),
           [](PU&, const Event::PaidNetwork& e) { return e.paid; },
           [c](PU&, Event::PaidNetwork&) { c->paidNetwork = true; });
  // Has to follow the DownloadDistrSilent row: with paid = true that one takes the event and
  // leaves the state, so it sets the flag itself; with paid = false its guard fails and this row
  // clears the flag.
  on_event(Paid{}, kAny, kStay, always, [c](PU&, Event::PaidNetwork& e) { c->paidNetwork = e.paid; });
  on_event(Silent{}, kAny, kStay, always, [c](PU&, Event::SilentBalloonMode& e) { c->silentBalloonMode = e.silent; });
  // 13-18: the reminder and the download.
  on_condition(Bit(WaitRemindLaterSchedule), Bit(ShowNewVersion),
               [c](PU& l) { return l.remindLaterDue() && !c->silentBalloonMode; }, nullptr);
  on_condition(Bit(WaitStartDownload), Bit(DownloadDistrSilent), [](PU& l) { return l.CanStartDownload(); },
               [](PU& l) { l.StartDistributiveDownload(); });
  // The four download rows exclude each other: success is split by the new-version screen, failure
  // by the retries left. With the screen off even a good download ends in Stage1Failed, from which
  // ProblemListUpdBtn can lead to the interactive setup.
  on_event(Download{}, Bit(DownloadDistrSilent), Bit(Stage1Failed),
           [](PU& l, const Event::DownloadFinished& e) { return e.success && !l.newVersionScreenEnabled(); },
           [](PU& l, Event::DownloadFinished&) {
             l.SetNewVersionAvailable(true);
             l.RemoveInstallationLogs();
           });
  on_event(Download{}, Bit(DownloadDistrSilent), Bit(ShowNewVersion),
           [](PU& l, const Event::DownloadFinished& e) { return e.success && l.newVersionScreenEnabled(); },
           [](PU& l, Event::DownloadFinished&) { l.RemoveInstallationLogs(); });
  // With 2 retries left, two failures each schedule a reload and bring the counter to 1 and then
  // 0; the third failure takes the next row.
  on_event(Download{}, Bit(DownloadDistrSilent), Bit(WaitReloadDistrSchedule),
           [](PU& l, const Event::DownloadFinished& e) { return !e.success && l.downloadRetriesLeft() != 0; },
           [](PU& l, Event::DownloadFinished&) {
             l.ScheduleReloadDistributive();
             l.setDownloadRetriesLeft(l.downloadRetriesLeft() - 1);
             l.RemoveInstallationLogs();
           });
  on_event(Download{}, Bit(DownloadDistrSilent), Bit(WaitReloadDistrSchedule),
           [](PU& l, const Event::DownloadFinished& e) { return !e.success && l.downloadRetriesLeft() == 0; },
           [](PU& l, Event::DownloadFinished&) { l.OnDownloadRetriesExhausted(); });
  // 19-21: the user's answers.
  on_event(UpdBtn{}, Bit(ShowNewVersion), Bit(WaitConflictTasks), always,
           [](PU& l, Event::NewVerScreenUpdBtn&) { l.SetNewVersionAvailable(false); });
  on_event(Remind{}, Bit(ShowNewVersion), Bit(WaitRemindLaterSchedule), always,
           [](PU& l, Event::RemindMeLater&) { l.RemindLater(); });
  on_event(ProblemList{}, Bit(WaitRemindLaterSchedule) | Bit(Stage1Failed), Bit(WaitInteractInstRes), always,
           [](PU& l, Event::ProblemListUpdBtn&) { l.OnProblemListUpdate(); });
  // 22-26: setup's result.
  on_event(Finished{}, Bit(WaitSilentInstRes), Bit(Stage1Finished),
           [](PU&, const Event::InstallFinished& e) { return e.category == 0; },
           [](PU& l, Event::InstallFinished& e) {
             l.NotifySetupFinished();
             l.SetForceUpdateNeedReboot();
             l.DisableIdsProfile();
             l.RemoveInstallationLogs();
             l.FlushRegistry();
             l.ShowSetupResultBalloon(e);
           });
  // Category 0 was taken by the row above; CanRetryInstall picks between this row and the next, so
  // every result ends the wait.
  on_event(Finished{}, Bit(WaitSilentInstRes), Bit(WaitStartInstall),
           [](PU& l, const Event::InstallFinished& e) { return e.category != 0 && l.CanRetryInstall(e); },
           [](PU& l, Event::InstallFinished& e) { l.OnSilentInstallRetriable(e); });
  on_event(Finished{}, Bit(WaitSilentInstRes), Bit(Stage1Failed),
           [](PU& l, const Event::InstallFinished& e) { return e.category != 0 && !l.CanRetryInstall(e); },
           [](PU& l, Event::InstallFinished& e) { l.OnSilentInstallFailed(e); });
  // A result of category 0 matches neither this row nor the next and leaves the machine in
  // WaitInteractInstRes.
  on_event(Finished{}, Bit(WaitInteractInstRes), Bit(WaitRemindLaterSchedule),
           [](PU& l, const Event::InstallFinished& e) {
             return l.newVersionScreenEnabled() && e.category == 1 && !l.GetFlag("IsUpdateFailed");
           },
           [](PU& l, Event::InstallFinished&) { l.RemindLater(); });
  on_event(Finished{}, Bit(WaitInteractInstRes), Bit(Stage1Failed),
           [](PU& l, const Event::InstallFinished& e) { return !l.newVersionScreenEnabled() && e.category != 0; },
           nothing);
  // 27-28: version updates switched off and on.
  on_condition(kDisabling, Bit(Disabled), [](PU& l) { return !l.IsVersionUpdateEnabled(); },
               [](PU& l) { l.RemoveContent("Update notifications disabled"); });
  // Disabled is not a judging state, so an announcement that arrives meanwhile stays held and is
  // judged after this row has led back to WaitForNewVersion. Row 27 does not cover
  // WaitConflictTasks and WaitStartInstall: an installation that far along goes on.
  on_condition(Bit(Disabled), Bit(WaitForNewVersion), [](PU& l) { return l.IsVersionUpdateEnabled(); },
               [](PU& l) { l.LoadVersionContent(); });
  // 29-31: try-starts refused while setup runs.
  on_event(UpdaterTry{}, kSetupRunning, kStay, always,
           [](PU&, UpdaterTryStartData& e) { e.request->Answer(kUpdaterRefused); });
  // The refusals must stand before rows 35 and 36, whose any mask would otherwise answer 0 first.
  on_event(MigrationTry{}, Bit(Stage1Finished), kStay, always,
           [](PU&, MigrationTryStartData& e) { e.request->Answer(kMigrationRefusedAfterStage1); });
  on_event(MigrationTry{}, kSetupRunning, kStay, always,
           [](PU&, MigrationTryStartData& e) { e.request->Answer(kMigrationRefused); });
  // 32-34: the silent installation.
  on_condition(Bit(WaitConflictTasks), Bit(WaitSilentInstRes), [](PU& l) { return l.CanStartInstall(); },
               [](PU& l) {
                 // Marked before the start, so the mark is already there when setup begins;
                 // OnSilentInstallRetriable and OnSilentInstallFailed take it back.
                 l.SetForceUpdateInProgress(true);
                 l.StartSilentInstall();
               });
  on_event(StartOk{}, Bit(WaitSilentInstRes), kStay, always, [](PU& l, Event::InstStartSucceeded& e) {
    l.WatchSetupProcess(e.processId, MakeProductUpdateKey(bv_oru::GetHostServiceLocator()), false);
  });
  // A failed start is reported as a setup result, category 9 and not retriable, so that rows 23
  // and 24 handle retry and clean-up for both cases.
  on_event(StartFailed{}, Bit(WaitSilentInstRes), kStay, always,
           [m](PU&, Event::InstStartFailed&) { m->Post(Event::InstallFinished{9, false, false}); });
  // 35-42: in any other state.
  on_event(UpdaterTry{}, kAny, kStay, always, [c](PU&, UpdaterTryStartData& e) {
    // Set before the answer lets the requester go on, so the updater counts as running from the
    // start; row 37 clears the flag.
    c->updaterRunning = true;
    e.request->Answer(0);
  });
  on_event(MigrationTry{}, kAny, kStay, always, [c](PU&, MigrationTryStartData& e) {
    c->migrationRunning = true;
    e.request->Answer(0);
  });
  on_event(UpdaterDone{}, kAny, kStay, always, [c](PU&, Event::UpdaterFinished&) { c->updaterRunning = false; });
  on_event(Stop{}, kAny, Bit(Stopped), always, [](PU& l, Event::OnGoingToStop&) { l.StopDownloadTask(); });
  on_event(SetupDl{}, kAny, kStay, always,
           [](PU& l, Event::SetupDownloaded&) { l.SetValue("IsSetupDownloaded", oru::variant_t(true)); });
  on_event(Allowed{}, kAny, kStay, always, [c](PU&, Event::InstallAllowed& e) { c->installAllowed = e.allowed; });
  on_event(Logs{}, kAny, kStay, always,
           [](PU& l, Event::InstallationLogs& e) { l.SetInstallationLogs(std::move(e.paths)); });
  on_event(Traces{}, kAny, kStay, always, [](PU& l, Event::TracesEnabled&) { l.TraceState(); });
  // 43-57: each state resumed at a start of the logic.
  on_event(Startup{}, Bit(WaitFirstNtfSchedule), kStay,
           [](PU& l, const Event::OnStartup&) { return !l.m_schedules.ScheduleExists(kFirstNotificationScheduleId); },
           [](PU& l, Event::OnStartup&) { l.ScheduleFirstNotification(l.GetUInt32("LoadBalance")); });
  // A schedule that survived the restart is left alone; only a missing one is made again from the
  // stored value.
  on_event(Startup{}, Bit(WaitRemindLaterSchedule), kStay,
           [](PU& l, const Event::OnStartup&) { return !l.m_schedules.ScheduleExists(kRemindMeLaterScheduleId); },
           [](PU& l, Event::OnStartup&) { l.ScheduleRemindLater(l.GetUInt32("RemindInDays")); });
  on_event(Startup{}, Bit(WaitReloadDistrSchedule), kStay,
           [](PU& l, const Event::OnStartup&) { return !l.m_schedules.ScheduleExists(kReloadDistributiveScheduleId); },
           [](PU& l, Event::OnStartup&) { l.ScheduleReloadDistributive(); });
  on_event(Startup{}, Bit(WaitStartInstall), kStay, [](PU&, const Event::OnStartup& e) { return e.wasStartup; },
           [](PU& l, Event::OnStartup&) { l.ScheduleStartInstall(); });
  // A waiting or interrupted download is not begun during startup; both states go through the
  // reload schedule, whose run leads back to WaitStartDownload.
  on_event(Startup{}, Bit(WaitStartDownload), Bit(WaitReloadDistrSchedule), always,
           [](PU& l, Event::OnStartup&) { l.ScheduleReloadDistributive(); });
  on_event(Startup{}, Bit(DownloadDistrSilent), Bit(WaitReloadDistrSchedule), always,
           [](PU& l, Event::OnStartup&) { l.ScheduleReloadDistributive(); });
  on_event(Startup{}, Bit(ShowNewVersion), Bit(WaitRemindLaterSchedule), always,
           [](PU& l, Event::OnStartup&) { l.ScheduleRemindLater(l.GetUInt32("RemindInDays")); });
  on_event(Startup{}, Bit(WaitForNewVersion), kStay, always,
           [](PU& l, Event::OnStartup&) { l.OnStartupWaitingForVersion(); });
  on_event(Startup{}, Bit(WaitInteractInstRes), Bit(WaitRemindLaterSchedule),
           [](PU& l, const Event::OnStartup& e) { return l.newVersionScreenEnabled() && e.wasStartup; },
           [](PU& l, Event::OnStartup&) {
             l.OnStartupSetupResult();
             l.RemindLater();
           });
  on_event(Startup{}, Bit(WaitInteractInstRes), kStay,
           [](PU& l, const Event::OnStartup& e) { return l.newVersionScreenEnabled() && !e.wasStartup; },
           [](PU& l, Event::OnStartup&) { l.OnStartupSetupResult(); });
  // Goes one step back, so that the start-install schedule leads into WaitConflictTasks anew and
  // its entry hook checks the conditions afresh.
  on_event(Startup{}, Bit(WaitConflictTasks), Bit(WaitStartInstall), always,
           [](PU& l, Event::OnStartup&) { l.ScheduleStartInstall(); });
  on_event(Startup{}, Bit(WaitSilentInstRes), kStay, [](PU&, const Event::OnStartup& e) { return !e.wasStartup; },
           [](PU& l, Event::OnStartup&) { l.OnStartupAfterSilentInstall(); });
  on_event(Startup{}, Bit(WaitSilentInstRes), kStay, [](PU&, const Event::OnStartup& e) { return e.wasStartup; },
           [](PU& l, Event::OnStartup&) { l.CheckSilentInstallAfterStartup(); });
  on_event(Startup{}, Bit(Stage1Failed), kStay, [](PU&, const Event::OnStartup& e) { return e.wasStartup; },
           [](PU& l, Event::OnStartup&) { l.SetNewVersionAvailable(true); });
  on_event(Startup{}, Bit(Stage1Finished), kStay, always,
           [](PU& l, Event::OnStartup&) { l.SetForceUpdateNeedReboot(); });

  // Without executeAsync, StartInteractiveSetup runs inside this hook with m_lock still held, so
  // it must not lock m_lock itself: a std::mutex cannot be taken twice by one thread. The wait on
  // the stop event has a zero timeout and only polls.
  m->SetOnEnter(ShowNewVersion, [owner] {
    std::lock_guard<std::mutex> lock(owner->m_lock);
    if (win32::WaitForSingleObjectEx(owner->m_stopEvent, 0, win32::kFalse) == win32::WAIT_OBJECT_0) return;
    if (owner->m_services.executeAsync) {
      owner->m_services.executeAsync([owner] { owner->StartInteractiveSetup(); });
    } else {
      owner->StartInteractiveSetup();
    }
  });
  m->SetOnEnter(WaitRemindLaterSchedule, [owner] { owner->SetNewVersionAvailable(true); });
  // Measures first, then asks: if the download may start at once row 14 takes over, otherwise the
  // system-state schedule repeats the check.
  m->SetOnEnter(WaitStartDownload, [owner] {
    owner->CheckFreeSpace();
    if (!owner->CanStartDownload()) owner->ScheduleUpdSysState();
  });
  m->SetOnEnter(WaitConflictTasks, [owner] {
    owner->CheckBattery();
    owner->CheckFreeSpace();
    owner->CheckWindowsRebootPending();
    if (!owner->CanStartInstall()) owner->ScheduleUpdSysState();
  });
  // Without this a reminder once due would still be due on the next visit and would show the
  // screen at once.
  m->SetOnExit(WaitRemindLaterSchedule, [owner] { owner->setRemindLaterDue(false); });
  // This and the next hook drop the schedule that the entry hooks may have set; both states share
  // one id, so a leftover run could reach the other state.
  m->SetOnExit(WaitStartDownload, [owner] { owner->m_schedules.RemoveSchedule(kUpdSysStateScheduleId); });
  m->SetOnExit(WaitConflictTasks, [owner] { owner->m_schedules.RemoveSchedule(kUpdSysStateScheduleId); });
  // Runs on every way out, a finished download included. The copied pointer lets CancelDownloading
  // run without the lock.
  m->SetOnExit(DownloadDistrSilent, [owner] {
    std::shared_ptr<IProductUpdateTask> task;
    {
      std::lock_guard<std::mutex> lock(owner->m_downloadTaskLock);
      task = owner->m_downloadTask;
    }
    if (task) task->CancelDownloading();
  });
  // Covers success, retry, failure and stop alike, so no row has to release the block itself.
  m->SetOnExit(WaitSilentInstRes, [owner] { owner->RunOnExecutor([owner] { owner->ReleaseShutdownBlock(); }); });
  m->SetTransitionCallback([owner](uint32_t from, uint32_t to) {
    ORU_TRACE(owner->tracer(), 700,
              << "Main state machine transition " << MainStateName(from).c_str() << " -> "
              << MainStateName(to).c_str());
  });
  m->SetTransitionDoneCallback([owner](uint32_t, uint32_t to) {
    // Stopping in WaitSilentInstRes, for example, leaves that state saved, and the startup rows
    // resume it; with Stopped saved, the next start would have no row that leads out of it.
    if (to != Stopped) owner->SaveState(to);
  });
  return machine;
}

}  // namespace bl::product_update

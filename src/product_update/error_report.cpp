/*
 * Turns log files into an error report that waits for the user's answer. Start copies the logs on
 * the caller's thread and posts them to a state machine; the other calls and callbacks post events
 * too or edit the subscriber list. BuildTransitions wires the way from Idle through WaitGui,
 * WaitSchedule, WaitShow and WaitDlgRes back to Idle. The steps hand data on through persistent
 * values, which PrepareReport fills and ShowReport and SendLogs read. The stored folder path is
 * blanked on entering Idle, so a removal has to read it first.
 */
#include "product_update/error_report.h"

#include <cstring>
#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/copy_file.h"
#include "win32/files/files.h"
#include "win32/system/guid.h"
#include "win32/system/guid_text.h"

namespace bl::product_update {

namespace {

// One value for each throwing check, passed along with kErrorReportSource. They have to differ, or
// two failures could not be told apart.
constexpr uint32_t kStorageLine = 60;
constexpr uint32_t kSilentModeLine = 61;
constexpr uint32_t kGuidLine = 140;
constexpr uint32_t kTempLine = 144;
constexpr uint32_t kExtendedLine = 147;
constexpr uint32_t kCreateLine = 148;
constexpr uint32_t kCopyLine = 158;

// `state` must be below 32, as a wider shift is undefined. Masks are or-ed from these bits:
// WaitGui to WaitDlgRes give 2 + 4 + 8 + 16 = 30.
constexpr uint32_t Bit(uint32_t state) noexcept { return 1u << state; }

// The GUID's 16 bytes as they lie in memory, 8-4-4-4-12, upper case.
oru::string16_t GuidFolderName(const ::win32::GUID& guid) {
  // Copying the raw bytes keeps the byte order of the first three fields: on Windows a first field
  // of 0x11223344 is written as 44332211. The name only has to be unique, so this order does no
  // harm.
  unsigned char bytes[16];
  static_assert(sizeof(guid) == sizeof(bytes));
  std::memcpy(bytes, &guid, sizeof(bytes));
  return ::win32::text::GuidText<oru::string16_t>(bytes, ::win32::text::HexCase::kUpper,
                                                  ::win32::text::GuidBraces::kNone);
}

bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

// Adds a backslash only where `folder` does not end in a separator: "C:\Temp" and "C:\Temp\" both
// give "C:\Temp\a.log". An empty folder gives the bare name, a relative path.
oru::string16_t JoinPath(const oru::string16_t& folder, const oru::string16_t& name) {
  oru::string16_t path = folder;
  if (!path.empty() && !IsSeparator(path.back())) path.push_back(u'\\');
  path.append(name);
  return path;
}

// Walks back from the end to the last separator of either kind: "C:\logs\a.log" stops at index 8
// and gives "a.log". A path without a separator comes back whole, one that ends in a separator
// gives an empty name.
oru::string16_t FileNamePart(const oru::string16_t& path) {
  size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return oru::string16_t(path.c_str() + start, path.size() - start);
}

}  // namespace

// The two lists have to agree with the accessors below: Requires with those that use
// GetInterfaceLazy, MayUse with the optional ones, whose callers test for null. constinit makes
// the compiler reject an initialiser that would need to run at startup.
constinit const product_platform::LogicRegistration kErrorReportRegistration = product_platform::DeclareLogic<
    ErrorReport, product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, bl_lib::IBalloonSilentMode>,
    product_platform::MayUse<IFullScreenState, error_reporting::ISetupErrorReportSender>>(
    {.clsid = kErrorReportClassId});

ErrorReport::ErrorReport(product_platform::LogicContext* context)
    : LogicImpl(context, "ErrorReport"), m_sinks(allocator()) {
  // Storage comes first because every persistent value below is created on it.
  bl::IPersistentStorage* storage = Storage();
  if (storage == nullptr) throw oru::CheckFailedException(kErrorReportSource, kStorageLine);
  m_logs_folder.Create(storage, kErrorReportNode, "LogsFolderPath", oru::string16_t(), tracer());
  m_primary_log.Create(storage, kErrorReportNode, "PrimaryLogPath", oru::string16_t(), tracer());
  m_secondary_log.Create(storage, kErrorReportNode, "SecondaryLogPath", oru::string16_t(), tracer());
  m_report_type.Create(storage, kErrorReportNode, "ReportType", 0u, tracer());
  m_state.Create(storage, kErrorReportNode, "State", 0u, tracer());
  // The value becomes a bit position in the machine's masks, so 32 and above cannot be used: a
  // stored 40 starts the machine in state 0.
  uint32_t initial = m_state.Get();
  if (initial >= 32) {
    // The machine's states are bits of a 32-bit mask.
    ORU_TRACE(tracer(), 300, << "Stored state " << initial << " is out of range, starting in Idle");
    initial = Idle;
  }
  m_machine = std::make_unique<StateMachine>(initial);

  bl_lib::IBalloonSilentMode* silent_mode = SilentMode();
  if (silent_mode == nullptr) throw oru::CheckFailedException(kErrorReportSource, kSilentModeLine);
  // Taken here because the sink only tells when silent mode ends; without this first reading a
  // mode already on would be missed.
  m_balloon_silent = silent_mode->IsSilent();
  if (IFullScreenState* full_screen = FullScreen()) {
    bool on = false;
    // A missing interface or a failed query leaves m_full_screen at false, so the report is not
    // held back by an unknown screen state.
    if (oru::Succeeded(full_screen->IsFullScreen(&on))) m_full_screen = on;
  }
  // Comes last, since it dereferences m_machine and its conditions read the flags set above.
  BuildTransitions();
}

void ErrorReport::AcquireDependencies() {
  Scheduler();
  Storage();
  SilentMode();
  FullScreen();
  Sender();
}

bl::IScheduler* ErrorReport::Scheduler() { return GetInterfaceLazy(m_scheduler); }
bl::IPersistentStorage* ErrorReport::Storage() { return GetInterfaceLazy(m_storage); }
bl_lib::IBalloonSilentMode* ErrorReport::SilentMode() { return GetInterfaceLazy(m_silent_mode); }
// This one and Sender may return null, and a missing one is no error: the constructor then assumes
// no full screen, and SendLogs skips the sending.
IFullScreenState* ErrorReport::FullScreen() { return GetOptionalInterfaceLazy(m_full_screen_state); }
error_reporting::ISetupErrorReportSender* ErrorReport::Sender() { return GetOptionalInterfaceLazy(m_sender); }

// Each entry gives the source states, the target state, an optional condition and the step to run.
// A target of 0 stays in the current state, which is not the same as Bit(Idle), whose value is 1.
void ErrorReport::BuildTransitions() {
  StateMachine& m = *m_machine;
  using Self = ErrorReport;
  m.AddEventTransition<Event::Start>(this, Bit(Idle), Bit(WaitGui), nullptr,
                                     [](Self& self, Event::Start& e) { self.PrepareReport(e); });
  // Ignored while a report is pending: its copies go, and a cleanup report's logs.
  m.AddEventTransition<Event::Start>(this, Bit(WaitGui) | Bit(WaitSchedule) | Bit(WaitShow) | Bit(WaitDlgRes), 0,
                                     nullptr, [](Self& self, Event::Start& e) {
                                       self.RemoveLogsFolder(e.folder);
                                       self.DeleteCleanupLogs(e.logs, e.type);
                                     });
  // m_has_subscriber is set by the first NewSubscriber event and not cleared again, so a later
  // report passes this wait without a new subscription.
  m.AddConditionTransition(
      this, Bit(WaitGui), Bit(WaitSchedule), [](Self& self) { return self.m_has_subscriber; },
      [](Self& self) { self.ScheduleShowDialog(); });
  m.AddEventTransition<Event::Schedule>(this, Bit(WaitSchedule), Bit(WaitShow), nullptr, nullptr);
  // Both flags must be false at the same time. The BalloonSilentEnd and FullScreenState events
  // below change them, and either one may be the last thing this wait needs.
  m.AddConditionTransition(
      this, Bit(WaitShow), Bit(WaitDlgRes), [](Self& self) { return !self.m_balloon_silent && !self.m_full_screen; },
      [](Self& self) { self.ShowReport(); });
  // The step reads the stored paths and removes the folder itself, so no further cleanup is wired
  // here.
  m.AddEventTransition<Event::Send>(this, Bit(WaitDlgRes), Bit(Idle), nullptr,
                                    [](Self& self, Event::Send&) { self.SendLogs(); });
  // The copies may hold personal data: they go when the user declines too.
  m.AddEventTransition<Event::Cancel>(this, Bit(WaitDlgRes), Bit(Idle), nullptr,
                                      [](Self& self, Event::Cancel&) { self.RemoveLogsFolder(self.m_logs_folder.Get()); });
  m.AddEventTransition<Event::BalloonSilentEnd>(this, 0, 0, nullptr,
                                                [](Self& self, Event::BalloonSilentEnd&) { self.m_balloon_silent = false; });
  // Keeps the flag current whatever the report is doing, so that WaitShow finds the right value
  // when it is reached.
  m.AddEventTransition<Event::FullScreenState>(
      this, 0, 0, nullptr, [](Self& self, Event::FullScreenState& e) { self.m_full_screen = e.on; });
  m.AddEventTransition<Event::NewSubscriber>(this, 0, 0, nullptr,
                                             [](Self& self, Event::NewSubscriber&) { self.m_has_subscriber = true; });
  m.AddEventTransition<Event::OnStartup>(this, Bit(WaitShow), Bit(WaitGui), nullptr, nullptr);
  m.AddEventTransition<Event::OnStartup>(this, Bit(WaitSchedule), Bit(WaitGui), nullptr, nullptr);
  m.AddEventTransition<Event::OnStartup>(this, Bit(WaitDlgRes), Bit(Idle), nullptr, nullptr);
  // The folder comes with the event because a failed preparation does not store it in
  // m_logs_folder.
  m.AddEventTransition<Event::Error>(this, 0, Bit(Idle), nullptr,
                                     [](Self& self, Event::Error& e) { self.RemoveLogsFolder(e.folder); });

  m.SetOnEnter(Idle, [this]() { OnEnterIdle(); });
  // A report that moved on needs its reminder no longer.
  m.SetOnExit(WaitSchedule, [this]() { RemoveShowDialogSchedule(); });
  m.SetTransitionCallback([this](uint32_t from, uint32_t to) { TraceTransition(from, to); });
}

std::string ErrorReport::StateName(uint32_t state) {
  // The order must follow StateIndex, as the state is used as the index: 3 gives "WaitShow", while
  // 7 is past the end and gives "7".
  static constexpr const char* kNames[] = {"Idle", "WaitGui", "WaitSchedule", "WaitShow", "WaitDlgRes"};
  if (state < std::size(kNames)) return kNames[state];
  return std::to_string(state);
}

void ErrorReport::TraceTransition(uint32_t from, uint32_t to) {
  ORU_TRACE(tracer(), 700, << "Main state machine transition " << StateName(from) << " -> " << StateName(to));
}

// The folder is gone by the time a report is over. The Send and Cancel steps still need the stored
// path, so it is blanked here and not earlier; blanked first, RemoveLogsFolder would get an empty
// path and leave the copies behind.
void ErrorReport::OnEnterIdle() { m_logs_folder.Set(oru::string16_t()); }

// --- operations ---

oru::result_t ErrorReport::Start(const oru::vector_t<oru::string16_t>& logs, uint32_t type) {
  try {
    Event::Start start;
    start.logs = logs;
    start.type = type;
    // A copying failure does not throw out of this call. It travels as start.failed and
    // PrepareReport deals with it, so Start can return sOk although no report will come.
    CopyLogs(start);
    // Kept apart because `start` is moved from in the next call, and the handler below still needs
    // the path.
    const oru::string16_t folder = start.folder;
    try {
      m_machine->Post(std::move(start));
    } catch (...) {
      // With the event not accepted, no step would ever remove the copies, so they go here before
      // the error is passed to the outer handler.
      RemoveLogsFolder(folder);
      throw;
    }
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReport::Send() {
  try {
    ORU_TRACE(tracer(), 700, << "Send");
    m_machine->Post(Event::Send{});
    // Says only that the event was posted. The outcome of the sending itself is traced in
    // SendLogs.
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReport::Cancel() {
  try {
    ORU_TRACE(tracer(), 700, << "Cancel");
    m_machine->Post(Event::Cancel{});
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReport::Subscribe(IErrorReportEvents* sink) {
  try {
    // The sink has to be in the list before the event is posted: the event may let the machine run
    // on, and NotifyReportCreated tells only the sinks it finds at that time.
    const oru::result_t rc = m_sinks.Subscribe(sink);
    m_machine->Post(Event::NewSubscriber{});
    return rc;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t ErrorReport::Unsubscribe(IErrorReportEvents* sink) {
  try {
    return m_sinks.Unsubscribe(sink);
  } catch (...) {
    return ManageCurrentException();
  }
}

void ErrorReport::OnSilentModeEnded() {
  try {
    m_machine->Post(Event::BalloonSilentEnd{});
  } catch (...) {
    // There is no result to return here, so the failure ends in this call and does not reach the
    // notifier.
    ManageCurrentException();
  }
}

void ErrorReport::OnFullScreenStateChanged(bool on) {
  try {
    m_machine->Post(Event::FullScreenState{on});
  } catch (...) {
    ManageCurrentException();
  }
}

void ErrorReport::OnSchedule(uint32_t id) {
  // Schedules with other ids are told apart here; without the test any of them could end the
  // one-minute wait.
  if (id != kShowTfuErrorDialogScheduleId) return;
  try {
    m_machine->Post(Event::Schedule{});
  } catch (...) {
    ManageCurrentException();
  }
}

// --- the machine's steps ---

void ErrorReport::CopyLogs(Event::Start& start) {
  try {
    ::win32::GUID guid{};
    const oru::result_t made = ::win32::CoCreateGuid(&guid);
    if (oru::Failed(made)) throw oru::CheckResultFailedException(kErrorReportSource, kGuidLine, made);
    oru::string16_t temp;
    environment::ExpandString(*this, &temp, u"%Temp%", nullptr);
    // Without the temporary folder the copies would land beside the process.
    if (temp.empty()) throw oru::CheckResultFailedException(kErrorReportSource, kTempLine, oru::eNotFound);
    const oru::string16_t folder = JoinPath(temp, GuidFolderName(guid));

    oru::string16_t made_extended;
    oru::result_t rc = oru::filesystem::TryMakeExtendedLengthPath(folder, made_extended);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kErrorReportSource, kExtendedLine, rc);
    // Set before the folder is created, so that a failure from here on, even after some copies,
    // leaves the path for the removal. After an earlier failure it stays empty and there is
    // nothing to remove.
    start.folder = folder;
    rc = oru::filesystem::CreateDirectoryRecursive(made_extended);
    if (oru::Failed(rc)) throw oru::CheckResultFailedException(kErrorReportSource, kCreateLine, rc);

    for (const oru::string16_t& log : start.logs) {
      const oru::string16_t target = JoinPath(folder, FileNamePart(log));
      // The last argument refuses to overwrite. Two logs with the same file name, such as
      // "C:\a\x.log" and "C:\b\x.log", would share one target, so the second copy fails and with
      // it the whole preparation.
      if (!::win32::CopyFileW(log.c_str(), target.c_str(), 1)) {
        const oru::result_t copy_rc = oru::windows::ResultFromLastError();
        if (oru::Failed(copy_rc)) throw oru::CheckResultFailedException(kErrorReportSource, kCopyLine, copy_rc);
      }
      // Keeps the order of `logs`, on which PrepareReport relies to choose the primary and the
      // secondary log.
      start.copies.push_back(target);
    }
  } catch (...) {
    ManageCurrentException();
    start.failed = true;
  }
}

void ErrorReport::PrepareReport(const Event::Start& start) {
  // The previous report's paths must not travel with this one.
  m_primary_log.Set(oru::string16_t());
  m_secondary_log.Set(oru::string16_t());
  if (start.failed) {
    // Posted from inside a step, so it waits in the queue until this step has ended.
    m_machine->Post(Event::Error{start.folder});
  } else {
    // Only the first two copies get a stored path. With three logs the third lies in the folder,
    // but SendLogs does not pass it on; it is removed together with the folder.
    if (start.copies.size() >= 1) m_primary_log.Set(start.copies[0]);
    if (start.copies.size() >= 2) m_secondary_log.Set(start.copies[1]);
    m_logs_folder.Set(start.folder);
    m_report_type.Set(start.type);
  }
  DeleteCleanupLogs(start.logs, start.type);
}

void ErrorReport::DeleteCleanupLogs(const oru::vector_t<oru::string16_t>& logs, uint32_t type) {
  if (type != kCleanupErrorReport) return;
  for (const oru::string16_t& log : logs) {
    // A log that cannot be deleted is traced and passed over, so the others still go.
    if (!::win32::DeleteFileW(log.c_str())) {
      ORU_TRACE(tracer(), 300, << "Failed to delete log, err: "
                               << oru::detail::HexValue32{static_cast<uint32_t>(oru::windows::ResultFromLastError())});
    }
  }
}

void ErrorReport::ScheduleShowDialog() {
  bl::Schedule schedule(kShowTfuErrorDialogScheduleId, kShowTfuErrorDialogScheduleName);
  schedule.StartAfter(kShowDialogDelay);
  // The schedule would go on every minute; it ends because leaving WaitSchedule calls
  // RemoveShowDialogSchedule.
  schedule.SetRepeatPeriod(kShowDialogDelay);
  static_cast<void>(Scheduler()->Add(schedule));
}

void ErrorReport::RemoveShowDialogSchedule() {
  // A schedule that is gone already counts as removed.
  static_cast<void>(Scheduler()->Remove(kShowTfuErrorDialogScheduleId));
}

void ErrorReport::ShowReport() {
  // Read from the stored values, as the Start event that brought them is long gone when the dialog
  // may be shown.
  const oru::string16_t folder = m_logs_folder.Get();
  const uint32_t type = m_report_type.Get();
  ORU_TRACE(tracer(), 700, << "Report type: " << (type == kUpdateErrorReport ? "update" : "cleanup") << ", path: "
                           << folder);
  NotifyReportCreated(folder, type);
}

void ErrorReport::NotifyReportCreated(const oru::string16_t& folder, uint32_t type) {
  ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 700,
            << "Error report created: " << (type == kCleanupErrorReport ? "cleanup" : "update"));
  // Works on a snapshot, so a sink may subscribe or unsubscribe during its callback without
  // disturbing the loop. The cast holds because Subscribe takes only IErrorReportEvents. Results
  // are dropped, so one failing sink does not keep the others from being told.
  for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
    static_cast<void>(static_cast<IErrorReportEvents*>(sink)->OnReportCreated(type, folder));
  }
}

void ErrorReport::SendLogs() {
  ORU_TRACE(tracer(), 700, << "Send logs");
  if (error_reporting::ISetupErrorReportSender* sender = Sender()) {
    const oru::result_t rc = sender->SendSetupErrorReport(m_report_type.Get() == kCleanupErrorReport,
                                                          m_primary_log.Get(), m_secondary_log.Get());
    ORU_TRACE(tracer(), 700, << "Sent logs, result: " << oru::detail::HexValue32(rc));
  }
  // Comes after the call above, which gets paths inside this folder. It runs without a sender and
  // after a failed sending as well, so the copies do not outlive the user's answer.
  RemoveLogsFolder(m_logs_folder.Get());
}

void ErrorReport::RemoveLogsFolder(const oru::string16_t& folder) {
  // An empty path is normal: CopyLogs may fail before it has chosen a folder, and that event still
  // comes here.
  if (folder.empty()) return;
  oru::string16_t extended;
  if (oru::Failed(oru::filesystem::TryMakeExtendedLengthPath(folder, extended))) return;
  static_cast<void>(error_report::RemoveDirectoryRecursive(extended));
}

}  // namespace bl::product_update

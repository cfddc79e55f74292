#include "device_modes/pause_tasks_in_hibernation.h"

#include <algorithm>

#include "core/framework/logic_declaration.h"
#include "core/public/balloon_queue.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace device_modes {

namespace {

const oru::string8_t kModeId("ModeId_HibernationOrShortlyAfter");

constexpr uint32_t kEventLine = 50;
constexpr uint32_t kSubscriptionLine = 51;
constexpr int64_t kLongSleep = 900'000'000;  // 90 s in file-time units
constexpr uint64_t kUnitsPerMillisecond = 10'000;

using oru::detail::FileTimeValue;
using oru::detail::HexValue32;

uint64_t NowUtc() {
  win32::FILETIME now{};
  win32::GetSystemTimeAsFileTime(&now);
  return win32::FileTimeToUint64(now);
}

struct SubscriptionCheck {
  static void Check(oru::result_t result) {
    oru::CheckResult(result, kPauseTasksInHibernationSource, kSubscriptionLine + 1);
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kPauseTasksInHibernationRegistration =
    product_platform::DeclareLogic<
        PauseTasksInHibernation,
        product_platform::Requires<bl::IScheduler, IDnxInfoProvider, IResourceSavingTaskManager, IUserActivities,
                                   IUserActivitySubscription>,
        product_platform::MayUse<IPowerModeObserver>, product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kPauseTasksInHibernationClassId});

PauseTasksInHibernation::PauseTasksInHibernation(product_platform::LogicContext* context)
    : LogicImpl(context, "PauseTasksInHibernation") {
  m_holder = std::make_unique<DnxExecutionModeHolder>(locator(), GetInterfaceLazy(m_dnx));
  m_stop_event = win32::CreateEventA(nullptr, 1, 0, nullptr);
  if (m_stop_event == nullptr) {
    oru::CheckResult(oru::MakeResult(0x80070000u | (win32::GetLastError() & 0xFFFF)), kPauseTasksInHibernationSource,
                     kEventLine);
  }
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                      bl_lib::IPowerEventsSubscription::iid,
                                                                      static_cast<bl_lib::IPowerEvents*>(this)),
                   kPauseTasksInHibernationSource, kSubscriptionLine);
  boost::signals2::connection connection;
  GetInterfaceLazy(m_subscription)
      ->ConnectUserActivityDetected(
          &connection,
          [this](uint64_t time) {
            if (m_waiting_for_resume.load() != 0) CheckUserActivityAfterHibernation(time);
          },
          GetSelfPtr());
  AddConnection(connection);
}

PauseTasksInHibernation::~PauseTasksInHibernation() {
  DisconnectBeforeDestruction();
  if (m_stop_event != nullptr) win32::CloseHandle(m_stop_event);
}

void PauseTasksInHibernation::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_manager);
  GetInterfaceLazy(m_activities);
  Observer();
}

IPowerModeObserver* PauseTasksInHibernation::Observer() { return GetOptionalInterfaceLazy(m_observer); }

oru::result_t PauseTasksInHibernation::SetTaskTypesToSuppress(const bl_lib::PowerSavingTaskList& tasks) {
  TaskTypeModeEntryList entries;
  for (const bl_lib::PowerSavingTask& task : tasks) entries.push_back(TaskTypeModeEntry{task.type, task.flags, task.kinds});
  GetInterfaceLazy(m_manager)->TaskTypes()->SetModeSuppressions(kModeId, entries, kHibernationCancelReason);
  return oru::sOk;
}

oru::result_t PauseTasksInHibernation::OnSystemSuspending() {
  std::lock_guard lock(state_lock());
  m_dnx_resume_pending = false;
  m_waiting_for_resume.exchange(0);
  win32::SetEvent(m_stop_event);
  m_holder->Pause();
  if (IPowerModeObserver* observer = Observer()) observer->OnPowerModeBegin();
  GetInterfaceLazy(m_manager)->Modes()->EnableMode(kModeId);
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  if (scheduler->IsAvailable()) scheduler->Enable(false);
  m_hibernation_time = NowUtc();
  return oru::sOk;
}

oru::result_t PauseTasksInHibernation::OnSystemWakedUp() {
  ORU_TRACE(tracer(), 700, << "Wait to resume tasks after hibernation");
  uint32_t delay = kResumeDelayAfterLongSleepMs;
  {
    std::lock_guard lock(state_lock());
    // The stop joins the executor: a wait begun now would hold it for the delay.
    if (m_stopping) return oru::sOk;
    m_dnx_resume_pending = true;
    m_waiting_for_resume.exchange(1);
    win32::ResetEvent(m_stop_event);
    const int64_t asleep = static_cast<int64_t>(NowUtc()) - static_cast<int64_t>(m_hibernation_time);
    delay = asleep >= kLongSleep ? kResumeDelayAfterLongSleepMs : kResumeDelayAfterShortSleepMs;
    ExecuteAsync([this, delay] { ResumeAfterHibernation(delay); });
  }
  return oru::sOk;
}

void PauseTasksInHibernation::OnProductGoingToStop() {
  std::lock_guard lock(state_lock());
  m_stopping = true;
  win32::SetEvent(m_stop_event);
}

void PauseTasksInHibernation::ResumeAfterHibernation(uint32_t delay_ms) {
  uint64_t last = 0;
  if (GetInterfaceLazy(m_activities)->GetLastUserActivityTime(&last) == oru::sOk) {
    CheckUserActivityAfterHibernation(last);
  }
  const uint64_t uptime = GetUptimeSinceWakeup();
  if (uptime < delay_ms) {
    const auto remaining = static_cast<win32::DWORD>(delay_ms - uptime);
    if (win32::WaitForSingleObjectEx(m_stop_event, remaining, 0) != win32::WAIT_TIMEOUT) return;
  }
  ORU_TRACE(tracer(), 700, << "Resume tasks after hibernation");
  ResumeDnxIfPending();
  if (IPowerModeObserver* observer = Observer()) observer->OnPowerModeEnd();
  GetInterfaceLazy(m_manager)->Modes()->DisableMode(kModeId);
  // On in every case: a scheduler that was not there at the sleep may be now.
  GetInterfaceLazy(m_scheduler)->Enable(true);
}

void PauseTasksInHibernation::CheckUserActivityAfterHibernation(uint64_t last_activity_time) {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Last user activity time " << FileTimeValue(last_activity_time) << ", hibernation time "
                           << FileTimeValue(m_hibernation_time));
  if (last_activity_time != ~uint64_t{0} && last_activity_time <= m_hibernation_time) return;
  ORU_TRACE(tracer(), 700, << "User activity detected after hibernation. Resuming DNX without delay");
  ResumeDnxIfPending();
}

void PauseTasksInHibernation::ResumeDnxIfPending() {
  std::lock_guard lock(state_lock());
  ORU_TRACE(tracer(), 700, << "Is Dnx resume pending: " << (m_dnx_resume_pending ? "yes" : "no"));
  if (!m_dnx_resume_pending) return;
  m_holder->Resume();
  m_dnx_resume_pending = false;
  m_waiting_for_resume.exchange(0);
}

uint64_t PauseTasksInHibernation::GetUptimeSinceWakeup() {
  void* raw = nullptr;
  oru::result_t rc = locator()->GetInterface(system_services::ISystemUptime::iid, 0, &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  uint64_t uptime = 0;
  if (oru::Succeeded(rc)) {
    const oru::objptr_t<system_services::ISystemUptime> source(static_cast<system_services::ISystemUptime*>(raw));
    rc = source->GetUptimeFromWakeup(&uptime);
  }
  if (oru::Failed(rc)) {
    ORU_TRACE(tracer(), 300, << "Cannot get system uptime, err = " << HexValue32(rc));
    return 0;
  }
  return uptime / kUnitsPerMillisecond;
}

}  // namespace device_modes

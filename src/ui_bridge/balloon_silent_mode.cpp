#include "ui_bridge/balloon_silent_mode.h"

#include "common/environment_variables.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "runtime/exception.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace ui_bridge {

namespace {

constexpr uint32_t kLinePowerEvents = 65;
constexpr int64_t k100nsPerSecond = 10000000;
const char* const kNode = "BalloonSilentMode";
const char* const kScheduleName = "ResetBalloonSilentModeSchedule";

// The system time in whole seconds since 1601.
int64_t Now() { return static_cast<int64_t>(win32::GetClock().SystemTimeAsFileTime() / k100nsPerSecond); }

}  // namespace

constinit const product_platform::LogicRegistration kBalloonSilentModeRegistration = product_platform::DeclareLogic<
    BalloonSilentMode, product_platform::Requires<bl::IScheduler, bl::IPersistentStorage, bl_lib::IBalloonQueue>,
    product_platform::Fires<bl_lib::IBalloonSilentModeEvents>>({.clsid = kBalloonSilentModeClassId});

BalloonSilentMode::BalloonSilentMode(product_platform::LogicContext* context)
    : LogicImpl(context, "bl\tBalloon silent") {
  bl::IPersistentStorage* storage = GetInterfaceLazy(m_storage);
  m_isSilent.Create(storage, kNode, "IsSilent", kSilentNotStarted, tracer());
  m_silentStartTime.Create(storage, kNode, "SilentStartTime", int64_t{0}, tracer());
  m_isStartTimeValid.Create(storage, kNode, "IsStartTimeValid", false, tracer());
  m_timeBeforePowerOff.Create(storage, kNode, "TimeBeforePowerOff", int64_t{0}, tracer());
  if (environment::GetVariableAsUIntByName(*this, "BalloonSilent", 0) != 1) return;
  const int32_t state = m_isSilent.Get();
  if (state == kSilentEnded) return;
  if (state == kSilentNotStarted) {
    // Not on unless stored: the next start tries again.
    if (const oru::result_t rc = m_isSilent.Set(kSilentOn); rc < 0) {
      ORU_TRACE(tracer(), 300, << "mode on not stored, rc = " << oru::detail::HexValue32(rc));
      return;
    }
    ORU_TRACE(tracer(), 700, << "mode on");
  }
  AddConnection(GetInterfaceLazy(m_balloons)->ConnectDropCheck(
      [this](const bl_lib::BalloonInfo&, oru::IObject*, const bl_lib::UiState*) { return IsSilent(); },
      GetSelfPtr()));
  Subscribe<bl_lib::IProductStartedEvents>(this);
  Subscribe<bl_lib::IProductGoingToStopEvents>(this);
  Subscribe<bl::ISchedulerEvents>(this);
  const oru::result_t rc = SubscribeThrough<bl_lib::IPowerEventsSubscription>(
      bl_lib::IPowerEvents::iid, bl_lib::IPowerEventsSubscription::iid, static_cast<bl_lib::IPowerEvents*>(this));
  if (rc < 0) throw oru::CheckResultFailedException(kBalloonSilentModeSource, kLinePowerEvents, rc);
}

void BalloonSilentMode::AcquireDependencies() {
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_balloons);
}

void BalloonSilentMode::Check(uint32_t schedule_id) {
  const int64_t now = Now();
  int64_t start = m_silentStartTime.Get();
  if (now < start) {
    // The clock was set back before the hour began: the hour restarts now
    // rather than lasting until the clock comes back.
    ORU_TRACE(tracer(), 700, << "clock is behind silent start " << start << ", silent start set to " << now);
    m_silentStartTime.Set(now);
    start = now;
  }
  const int64_t elapsed = (now - start) * k100nsPerSecond;
  ORU_TRACE(tracer(), 700, << "seconds elapsed: " << elapsed / k100nsPerSecond);
  if (elapsed >= kSilentPeriod) {
    ORU_TRACE(tracer(), 700, << "mode off by timeout");
    // Nobody is told of an end that did not take: balloons stay silent, and
    // the next start-up or wake-up tries again.
    if (const oru::result_t rc = m_isSilent.Set(kSilentEnded); rc < 0) {
      ORU_TRACE(tracer(), 300, << "mode off not stored, rc = " << oru::detail::HexValue32(rc));
      return;
    }
    product_platform::FireEvent(m_events.Get(locator(), bl_lib::IBalloonSilentModeEvents::iid),
                                &bl_lib::IBalloonSilentModeEvents::OnSilentModeEnded);
    return;
  }
  std::lock_guard lock(state_lock());
  if (m_timeBeforePowerOff.Get() != 0) return;
  bl::Schedule schedule(schedule_id, kScheduleName);
  schedule.StartAfter(static_cast<uint64_t>(kSilentPeriod - elapsed));
  GetInterfaceLazy(m_scheduler)->Add(schedule);
}

void BalloonSilentMode::Resume() {
  const int64_t off = m_timeBeforePowerOff.Get();
  if (off != 0) {
    const int64_t now = Now();
    const int64_t start = m_silentStartTime.Get();
    ORU_TRACE(tracer(), 700,
              << "resume, silent start: " << start << ", sleep start: " << off << ", cur time: " << now);
    m_silentStartTime.Set(now - off + start);
    m_timeBeforePowerOff.Set(0);
  }
  Check(kSilentResetScheduleA);
}

void BalloonSilentMode::PowerOff() {
  std::lock_guard lock(state_lock());
  m_timeBeforePowerOff.Set(Now());
  bl::IScheduler* scheduler = GetInterfaceLazy(m_scheduler);
  scheduler->Remove(kSilentResetScheduleA);
  scheduler->Remove(kSilentResetScheduleB);
}

void BalloonSilentMode::OnProductStarted(bool) {
  if (m_isSilent.Get() != kSilentOn) return;
  if (!m_isStartTimeValid.Get()) {
    m_silentStartTime.Set(Now());
    m_isStartTimeValid.Set(true);
  }
  Resume();
}

void BalloonSilentMode::OnProductGoingToStop() {
  ORU_TRACE(tracer(), 700, << "OnGoingToStop");
  PowerOff();
}

oru::result_t BalloonSilentMode::OnSystemSuspending() {
  if (m_isStartTimeValid.Get()) {
    ORU_TRACE(tracer(), 700, << "Power off");
    PowerOff();
  }
  return oru::sOk;
}

oru::result_t BalloonSilentMode::OnSystemWakedUp() {
  if (m_isStartTimeValid.Get()) {
    ORU_TRACE(tracer(), 700, << "Power on");
    Resume();
  }
  return oru::sOk;
}

void BalloonSilentMode::OnSchedule(uint32_t id) {
  if (id == kSilentResetScheduleA) {
    Check(kSilentResetScheduleB);
  } else if (id == kSilentResetScheduleB) {
    Check(kSilentResetScheduleA);
  }
}

}  // namespace ui_bridge

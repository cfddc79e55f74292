#include "diagnostics/display_usage_watcher.h"

#include <ios>
#include <mutex>
#include <utility>

#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/processes/power.h"

namespace diagnostics {

namespace {

using bl_lib::IDelayedStartupEvents;

constexpr uint32_t kTimerLine = 71;
// The session words of "any session".
constexpr uint32_t kAnySessionLow = static_cast<uint32_t>(-2);
constexpr uint32_t kAnySessionHigh = static_cast<uint32_t>(-1);

oru::objptr_t<ITimer> GetTimer(oru::IServiceLocator* locator) {
  oru::objptr_t<ITimer> timer;
  oru::result_t rc = locator->GetInterface(ITimer::iid, 0, timer.put_void());
  if (oru::Succeeded(rc) && !timer) rc = oru::eUnexpected;
  oru::CheckResult(rc, kDisplayUsageWatcherSource, kTimerLine);
  return timer;
}

struct SubscriptionCheck {
  static void Check(oru::result_t result) { oru::CheckResult(result, kDisplayUsageWatcherSource, 30); }
};

}  // namespace

// The runnable the host timer calls. The logic cancels it (and waits for a
// call in progress) before it goes, so the raw pointer never dangles.
class DisplayUsageWatcher::PollCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  explicit PollCallback(DisplayUsageWatcher* owner) : m_owner(owner) {}
  oru::result_t Run() override {
    m_owner->PollDisplayUsage();
    return oru::sOk;
  }

 private:
  ~PollCallback() override = default;
  DisplayUsageWatcher* const m_owner;
};

constinit const product_platform::LogicRegistration kDisplayUsageWatcherRegistration =
    product_platform::DeclareLogic<DisplayUsageWatcher, product_platform::Requires<IUserActivities>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kDisplayUsageWatcherClassId});

DisplayUsageWatcher::DisplayUsageWatcher(product_platform::LogicContext* context)
    : LogicImpl(context, "uin.DisplayUsageWatcher") {}

DisplayUsageWatcher::~DisplayUsageWatcher() {
  oru::objptr_t<oru::IRunnable> poll;
  {
    std::lock_guard lock(state_lock());
    poll = std::move(m_poll);
  }
  if (!poll) return;
  try {
    GetTimer(locator())->CancelAndWait(poll.get());
  } catch (...) {
    ManageCurrentException();
  }
}

void DisplayUsageWatcher::AcquireDependencies() { UserActivities(); }

IUserActivities* DisplayUsageWatcher::UserActivities() { return GetInterfaceLazy(m_user_activities); }

void DisplayUsageWatcher::OnDelayedStartup() { OnUpdatableConfigurationChanged(0); }

void DisplayUsageWatcher::OnUpdatableConfigurationChanged(uint16_t mask) {
  try {
    if (context()->core()->IsStopping()) return;
    ORU_TRACE(tracer(), 700,
              << "Updatable configuration changed, untracked activity mask"
              << "0x" << std::hex << static_cast<uint32_t>(mask) << std::dec);
    oru::objptr_t<oru::IRunnable> replaced;
    {
      std::lock_guard lock(state_lock());
      if ((mask & kDisplayUsageUntracked) != 0) {
        ReportDisplayUsage(false);
        return;
      }
      oru::objptr_t<ITimer> timer = GetTimer(locator());
      oru::objptr_t<oru::IRunnable> poll(new PollCallback(this));
      replaced = std::exchange(m_poll, poll);
      timer->SetRepeated(poll.get(), kDisplayUsagePollPeriodMs);
    }
    // A poll armed before would otherwise keep calling in after the logic
    // stops holding it; a call of it in progress needs the state lock, so
    // the wait comes after the lock is left.
    if (replaced) GetTimer(locator())->CancelAndWait(replaced.get());
  } catch (...) {
    ManageCurrentException();
  }
}

void DisplayUsageWatcher::PollDisplayUsage() {
  try {
    win32::DWORD state = 0;
    const bool in_use = win32::CallNtPowerInformation(win32::SystemExecutionState, nullptr, 0, &state,
                                                      sizeof state) >= 0 &&
                        (state & win32::ES_DISPLAY_REQUIRED) != 0;
    const uint32_t value = in_use ? 1 : 0;
    std::lock_guard lock(state_lock());
    if (value == m_last_state) return;
    m_last_state = value;
    ORU_TRACE(tracer(), 700, << "Display usage state changed to: " << value);
    ExecuteAsync([this, value] { ReportDisplayUsage(value == 1); });
  } catch (...) {
    ManageCurrentException();
  }
}

void DisplayUsageWatcher::ReportDisplayUsage(bool in_use) {
  try {
    UserActivities()->UpdateImportantActivity(kAnySessionLow, kAnySessionHigh, kUserActivityDisplayUsage, in_use);
  } catch (...) {
    ManageCurrentException();
  }
}

}  // namespace diagnostics

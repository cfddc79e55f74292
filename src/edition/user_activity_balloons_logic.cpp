/*
 * Holds balloons back until the station is unlocked, a user interface has registered and the user
 * is active, then hands them to the balloon queue together. PublishBalloon adds to the held list,
 * and events about sessions, registration and activity update the flags; both lead to TryShow,
 * which tests the conditions. If activity is all that is lacking, TryShow starts the detectors,
 * and otherwise it schedules PublishHeld, which empties the list and stops them. The flags, the
 * held list and the detectors are shared under state_lock().
 */
#include "edition/user_activity_balloons_logic.h"

#include <utility>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/system/clock.h"

namespace edition {

namespace {

constexpr uint32_t kSessionChangeLine = 40;
constexpr uint32_t kUiSessionsLine = 55;
constexpr uint32_t kRegistrationLine = 60;
constexpr uint32_t kRegistryLine = 180;

// Windows session-change codes.
constexpr uint8_t kConsoleDisconnect = 2;
constexpr uint8_t kRemoteDisconnect = 4;
constexpr uint8_t kSessionLock = 7;
constexpr uint8_t kConsoleConnect = 1;
constexpr uint8_t kRemoteConnect = 3;
constexpr uint8_t kSessionUnlock = 8;

// 100-ns units per millisecond.
constexpr uint64_t kFileTimePerMs = 10000;

const char* YesNo(bool value) { return value ? "yes" : "no"; }

}  // namespace

constinit const product_platform::LogicRegistration kUserActivityBalloonsRegistration = product_platform::DeclareLogic<
    UserActivityBalloonsLogic, product_platform::Requires<product_platform::IUiSessionsProvider, bl::IPersistentStorage,
                                                          bl_lib::IBalloonQueue, IUserActivitySubscription>>(
    {.clsid = kUserActivityBalloonsClassId});

UserActivityBalloonsLogic::UserActivityBalloonsLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "UserActivityBalloonsLogic") {
  // A failed subscription throws out of the constructor, so the object does not come to life with
  // some of its events missing.
  oru::CheckResult(SubscribeThrough<product_platform::ISessionChangeEventsSubscription>(
                       ISessionChangeEvents::iid, product_platform::ISessionChangeEventsSubscription::iid,
                       static_cast<ISessionChangeEvents*>(this)),
                   kUserActivityBalloonsSource, kSessionChangeLine);
  boost::signals2::connection connection;
  // The weak pointer ties the slot to this object's lifetime: the signal stops calling the lambda
  // once the object is gone, so the captured `this` is not used after that.
  Activities()->ConnectUserActivityDetected(
      &connection, [this](uint64_t time) { OnUserActivity(time); }, boost::weak_ptr<void>(GetSelfPtr()));
  AddConnection(connection);
  oru::CheckResult(SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
                       IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid,
                       static_cast<IUiSessionEvents*>(this)),
                   kUserActivityBalloonsSource, kUiSessionsLine);
  oru::CheckResult(SubscribeThrough<IUiServiceLocatorEventsSubscription>(
                       IUiServiceLocatorEvents::iid, IUiServiceLocatorEventsSubscription::iid,
                       static_cast<IUiServiceLocatorEvents*>(this), nullptr, kUiServiceLocatorRegistryClassId),
                   kUserActivityBalloonsSource, kRegistrationLine);
}

// Calls the getters for their side effect of filling the slots. The constructor already uses
// Activities(), so the getters have to work before this runs.
void UserActivityBalloonsLogic::AcquireDependencies() {
  Sessions();
  Storage();
  Queue();
  Activities();
}

product_platform::IUiSessionsProvider* UserActivityBalloonsLogic::Sessions() { return GetInterfaceLazy(m_sessions); }
bl::IPersistentStorage* UserActivityBalloonsLogic::Storage() { return GetInterfaceLazy(m_storage); }
bl_lib::IBalloonQueue* UserActivityBalloonsLogic::Queue() { return GetInterfaceLazy(m_queue); }
IUserActivitySubscription* UserActivityBalloonsLogic::Activities() { return GetInterfaceLazy(m_activities); }

oru::result_t UserActivityBalloonsLogic::PublishBalloon(uint32_t notification_id,
                                                        const oru::anydescrptr_holder_t<>& parameters,
                                                        uint32_t display_type, const oru::string8_t& toast_tag) {
  try {
    ORU_TRACE(tracer(), 700, << "PublishBalloon " << notification_id);
    bl_lib::ToastParams toast;
    toast.tag = toast_tag;
    toast.displayMode = bl_lib::kToastForceShow;
    bl_lib::NotificationRecord record;
    record.notificationType = notification_id;
    record.payload = parameters;
    record.displayType = display_type;
    record.SetToastParams(toast);
    {
      // The lock covers just the insertion and is released before the task is scheduled, which
      // takes the same lock itself.
      std::lock_guard lock(state_lock());
      m_held.push_back(std::move(record));
    }
    ExecuteAsync([this] {
      std::lock_guard lock(state_lock());
      TryShow();
    });
  } catch (...) {
    ManageCurrentException();
  }
  return oru::sOk;
}

// Reaches only balloons still held; those already handed to the queue stay there. Every held
// record with the tag goes, and finding none is also a success.
oru::result_t UserActivityBalloonsLogic::RemoveBalloons(const oru::string8_t& toast_tag) {
  std::lock_guard lock(state_lock());
  std::erase_if(m_held, [&](const bl_lib::NotificationRecord& r) { return r.toast.tag.view() == toast_tag.view(); });
  return oru::sOk;
}

oru::result_t UserActivityBalloonsLogic::OnUiConnected(const UiSessionInfo* session) {
  ORU_TRACE(tracer(), 700, << "Ui connected, sessionId = " << (session != nullptr ? session->guiId.low : 0u));
  // A connected session does not set m_ui_registered, so this retry shows something only if a
  // service locator has registered as well.
  std::lock_guard lock(state_lock());
  TryShow();
  return oru::sOk;
}

oru::result_t UserActivityBalloonsLogic::OnUiDisconnected(const UiSessionInfo*) { return oru::sOk; }

void UserActivityBalloonsLogic::OnSessionChange(uint8_t code, uint64_t) {
  // The change is applied in a posted task, so the notifying thread does not wait for the state
  // lock.
  PostTask([this, code] { ApplySessionChange(code); });
}

void UserActivityBalloonsLogic::ApplySessionChange(uint8_t code) {
  std::lock_guard lock(state_lock());
  bool locked = m_station_locked;
  switch (code) {
    case kConsoleDisconnect:
    case kRemoteDisconnect:
    case kSessionLogoff:
    case kSessionLock:
      locked = true;
      break;
    case kConsoleConnect:
    case kRemoteConnect:
    case kSessionLogon:
    case kSessionUnlock:
      locked = false;
      break;
    default:
      break;
  }
  // Codes that do not change the state end here. After a remote disconnect (4) a console
  // disconnect (2) changes nothing, while an unlock (8) clears the flag and goes on to TryShow.
  if (locked == m_station_locked) return;
  m_station_locked = locked;
  TryShow();
}

void UserActivityBalloonsLogic::OnServiceLocatorRegistered(GuiId) {
  std::lock_guard lock(state_lock());
  // The first registration is enough; later ones find the flag set and need no new attempt.
  if (m_ui_registered) return;
  m_ui_registered = true;
  TryShow();
}

void UserActivityBalloonsLogic::OnServiceLocatorUnregistered(GuiId) {}

void UserActivityBalloonsLogic::OnUserActivity(uint64_t time) {
  ORU_TRACE(tracer(), 700, << "New activity: " << oru::detail::FileTimeValue(time));
  const uint64_t now = win32::GetClock().SystemTimeAsFileTime();
  // Drops activity older than the window. A window of 1000 ms would be 10,000,000 units of 100 ns.
  // Testing now > time first keeps the unsigned difference from wrapping, so a time slightly ahead
  // of the clock counts as fresh; the 64-bit cast keeps the product from overflowing in 32 bits.
  if (now > time && now - time > static_cast<uint64_t>(kActivityWindowMs) * kFileTimePerMs) return;
  std::lock_guard lock(state_lock());
  m_user_active = true;
  TryShow();
}

// Must be called with state_lock() held, as it reads the shared flags and may fill m_detectors.
void UserActivityBalloonsLogic::TryShow() {
  ORU_TRACE(tracer(), 700,
            << "Try to show notification: " << "active user - " << YesNo(m_user_active)
            << ", activity detector started - " << YesNo(!m_detectors.empty()) << ", station locked - "
            << YesNo(m_station_locked) << ", number of balloons - " << static_cast<uint64_t>(m_held.size()));
  if (m_station_locked || m_held.empty() || !m_ui_registered) return;
  // The activity condition can be turned off by setting the variable to 0; balloons then go out
  // without waiting for the user. Otherwise the detectors start, and OnUserActivity later comes
  // back to TryShow.
  if (!m_user_active && environment::GetVariableAsUIntByName(*this, "UseUserActivityDetector", 1) != 0) {
    EnableDetectors();
    return;
  }
  ORU_TRACE(tracer(), 700,
            << "All conditions are met, showing all balloons, size:" << static_cast<uint64_t>(m_held.size()));
  // PublishHeld takes the state lock itself, so it is scheduled instead of being called under the
  // caller's lock.
  ExecuteAsync([this] { PublishHeld(); });
}

void UserActivityBalloonsLogic::PublishHeld() {
  std::deque<bl_lib::NotificationRecord> out;
  {
    std::lock_guard lock(state_lock());
    // The swap empties the held list under the lock, so AddBalloon runs without it and new
    // balloons can be held meanwhile. If two publishing tasks were scheduled, the second finds
    // what arrived since, possibly nothing.
    out.swap(m_held);
  }
  bl_lib::IBalloonQueue* queue = Queue();
  for (const bl_lib::NotificationRecord& record : out) queue->AddBalloon(record, nullptr);
  std::lock_guard lock(state_lock());
  DisableDetectors();
}

void UserActivityBalloonsLogic::EnableDetectors() {
  ORU_TRACE(tracer(), 700, << "Enabling user activity detectors...");
  // Repeated attempts while waiting for the user must not start the detectors twice.
  if (!m_detectors.empty()) {
    ORU_TRACE(tracer(), 700, << "Detectors already active, skipping");
    return;
  }
  try {
    // The registry is a service logic, answered by its class id.
    void* raw = nullptr;
    oru::result_t rc = locator()->GetInterface(IUiServiceLocator::iid, kUiServiceLocatorRegistryClassId, &raw);
    // A success code with a null pointer is turned into a failure, so the registry is not used as
    // null below.
    if (rc >= 0 && raw == nullptr) rc = oru::eNoInterface;
    if (rc < 0) throw oru::CheckResultFailedException(kUserActivityBalloonsSource, kRegistryLine, rc);
    oru::objptr_t<IUiServiceLocator> registry;
    registry.attach(static_cast<IUiServiceLocator*>(raw));
    oru::vector_t<oru::objptr_t<IUserActivityDetector>> found =
        ui_service_locator::GetInterfaces<IUserActivityDetector>(registry.get());
    // Stored before starting, so that if one Start throws, the detectors already started are still
    // known to DisableDetectors.
    m_detectors.swap(found);
    for (const auto& detector : m_detectors) detector->Start();
  } catch (...) {
    // The exception stops here, so the callers of TryShow go on and the balloons remain held for a
    // later attempt.
    ManageCurrentException();
  }
  ORU_TRACE(tracer(), 700, << (m_detectors.empty() ? "No " : "") << "detectors were enabled");
}

// Needs state_lock() held, as PublishHeld does when calling it.
void UserActivityBalloonsLogic::DisableDetectors() {
  ORU_TRACE(tracer(), 700, << "Disabling user activity detectors...");
  if (m_detectors.empty()) {
    ORU_TRACE(tracer(), 700, << "No active detectors");
    return;
  }
  for (const auto& detector : m_detectors) detector->Stop();
  m_detectors.clear();
  // Activity counts for one round: after the detectors stop, the next balloon waits for fresh
  // activity.
  m_user_active = false;
  ORU_TRACE(tracer(), 700, << "detectors were disabled");
}

}  // namespace edition

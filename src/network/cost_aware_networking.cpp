/*
 * Watches whether the internet connection is metered and, when the user limits traffic there,
 * switches on a task-manager mode and tells subscribers. The first subscription starts a thread
 * that evaluates the connection once and then waits for stop or update events. Network changes and
 * settings changes reach that thread through a queue of flags, so evaluation happens on it alone.
 * Separately, a suppressed updater task can lead to one question to the user, asked when the
 * anti-virus bases are old. An unsupported system or driver leaves the events, the subscriptions
 * to product events and the thread unused.
 */
#include "network/cost_aware_networking.h"

#include <cxxabi.h>

#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "common/sysinfo.h"
#include "core/framework/logic_declaration.h"
#include "core/public/self_defence_control.h"
#include "core/public/tm_interfaces.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/network/network_information.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"
#include "win32/system/last_error.h"

namespace network {

namespace {

using oru::detail::HexValue32;

// Suppression rules are stored under this id and the mode is switched by it, so both uses must
// keep the same text.
const oru::string8_t kModeId("CostAwareNetworking");
const oru::string8_t kUpdaterType("updater");
const oru::string8_t kUpdaterName("Updater");

// FILETIME counts 100-nanosecond units: 86,400 seconds times 10,000,000 gives this number.
constexpr uint64_t kUnitsPerDay = 864'000'000'000;
constexpr uint64_t kTooOldDays = 2;
constexpr oru::result_t kUnspecifiedError = static_cast<oru::result_t>(0x8000004B);
constexpr oru::result_t kNotReady = static_cast<oru::result_t>(0x80000063);
// The framework's own task-manager object: AskAction(task, action, parameters).
constexpr uint32_t kTmOpAskAction = 20;

// Passed as the line argument of the checks and exceptions below. Being constants, they stay the
// same when the code around them moves.
constexpr uint32_t kLineDriver = 36;
constexpr uint32_t kLineProfile = 210;
constexpr uint32_t kLineCost = 216;
constexpr uint32_t kLineCostType = 221;
constexpr uint32_t kLineBases = 330;

const char* YesNo(bool value) { return value ? "yes" : "no"; }
const char* TrueFalse(bool value) { return value ? "true" : "false"; }
// Fixed and variable cost both count as paid; every other type, an unknown one included, counts as
// free.
bool IsPaid(uint32_t type) { return type == ::win32::kNetworkCostFixed || type == ::win32::kNetworkCostVariable; }

std::mutex g_driver_lock;
// Empty means not asked yet, which is different from a stored false.
std::optional<bool> g_driver_available;  // under g_driver_lock

// Accepts version 6.2 (Windows 8) and later: 6.1 fails, 6.2 and 10.0 pass. A version that cannot
// be read counts as unsupported.
bool IsVersionSupported() {
  const ::win32::RTL_OSVERSIONINFOEXW* version = nullptr;
  if (oru::Failed(sysinfo::GetOsVersionInfoCached(&version)) || version == nullptr) return false;
  return version->dwMajorVersion > 6 || (version->dwMajorVersion == 6 && version->dwMinorVersion >= 2);
}

// Asks once for the whole process and keeps the answer. When the interface cannot be had it throws
// before storing anything, so the next call asks again. The lock is held during the request, so
// concurrent callers wait for one answer.
bool IsDriverAvailable(oru::IServiceLocator* locator) {
  std::lock_guard lock(g_driver_lock);
  if (!g_driver_available) {
    void* raw = nullptr;
    const oru::result_t rc = locator->GetInterface(ISelfDefenceControl::iid, 0, &raw);
    if (oru::Failed(rc) || raw == nullptr) {
      throw oru::CheckResultFailedException(kCostAwareNetworkingSource, kLineDriver,
                                            oru::Failed(rc) ? rc : oru::eUnexpected);
    }
    const oru::objptr_t<ISelfDefenceControl> control(static_cast<ISelfDefenceControl*>(raw));
    g_driver_available = control->IsAvailable() >= 0;
  }
  return *g_driver_available;
}

uint64_t NowUtc() {
  ::win32::FILETIME now{};
  ::win32::GetSystemTimeAsFileTime(&now);
  return ::win32::FileTimeToUint64(now);
}

// AskAction of the framework's own task manager, reached through the host's
// bridge; its raw answer.
oru::result_t AskAction(oru::IServiceLocator* locator, uint32_t action, cSerializable* parameters) {
  uintptr_t answer = 0;
  const oru::result_t rc = belvok::CallTaskManagerObject(locator, kTmOpAskAction, &answer, 0, action,
                                                         reinterpret_cast<uintptr_t>(parameters));
  if (oru::Failed(rc)) return rc;
  // The bridge returns a pointer-sized word; the result code is its low 32 bits.
  return static_cast<oru::result_t>(static_cast<uint32_t>(answer));
}

}  // namespace

// Affects objects constructed afterwards; an existing one keeps the m_supported it worked out in
// its constructor.
void ForgetCostAwareDriverAnswer() noexcept {
  std::lock_guard lock(g_driver_lock);
  g_driver_available.reset();
}

constinit const product_platform::LogicRegistration kCostAwareNetworkingRegistration =
    product_platform::DeclareLogic<CostAwareNetworking,
                                   product_platform::Requires<IResourceSavingTaskManager, IUpdateController>,
                                   product_platform::MayUse<IAVBasesInfoProvider2>>(
        {.clsid = kCostAwareNetworkingClassId});

// The runtime's handler: queues an update while the logic is attached.
class CostAwareNetworking::StatusHandler final : public ::win32::INetworkStatusChangedEventHandler {
 public:
  explicit StatusHandler(CostAwareNetworking* owner) : m_owner(owner) {}

  uint32_t AddRef() noexcept override { return ++m_refs; }
  uint32_t Release() noexcept override {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }
  ::win32::HRESULT Invoke() noexcept override {
    // Held during the whole push, so Detach cannot return while a call is still using the owner.
    // Once Detach has returned, later calls find null and do nothing.
    std::lock_guard lock(m_lock);
    if (m_owner != nullptr) {
      try {
        // Invoke is noexcept and is called by the runtime, so an exception leaving it would end
        // the process.
        m_owner->PushNetworkStatusUpdate(false);
      } catch (...) {
        m_owner->ManageCurrentException();
      }
    }
    return 0;
  }
  void Detach() {
    std::lock_guard lock(m_lock);
    m_owner = nullptr;
  }

 private:
  ~StatusHandler() = default;
  // Starts at 1 for the reference of RunLoop, which gives it back with Release.
  std::atomic<uint32_t> m_refs{1};
  std::mutex m_lock;
  CostAwareNetworking* m_owner;
};

// A failed driver query is traced and counts as no driver, so construction goes on. m_supported is
// the gate that CompleteCreation and StartThread test later.
CostAwareNetworking::CostAwareNetworking(product_platform::LogicContext* context)
    : LogicImpl(context, "CostAwareNetworking") {
  bool driver = false;
  try {
    driver = IsDriverAvailable(locator());
  } catch (...) {
    ManageCurrentException("bl::CostAwareNetworking::IsCostAwareNetworkingSupported failed: ");
  }
  m_supported = IsVersionSupported() && driver;
  if (!m_supported) return;
  // Update resets itself when a wait takes it. Stop and ready stay set, so a thread that waits on
  // them late still gets through.
  const std::pair<oru::win32::Event*, bool> events[] = {{&m_stop, false}, {&m_update, true}, {&m_ready, false}};
  for (const auto& [event, auto_reset] : events) {
    const oru::result_t rc = event->Create(auto_reset);
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Win32 event creation failed, rc: " << HexValue32(rc));
      m_supported = false;
      return;
    }
  }
}

void CostAwareNetworking::CompleteCreation() {
  if (!m_supported) return;
  static_cast<void>(Subscribe<bl_lib::IProductGoingToStopEvents>(this));
  static_cast<void>(Subscribe<bl_lib::IProductSettingsSetEvents>(this));
  static_cast<void>(Subscribe<bl_lib::IProductSettingsChangedEvents>(this));
  boost::signals2::connection connection;
  Manager()->ConnectTaskSuppressed(
      &connection, [this](const oru::string8_t& type, const oru::string8_t&) { OnTaskSuppressed(type); },
      GetSelfPtr());
  AddConnection(connection);
}

// The thread works on this object through a plain pointer, so destruction has to wait for it to
// finish. Ready is set first to free a subscriber still waiting in StartThread, then stop ends the
// loop.
CostAwareNetworking::~CostAwareNetworking() {
  std::lock_guard lock(m_thread_lock);
  if (m_thread.handle() == nullptr) return;
  ::win32::SetEvent(m_ready.get());
  ::win32::SetEvent(m_stop.get());
  const oru::result_t rc = oru::win32::Event::Wait(m_thread.handle());
  ORU_TRACE(tracer(), 700, << "Waiting of network information thread result = " << HexValue32(rc));
  m_thread.Close();
}

void CostAwareNetworking::AcquireDependencies() {
  Manager();
  GetInterfaceLazy(m_updater);
  // The bases provider is optional, so a null result is ignored here and handled by
  // IsAvBasesTooOld.
  Bases();
}

IResourceSavingTaskManager* CostAwareNetworking::Manager() { return GetInterfaceLazy(m_manager); }

IAVBasesInfoProvider2* CostAwareNetworking::Bases() {
  return m_bases.GetOrFetch([&]() -> IAVBasesInfoProvider2* {
    void* raw = nullptr;
    if (oru::Failed(locator()->GetInterface(IAVBasesInfoProvider2::iid, kBasesInfoProviderClassId, &raw))) {
      return nullptr;
    }
    return static_cast<IAVBasesInfoProvider2*>(raw);
  });
}

// ---- the interface ----

void CostAwareNetworking::SetSuppressedTaskTypes(const TaskTypeModeEntryList& entries) {
  Manager()->TaskTypes()->SetModeSuppressions(kModeId, entries, kCostAwareNetworkingCancelReason);
}

void CostAwareNetworking::SubscribeToCostChanges(boost::signals2::connection* out, std::function<void(bool)> callback,
                                                 const boost::weak_ptr<void>& tracked) {
  using Slot = decltype(m_cost_changed)::slot_type;
  // Each subscriber on its own: one that throws is traced, and the ones after
  // it still hear the change. The signal is the logic's, so is `this`.
  auto guarded = [this, callback = std::move(callback)](bool limit) {
    try {
      callback(limit);
    } catch (abi::__forced_unwind&) {
      // Thread cancellation unwinds with this exception, and the C++ runtime aborts the process if
      // a handler swallows it.
      throw;
    } catch (...) {
      ManageCurrentException("cost change subscriber: ");
    }
  };
  // Connected before the thread starts, so a change found by the first evaluation already reaches
  // this callback. Tracking drops the slot once the tracked object has expired.
  const boost::signals2::connection connection = m_cost_changed.connect(Slot(std::move(guarded)).track(tracked));
  // The call that starts the thread blocks until the first evaluation is over, so IsPaidConnection
  // can be asked right after it.
  StartThread();
  if (out != nullptr) *out = connection;
}

// Reports the type stored by the last successful evaluation, whether or not the user limits
// traffic.
bool CostAwareNetworking::IsPaidConnection() { return IsPaid(m_cost_type.load()); }

// ---- events ----

void CostAwareNetworking::OnProductGoingToStop() {
  ::win32::SetEvent(m_ready.get());
  ::win32::SetEvent(m_stop.get());
}

void CostAwareNetworking::OnSettingsSet(const cBLSettings* settings) {
  if (settings != nullptr) OnProductSettings(*settings);
}

void CostAwareNetworking::OnSettingsChanged(const cSerializable*, const cSerializable* new_settings) {
  // The settings arrive as a general serializable, so the type is checked before the downcast;
  // other settings are ignored.
  if (new_settings != nullptr && new_settings->IsBasedOn(cBLSettings::eIID)) {
    OnProductSettings(*static_cast<const cBLSettings*>(new_settings));
  }
}

void CostAwareNetworking::OnProductSettings(const cBLSettings& settings) {
  const bool limit = settings.limitTrafficOnMeteredConnections != 0;
  ORU_TRACE(tracer(), 700, << "Use limitTrafficOnMeteredConnections = " << YesNo(limit));
  // The exchange stores the new value and reveals whether it differs, so repeated equal settings
  // queue nothing. The update is forced because the connection itself may not have changed, and
  // UpdateNetworkState would otherwise return before applying the new limit.
  if (m_limit.exchange(limit) != limit) PushNetworkStatusUpdate(true);
}

// The flag is queued before the event is set, so the thread never wakes for an entry it cannot see
// yet. Several pushes may merge into one signal, but each keeps its own flag in the queue.
void CostAwareNetworking::PushNetworkStatusUpdate(bool force_notify) {
  ORU_TRACE(tracer(), 700, << "Network status update task was pushed, forceNotify = " << TrueFalse(force_notify));
  {
    std::lock_guard lock(m_queue_lock);
    m_queue.push_back(force_notify);
  }
  ::win32::SetEvent(m_update.get());
}

// ---- the network-information thread ----

void CostAwareNetworking::StartThread() {
  if (!m_supported) return;
  {
    std::lock_guard lock(m_thread_lock);
    // A later subscriber returns at once, without waiting for the first evaluation.
    if (m_thread_started) return;
    // Checked before the thread is made. On failure m_thread_started stays false, so the next
    // subscriber tries again.
    if (::win32::LoadRuntimeModule(::win32::kWinRtModule) == nullptr ||
        ::win32::LoadRuntimeModule(::win32::kWinRtStringModule) == nullptr) {
      ORU_TRACE(tracer(), 300, << "Check failed: libraryLoaded");
      return;
    }
    const oru::result_t rc = m_thread.Start(
        new oru::win32::MemberThreadProcedure<CostAwareNetworking, &CostAwareNetworking::UpdateNetworkStateThread>(
            this));
    if (oru::Failed(rc)) {
      ORU_TRACE(tracer(), 300, << "Check failed: thread start, rc = " << HexValue32(rc));
      return;
    }
    m_thread_started = true;
  }
  // Waits after m_thread_lock is released, so other subscribers are not held up by the first
  // evaluation.
  m_ready.Wait();
}

uint32_t CostAwareNetworking::UpdateNetworkStateThread() {
  const oru::result_t rc = oru::CallAtBoundary(tracer(), "UpdateNetworkStateThread: ", [&]() -> oru::result_t {
    ORU_TRACE(tracer(), 700, << "UpdateNetworkStateThread started");
    // Initialisation belongs to the calling thread, so it is done here and undone on the same
    // thread, and just when it succeeded.
    const ::win32::HRESULT hr = ::win32::RoInitialize(::win32::RO_INIT_MULTITHREADED);
    if (hr < 0) {
      ORU_TRACE(tracer(), 300, << "Check failed: RoInitialize, hr = " << HexValue32(hr));
      return hr;
    }
    ::win32::NetworkInformationStatics* statics = nullptr;
    const ::win32::HRESULT got = ::win32::RoGetActivationFactory(::win32::kNetworkInformationClass, &statics);
    oru::result_t result = 0;
    if (got < 0 || statics == nullptr) {
      ORU_TRACE(tracer(), 300, << "Check failed: RoGetActivationFactory, hr = " << HexValue32(got));
      // A success code with a null factory becomes eUnexpected, so the thread does not report
      // success without having run the loop.
      result = got < 0 ? got : oru::eUnexpected;
    } else {
      RunLoop(statics);
    }
    ::win32::RoUninitialize();
    return result;
  });
  // A subscriber waiting for the first evaluation must never wait for a
  // thread that is gone.
  ::win32::SetEvent(m_ready.get());
  return static_cast<uint32_t>(rc);
}

void CostAwareNetworking::RunLoop(::win32::NetworkInformationStatics* statics) {
  // The handler is added before the first evaluation, so that no change
  // between the two goes unseen; one reported meanwhile only queues an update.
  StatusHandler* handler = new (std::nothrow) StatusHandler(this);
  // Without a handler no change could be reported, so the connection is evaluated once and the
  // thread ends.
  if (handler == nullptr) {
    ORU_TRACE(tracer(), 300, << "Check failed: eventHandlerProxy");
    UpdateNetworkState(statics, false);
    return;
  }
  int64_t token = 0;
  const ::win32::HRESULT added = ::win32::add_NetworkStatusChanged(statics, handler, &token);
  // Not fatal: the loop still runs, and settings changes still bring updates.
  if (added < 0) ORU_TRACE(tracer(), 300, << "Add_NetworkStatusChanged failed, hr = " << HexValue32(added));

  // Not forced, so subscribers hear of it just when the paid state differs from the one
  // m_cost_type started with.
  UpdateNetworkState(statics, false);
  ::win32::SetEvent(m_ready.get());

  oru::result_t result = 0;
  // When both are signalled the wait reports the lowest index, so stop comes first in the array to
  // win over pending updates.
  const ::win32::HANDLE events[] = {m_stop.get(), m_update.get()};
  for (;;) {
    const ::win32::DWORD waited = ::win32::WaitForMultipleObjects(2, events, 0, ::win32::INFINITE);
    if (waited == ::win32::WAIT_OBJECT_0) {
      ORU_TRACE(tracer(), 700, << "Stop event signaled, exit thread");
      break;
    }
    if (waited != ::win32::WAIT_OBJECT_0 + 1) {
      ORU_TRACE(tracer(), 300, << "WaitForMultipleObjects failed: " << waited);
      result = kUnspecifiedError;
      break;
    }
    // Empties the queue on each wake, since the event does not count: three pushes before a wake
    // give one signal and three evaluations. A push during the draining may leave the event set
    // with nothing queued; the next wake then finds the queue empty and goes back to waiting.
    for (;;) {
      bool force_notify = false;
      {
        // Released before the evaluation, so a subscriber called from it, or a network change
        // meanwhile, can push without a deadlock.
        std::lock_guard lock(m_queue_lock);
        if (m_queue.empty()) break;
        force_notify = m_queue.front();
        m_queue.pop_front();
      }
      UpdateNetworkState(statics, force_notify);
    }
  }

  // Detached first, because a notification may already be under way while the handler is being
  // removed. The token is used just when adding succeeded, and the final Release leaves the object
  // alive as long as the runtime still holds a reference.
  handler->Detach();
  if (added >= 0) ::win32::remove_NetworkStatusChanged(statics, token);
  handler->Release();
  ORU_TRACE(tracer(), 700, << "UpdateNetworkStateThread exited, rc = " << HexValue32(result));
}

// Runs on the network thread. A failure before the exchange, such as no connection profile, is
// traced and leaves the stored type and the mode as they were.
void CostAwareNetworking::UpdateNetworkState(::win32::NetworkInformationStatics* statics, bool force_notify) {
  try {
    ORU_TRACE(tracer(), 700, << "UpdateNetworkState started");
    ::win32::ConnectionProfile* raw_profile = nullptr;
    ::win32::HRESULT hr = ::win32::GetInternetConnectionProfile(statics, &raw_profile);
    if (hr < 0) {
      ORU_TRACE(tracer(), 300, << "GetInternetConnectionProfile failed: " << HexValue32(hr)
                               << "; GetLastError: " << ::win32::GetLastError());
      throw oru::CheckResultFailedException(kCostAwareNetworkingSource, kLineProfile, hr);
    }
    oru::Check(raw_profile != nullptr, kCostAwareNetworkingSource, kLineProfile);
    // Declared before the cost, so it is destroyed after it: the cost is released first, then the
    // profile it came from.
    const std::unique_ptr<::win32::ConnectionProfile, void (*)(::win32::ConnectionProfile*)> profile(
        raw_profile, &::win32::ReleaseConnectionProfile);

    ::win32::ConnectionCost* raw_cost = nullptr;
    hr = ::win32::GetConnectionCost(profile.get(), &raw_cost);
    if (hr < 0) {
      ORU_TRACE(tracer(), 300, << "GetConnectionCost failed: " << HexValue32(hr)
                               << "; GetLastError: " << ::win32::GetLastError());
      throw oru::CheckResultFailedException(kCostAwareNetworkingSource, kLineCost, hr);
    }
    oru::Check(raw_cost != nullptr, kCostAwareNetworkingSource, kLineCost);
    const std::unique_ptr<::win32::ConnectionCost, void (*)(::win32::ConnectionCost*)> cost(
        raw_cost, &::win32::ReleaseConnectionCost);

    uint32_t new_type = 0;
    oru::CheckResult(::win32::get_NetworkCostType(cost.get(), &new_type), kCostAwareNetworkingSource, kLineCostType);
    bool flag = false;
    // Roaming and the two data-limit flags go to the trace alone; a failed read skips its line and
    // does not affect the decision.
    if (::win32::get_Roaming(cost.get(), &flag) >= 0) ORU_TRACE(tracer(), 700, << "Roaming: " << TrueFalse(flag));
    if (::win32::get_OverDataLimit(cost.get(), &flag) >= 0) {
      ORU_TRACE(tracer(), 700, << "OverDataLimit: " << TrueFalse(flag));
    }
    if (::win32::get_ApproachingDataLimit(cost.get(), &flag) >= 0) {
      ORU_TRACE(tracer(), 700, << "ApproachingDataLimit: " << TrueFalse(flag));
    }

    const bool paid = IsPaid(new_type);
    // Compares paid with paid, not type with type: going from fixed to variable is no change,
    // going from variable to an unrestricted type is one.
    const bool changed = IsPaid(m_cost_type.exchange(new_type)) != paid;
    ORU_TRACE(tracer(), 700, << "Connection cost type: " << new_type << ", is paid = " << YesNo(paid)
                             << ", was changed = " << YesNo(changed));
    if (!changed && !force_notify) return;
    // Subscribers get true when the connection is paid and the limit is on. If the user turns the
    // limit off while on a paid connection, the forced update comes here with paid true and
    // m_limit false, so the mode is disabled and they get false.
    if (paid && m_limit.load()) {
      Manager()->Modes()->EnableMode(kModeId);
      m_cost_changed(true);
    } else {
      // Limiting has ended, so the question about a paid update may be asked again the next time.
      m_ask.store(0);
      Manager()->Modes()->DisableMode(kModeId);
      m_cost_changed(false);
    }
  } catch (...) {
    ManageCurrentException();
  }
}

// ---- asking about an update over a paid connection ----

void CostAwareNetworking::OnTaskSuppressed(const oru::string8_t& type) {
  try {
    if (type != kUpdaterType || !ShouldAskAboutPaidUpdate()) return;
    uint32_t expected = 0;
    // Just the caller that moves the flag from 0 to 1 goes on, so a burst of suppressed updater
    // tasks leads to one question.
    if (!m_ask.compare_exchange_strong(expected, 1)) return;
    // Not taken by the core: the next suppression may ask again.
    if (oru::Failed(ExecuteAsync([this]() { AskUserAboutPaidUpdate(); }))) m_ask.store(0);
  } catch (...) {
    ManageCurrentException();
  }
}

// Tests the stored cost type first, which needs no other component. If some mode would suppress
// even a manual update, or the bases are recent enough, there is no question.
bool CostAwareNetworking::ShouldAskAboutPaidUpdate() {
  if (!IsPaid(m_cost_type.load())) return false;
  if (!Manager()->TaskTypes()->GetSuppressingModes(kUpdaterType, kUpdaterName, kTaskKindManual).empty()) {
    return false;
  }
  return IsAvBasesTooOld();
}

// A missing provider or a failed query counts as not too old, so the user is not asked on missing
// information.
bool CostAwareNetworking::IsAvBasesTooOld() {
  IAVBasesInfoProvider2* bases = Bases();
  if (bases == nullptr) return false;
  try {
    BasesStatus status;
    status.lastUpdate = 0;
    for (size_t i = 0; i < 4; ++i) status.values[i] = 0xFFFFFFFF;
    status.values[4] = 0;
    status.values[5] = static_cast<uint32_t>(kNotReady);
    oru::CheckResult(bases->GetBasesStatus(&status), kCostAwareNetworkingSource, kLineBases);
    const uint64_t now = NowUtc();
    // Counts whole days: 47 hours give 1 and are not too old, 48 hours give 2 and are. A last
    // update of 0 becomes the largest number, so it counts as too old. A clock behind the last
    // update gives 0, since the unsigned subtraction would wrap to a huge value.
    const uint64_t days = status.lastUpdate == 0    ? std::numeric_limits<uint64_t>::max()
                          : now > status.lastUpdate ? (now - status.lastUpdate) / kUnitsPerDay
                                                    : 0;
    return days >= kTooOldDays;
  } catch (const std::exception&) {
    ManageCurrentException("bl::CostAwareNetworking::IsAvBasesTooOld failed: ");
    return false;
  }
}

void CostAwareNetworking::AskUserAboutPaidUpdate() {
  // Checked again because this runs asynchronously, and the connection or the bases may have
  // changed since it was queued.
  if (!ShouldAskAboutPaidUpdate()) return;
  ORU_TRACE(tracer(), 700, << "Asking user about update in paid Internet");
  cProductAskActionParams params;
  params.taskType = cStringObj(u"updater");
  params.taskName = cStringObj(u"Updater");
  params.kind = 1;
  const oru::result_t asked = AskAction(locator(), kPaidUpdateAskAction, &params);
  // Both the call's result and the stored answer must be 1; a failed call counts as a refusal.
  const bool agreed = asked == 1 && params.answer == 1;
  ORU_TRACE(tracer(), 700, << "Asking user about update in paid Internet result: " << TrueFalse(agreed));
  // After a refusal m_ask stays 1, so further suppressions do not ask again until
  // UpdateNetworkState clears it.
  if (!agreed) return;
  // Cleared before the start, so a later suppression can ask again even if StartUpdater fails and
  // the check throws.
  m_ask.store(0);
  oru::CheckResult(GetInterfaceLazy(m_updater)->StartUpdater(updater_io_mode::LowLevel, 0),
                   kCostAwareNetworkingSource, __LINE__);
}

}  // namespace network

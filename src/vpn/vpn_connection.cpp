/*
 * Runs one VPN connection at a time over an engine client and restores it after a loss. A request
 * passes the agreement and stop checks, becomes engine parameters and starts an engine connection.
 * The engine's reports come back through OnConnectionStateChanged into ProcessReportLocked, which
 * updates m_info, decides on a restore and posts the change to subscribers. The record,
 * connection, client and restore scheduler are shared under the state lock, and methods ending in
 * Locked expect it held. DisconnectImpl waits on the m_disconnected event, with the lock released,
 * for the report that ends the connection.
 */
#include "vpn/vpn_connection.h"

#include <string_view>
#include <utility>

#include "common/agreements.h"
#include "common/environment_variables.h"
#include "core/framework/fire_event.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/guid_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/locale_parts_provider.h"
#include "vpn/vpn_connection_model.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/system/clock.h"

namespace vpn {

namespace {

constexpr uint32_t kClientLine = 212;
constexpr uint32_t kCreateLine = 216;
constexpr int32_t kStartLine = 224;
constexpr int32_t kRestoreLine = 402;
constexpr int32_t kDisconnectWaitLine = 287;
constexpr uint32_t kTaskSettingsLine = 455;
constexpr uint32_t kSignatureLine = 460;
// The disconnect's wait for the engine's report polls the stop this often.
constexpr win32::DWORD kDisconnectPollMs = 1000;

// What the restore timer calls: the logic, while it lives, with the record
// as it stood when the restore began.
class RestoreCallback final : public oru::ObjectImpl<oru::IRunnable> {
 public:
  RestoreCallback(product_platform::SelfPtr self, VpnConnection* logic, VpnConnectionInfo copy)
      : m_self(std::move(self)), m_logic(logic), m_copy(std::move(copy)) {}

  oru::result_t Run() override {
    // The restore may end, and drop this callback, inside the call.
    const oru::objptr_t<RestoreCallback> keep = oru::objptr_t<RestoreCallback>::share(this);
    // m_logic is a raw pointer, so it is used only while the locked self pointer holds the logic.
    // OnRestoreTimer gets m_copy by reference, so this callback has to outlive that call too.
    const auto alive = m_self.lock();
    if (alive) m_logic->OnRestoreTimer(m_copy);
    return oru::sOk;
  }

 private:
  ~RestoreCallback() override = default;

  product_platform::SelfPtr m_self;
  VpnConnection* m_logic;
  const VpnConnectionInfo m_copy;
};


}  // namespace

constinit const product_platform::LogicRegistration kVpnConnectionRegistration =
    product_platform::DeclareLogic<VpnConnection, product_platform::Requires<IBaseProductInformation>>(
        {.clsid = kVpnConnectionClassId});

// The mapping is not a formula: 4 to 10 become 12 to 18, but 11 becomes 6 and 12 becomes 11.
// Reasons without a case, such as 0, 1, 2 and 18, give 0, so a new reason needs its own case to
// reach the engine as a distinct code.
uint32_t EngineActionCode(VpnActionReason reason) noexcept {
  switch (reason) {
    case 3: return 1;
    case 4: return 12;
    case 5: return 13;
    case 6: return 14;
    case 7: return 15;
    case 8: return 16;
    case 9: return 17;
    case 10: return 18;
    case 11: return 6;
    case 12: return 11;
    case 13: return 3;
    case 14: return 7;
    case 15: return 4;
    case 16: return 8;
    case 17: return 9;
    case 19: return 10;
    default: return 0;
  }
}

VpnConnection::VpnConnection(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnConnection"), m_subscribers(allocator()) {
  // Manual-reset and initially signalled: with no connection yet there is nothing to wait for, and
  // once set the event frees all waiters until a start or a report other than Disconnected resets
  // it.
  m_disconnected = win32::CreateEventA(nullptr, win32::kTrue, win32::kTrue, nullptr);
  if (m_disconnected == nullptr) throw oru::CheckFailedException(kVpnConnectionSource, 120);
  LogicBaseImpl::Subscribe<IServiceConfigurationCustomizeEvents>(this);
  LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this);
}

// The scheduler is detached under the lock but shut down outside it, because OnRestoreTimer takes
// the same lock and a shutdown that waited for a running callback would deadlock. The event is
// closed last, as the steps before it may still use it.
VpnConnection::~VpnConnection() {
  DisconnectBeforeDestruction();
  std::unique_ptr<InfraRequestScheduler> restore;
  {
    Lock lock(state_lock());
    restore = std::move(m_restore);
  }
  if (restore) restore->Shutdown(true);
  if (m_disconnected != nullptr) win32::CloseHandle(m_disconnected);
}

void VpnConnection::AcquireDependencies() { ProductInformation(); }

IBaseProductInformation* VpnConnection::ProductInformation() { return GetInterfaceLazy(m_product_information); }

bool VpnConnection::IsStopping() const {
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

// Only sOk counts as enabled: a missing switch, sFalse and a failure all read as off.
bool VpnConnection::IsTrafficLeakPreventionEnabled() {
  void* raw = nullptr;
  GetOptionalInterface(ITrafficLeakPreventionSwitch::iid, &raw);
  const oru::objptr_t<ITrafficLeakPreventionSwitch> control(static_cast<ITrafficLeakPreventionSwitch*>(raw));
  return control && control->IsTrafficLeakPreventionEnabled() == oru::sOk;
}

// --- requests ---

oru::result_t VpnConnection::InitiateConnection(const VpnConnectRequest& request) {
  ORU_TRACE(tracer(), 700, << "Initiate connection: " << RequestText(request).c_str());
  PostTask(
      [this, request] {
        for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
          static_cast<IVpnConnectionStateEvents*>(sink)->OnConnectionInitiated(request);
        }
      },
      "OnConnectionInitiated");
  const bool accepted = agreements::IsEulaAccepted(locator());
  ORU_TRACE(tracer(), 700,
            << "Eula is "
            << (accepted ? "accepted, connection is available " : "not accepted, connection is not available "));
  if (!accepted || IsStopping()) return oru::sFalse;

  Lock lock(state_lock());
  if (m_info.connectionCreated) {
    const bool same = std::string_view(request.region.c_str(), request.region.size()) ==
                      std::string_view(m_info.region.c_str(), m_info.region.size());
    // While connected to region A, a request for B with shouldReconnect queues a switch; a request
    // for A, or for B without the flag, changes nothing and gives sFalse. An empty region equals
    // only another empty one.
    if (request.shouldReconnect && !same) {
      // 0 once the job is held; a refused job reconnects nothing, and its
      // answer says why.
      return ExecuteAsync([this, request] {
        // This has to run as a job: DisconnectImpl waits for a report whose handler needs the
        // state lock, which InitiateConnection holds. The new connection starts only if the
        // disconnect's result passes the check.
        oru::CheckResult(DisconnectImpl(request.actionReason), kVpnConnectionSource, 160);
        Lock relock(state_lock());
        oru::CheckResult(StartConnectionLocked(request), kVpnConnectionSource, 162);
      });
    }
    ORU_TRACE(tracer(), 700,
              << "We are already connecting/connected to " << (same ? "this" : "another") << " region");
    return oru::sFalse;
  }
  return StartConnectionLocked(request);
}

// Failures to get the client or create the connection are thrown, while a failed StartConnecting
// comes back as the result, so callers must handle both.
oru::result_t VpnConnection::StartConnectionLocked(const VpnConnectRequest& request) {
  vant::utils::LocalePartsProvider locale;
  locale.Parse(locator());
  VpnEngineParameters parameters;
  parameters.region = request.region;
  parameters.actionCode = EngineActionCode(request.actionReason);
  parameters.count = 50;
  parameters.period = 2000;
  parameters.timeLimit = static_cast<uint32_t>(request.timeLimit);
  locale.GetLocalization(&parameters.localeTag, &parameters.localePart);
  parameters.engineOption = true;
  parameters.trafficLeakPrevention = IsTrafficLeakPreventionEnabled();

  m_info.trafficLeakPreventionMode = parameters.trafficLeakPrevention;
  m_info.optimalRegion = request.region.empty();
  m_info.region = request.region;
  m_info.actionReason = request.actionReason;
  // Without a scheduler this is a fresh connection, which has to reach Connected once before a
  // loss is restored. During a restore the flag stays, so another loss before Connected can still
  // be retried.
  if (!m_restore) m_info.stateWasConnected = false;

  m_connection.reset();
  if (!m_client) {
    oru::objptr_t<IVpnClient> client;
    oru::result_t rc = locator()->GetInterface(IVpnClient::iid, 0, client.put_void());
    if (rc >= 0 && !client) rc = oru::eUnexpected;
    oru::CheckResult(rc, kVpnConnectionSource, kClientLine);
    m_client = std::move(client);
  }
  oru::objptr_t<IVpnEngineConnection> connection;
  oru::result_t rc = m_client->CreateConnection(parameters, static_cast<IVpnClientCallback*>(this), connection.put());
  if (rc >= 0 && !connection) rc = oru::eUnexpected;
  oru::CheckResult(rc, kVpnConnectionSource, kCreateLine);
  m_connection = connection;

  // Cleared before the start: a signal left from the previous connection would let DisconnectImpl
  // return before this one has ended.
  win32::ResetEvent(m_disconnected);
  // Set before the call: an engine that reports Disconnected from inside it
  // leaves the connection ended, not created.
  m_info.connectionCreated = true;
  rc = connection->StartConnecting();
  if (rc < 0 && rc != kVpnAlreadyRunning) {
    m_info.connectionCreated = false;
    oru::detail::TraceFailedResult(
        tracer(), {kVpnConnectionSource, kStartLine, "m_connection->StartConnecting()", "ORU_SUCCEEDED"}, rc);
    return rc;
  }
  return oru::sOk;
}

oru::result_t VpnConnection::Disconnect(VpnActionReason reason) {
  try {
    return DisconnectImpl(reason);
  } catch (...) {
    return ManageCurrentException();
  }
}

// Call without the state lock: the wait at the end relies on the report handler being able to take
// it. Gives sFalse when there is nothing to disconnect and kDisconnectTimedOut when the wait is
// given up.
oru::result_t VpnConnection::DisconnectImpl(VpnActionReason reason) {
  Lock lock(state_lock());
  ORU_TRACE(tracer(), 700, << "DisconnectImpl, reason: " << ActionReasonName(reason));
  // Between restore attempts no engine connection is left to report an end, so one is made up
  // here. This depends on IsRestorableReason refusing kClientRequest; otherwise
  // ProcessReportLocked would schedule another attempt instead of dropping the scheduler.
  if (!m_info.connectionCreated && m_restore) {
    ORU_TRACE(tracer(), 700, << "Stop restore connection");
    ProcessReportLocked(vpn_state::kDisconnected, vpn_state_reason::kClientRequest, oru::string8_t());
    return oru::sOk;
  }
  if (!m_info.connectionCreated && m_info.state == vpn_state::kDisconnected) {
    ORU_TRACE(tracer(), 800, << "No need disconnect");
    return oru::sFalse;
  }
  m_info.actionReason = reason;
  if (!m_connection) return oru::sOk;
  ORU_TRACE(tracer(), 700, << "Disconnecting...");
  const oru::objptr_t<IVpnEngineConnection> connection = m_connection;
  const oru::result_t rc =
      connection->Disconnect(reason == 0 ? vpn_state_reason::kSystemError : vpn_state_reason::kClientRequest);
  ORU_TRACE(tracer(), 700, << "Disconnecting started, rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  lock.unlock();
  if (rc < 0) return rc;
  // An accepted disconnect ends in the engine's Disconnected report; one
  // that never comes must not hold the caller (nor the product's stop) for
  // good.
  const uint64_t limit = static_cast<uint64_t>(DefaultConnectTimeLimit());
  const uint64_t started = win32::GetClock().TickCount64();
  // The event is tested before the limits, so a report that arrives in time wins. With a limit of
  // 2500 ms, polls end near 1000, 2000 and 3000 ms and the third gives up; a stop is noticed when
  // the current poll ends.
  for (;;) {
    if (win32::WaitForSingleObjectEx(m_disconnected, kDisconnectPollMs, win32::kFalse) == win32::WAIT_OBJECT_0) break;
    if (IsStopping() || win32::GetClock().TickCount64() - started >= limit) {
      oru::detail::TraceFailedResult(
          tracer(), {kVpnConnectionSource, kDisconnectWaitLine, "WaitForDisconnected()", "ORU_SUCCEEDED"},
          kDisconnectTimedOut);
      return kDisconnectTimedOut;
    }
  }
  ORU_TRACE(tracer(), 700, << "Disconnecting finished");
  return rc;
}

oru::result_t VpnConnection::GetConnectionInfo(VpnConnectionInfo* info) {
  if (info == nullptr) return oru::eInvalidArgument;
  Lock lock(state_lock());
  *info = m_info;
  return oru::sOk;
}

oru::result_t VpnConnection::GetLastStateMessage(oru::string8_t* message) {
  if (message == nullptr) return oru::eInvalidArgument;
  Lock lock(state_lock());
  *message = m_last_state_message;
  return oru::sOk;
}

oru::result_t VpnConnection::Subscribe(oru::IObject* sink) { return m_subscribers.Subscribe(sink); }

oru::result_t VpnConnection::Unsubscribe(oru::IObject* sink) { return m_subscribers.Unsubscribe(sink); }

// --- the engine's reports ---

oru::result_t VpnConnection::OnConnectionStateChanged(VpnConnectionState state, VpnStateReason reason,
                                                      const oru::string8_t& message) {
  ORU_TRACE(tracer(), 800,
            << "[FromVpnClient] Connection state changed to " << StateName(state) << " reason: "
            << StateReasonName(reason));
  try {
    Lock lock(state_lock());
    ProcessReportLocked(state, reason, message);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

void VpnConnection::ProcessReportLocked(VpnConnectionState state, VpnStateReason reason,
                                        const oru::string8_t& message) {
  const VpnConnectionState previous = m_info.state;
  VpnConnectionInfo next = m_info;
  // The record starts as a copy, so without a connection the other fields keep their values. The
  // reported state and reason are written afterwards and win over whatever the engine put there.
  if (m_connection) m_connection->GetConnectionInfo(&next);
  next.state = state;
  next.stateReason = reason;
  m_info = std::move(next);
  m_last_state_message = message;

  // The event follows the reported state, not the one shown to subscribers: it is set even if a
  // restore turns m_info.state into Reconnecting below. TrafficLeakPrevention leaves it reset, so
  // a waiting DisconnectImpl goes on until Disconnected.
  if (state == vpn_state::kDisconnected) {
    m_info.connectionCreated = false;
    win32::SetEvent(m_disconnected);
  } else {
    win32::ResetEvent(m_disconnected);
  }

  const bool down = state == vpn_state::kDisconnected || state == vpn_state::kTrafficLeakPrevention;
  if (state == vpn_state::kConnecting && m_restore) m_info.state = vpn_state::kReconnecting;
  bool restoring = false;
  // Example: Connected, then Disconnected for a restorable reason; once scheduled, subscribers get
  // Connected to Reconnecting. The attempt's Connecting is also recorded as Reconnecting, equals
  // the previous state and is not announced; on success they next see Reconnecting to Connected.
  if (m_info.stateWasConnected && IsRestorableReason(reason) &&
      (state == vpn_state::kDisconnected ||
       (state == vpn_state::kTrafficLeakPrevention && IsTrafficLeakPreventionEnabled()))) {
    restoring = TryScheduleRestoreLocked();
    if (restoring) {
      m_last_loss_reason = reason;
      m_info.state = vpn_state::kReconnecting;
    }
  }
  // A loss that is not restored is final, so the scheduler goes. In TrafficLeakPrevention the
  // engine connection still exists and is disconnected by a job, since DisconnectImpl waits for a
  // report that needs the lock held here.
  if (!restoring && down) {
    ShutdownRestoreLocked();
    if (state == vpn_state::kTrafficLeakPrevention) {
      ExecuteAsync([this] { oru::CheckResult(DisconnectImpl(vpn_action_reason::kRestoreConnection),
                                             kVpnConnectionSource, 330); });
    }
  }
  if (m_info.state != previous) PostStateChange(previous, m_info);
  if (state == vpn_state::kConnected) m_info.stateWasConnected = true;
}

void VpnConnection::PostStateChange(VpnConnectionState previous, const VpnConnectionInfo& info) {
  PostTask(
      [this, previous, info] {
        ORU_TRACE(tracer(), 700,
                  << "Connection state changed from " << StateName(previous) << " to " << StateName(info.state)
                  << " reason: " << StateReasonName(info.stateReason));
        ORU_TRACE(tracer(), 800, << "Connection info: " << InfoText(info).c_str());
        for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
          static_cast<IVpnConnectionStateEvents*>(sink)->OnStateChanged(previous, info);
        }
      },
      "OnStateChanged");
}

oru::result_t VpnConnection::OnConnectionAttemptStarted(const VpnConnectionAttempt& attempt) {
  ORU_TRACE(tracer(), 700, << AttemptText(attempt).c_str());
  PostTask(
      [this, attempt] {
        for (oru::IObject* sink : m_subscribers.TakeSnapshot()) {
          static_cast<IVpnConnectionStateEvents*>(sink)->OnConnectionAttemptStarted(attempt);
        }
      },
      "OnConnectionAttemptStarted");
  return oru::sOk;
}

// --- the restore ---

bool VpnConnection::TryScheduleRestoreLocked() {
  // The callback's record is taken when the scheduler is made and serves all its attempts.
  // ProcessReportLocked calls this before it writes Reconnecting, so the copy holds the reported
  // Disconnected or TrafficLeakPrevention, by which OnRestoreTimer chooses its path.
  if (!m_restore) {
    const oru::objptr_t<RestoreCallback> callback(new RestoreCallback(GetSelfPtr(), this, m_info));
    m_restore = std::make_unique<InfraRequestScheduler>(tracer(), locator(), callback.get(), kRestoreMaxRequestDelay,
                                                        kRestoreMaxRetriesPeriod);
  }
  const bool scheduled = m_restore->Schedule();
  ORU_TRACE(tracer(), 700, << "Restore connection is " << (scheduled ? "" : "not ") << "scheduled");
  return scheduled;
}

void VpnConnection::ShutdownRestoreLocked() {
  if (!m_restore) return;
  ORU_TRACE(tracer(), 700, << "Shutdown restore connection scheduler");
  m_restore->Shutdown(false);
  m_restore.reset();
}

void VpnConnection::RestoreFailedLocked() {
  if (!m_restore || m_info.connectionCreated) return;
  if (TryScheduleRestoreLocked()) return;
  ShutdownRestoreLocked();
  const VpnConnectionState previous = m_info.state;
  m_info.state = vpn_state::kDisconnected;
  // No engine report ends a failed restore, so the reason of the last loss is shown again, and the
  // event is set by hand to free a waiting DisconnectImpl.
  m_info.stateReason = m_last_loss_reason;
  win32::SetEvent(m_disconnected);
  if (previous != m_info.state) PostStateChange(previous, m_info);
}

void VpnConnection::OnRestoreTimer(const VpnConnectionInfo& copy) {
  Lock lock(state_lock());
  if (!m_restore) return;
  // After Disconnected a new connection is needed. After TrafficLeakPrevention connectionCreated
  // is still true and InitiateConnection would refuse the same region, so the existing engine
  // connection is started again below.
  if (copy.state != vpn_state::kTrafficLeakPrevention) {
    VpnConnectRequest request = DefaultConnectRequest();
    if (!copy.optimalRegion) request.region = copy.region;
    request.actionReason = vpn_action_reason::kRestoreConnection;
    request.shouldReconnect = true;
    oru::result_t rc = oru::sOk;
    try {
      // InitiateConnection takes the state lock again while this method holds it, so the lock has
      // to allow re-entry by the same thread.
      rc = InitiateConnection(request);
    } catch (...) {
      rc = ManageCurrentException();
    }
    if (rc != oru::sOk) RestoreFailedLocked();
    return;
  }
  oru::result_t rc = oru::eUnexpected;
  if (m_connection) {
    rc = m_connection->StartConnecting();
    ORU_TRACE(tracer(), 700, << "Restore connection called with rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
  if (rc < 0 && rc != kVpnAlreadyRunning) {
    const oru::detail::CheckLocation location{kVpnConnectionSource, kRestoreLine, "SUCCEEDED(rc)", "bool"};
    ORU_TRACE(tracer(), 300, << location << "result = false");
    RestoreFailedLocked();
  }
}

// --- the host's events ---

oru::result_t VpnConnection::OnServiceConfiguration(const char16_t* name_first, const char16_t* name_last,
                                                    const oru::anydescrptr_holder_t<>* settings) {
  // Another task's settings: left to the other subscribers, which the host
  // asks until one handles them.
  if (name_first == nullptr || name_last < name_first) return product_platform::kEventNotHandled;
  if (std::u16string_view(name_first, static_cast<size_t>(name_last - name_first)) != kVpnClientImplTaskName) {
    return product_platform::kEventNotHandled;
  }
  try {
    // The lookups and conversions run before the first write to the task, so a failure in one of
    // them leaves the host's record as it was.
    VpnClientTaskSettings* task = settings != nullptr ? settings->get<VpnClientTaskSettings>() : nullptr;
    if (task == nullptr) throw oru::CheckFailedException(kVpnConnectionSource, kTaskSettingsLine);
    IBaseProductInformation* information = ProductInformation();
    if (information == nullptr) {
      throw oru::CheckResultFailedException(kVpnConnectionSource, kSignatureLine, oru::eNotFound);
    }
    const oru::string16_t signature = information->GetMachineSignatureText();
    const auto id = platform_utils::StringToGuid(signature.c_str());
    oru::string16_t url;
    environment::ExpandVariable(*this, &url, oru::string16_t(u"DiscoveryUrl"), u"");
    if (url.empty()) environment::ExpandVariable(*this, &url, oru::string16_t(u"ProdDiscoveryUrl"), u"");
    task->discoveryUrl = oru::text::Utf16ToMultiByte(url);
    for (size_t i = 0; i < id.size(); ++i) task->vpnId[i] = id[i];
    task->field = 1;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// The members are moved to locals declared outside the lock's scope, so the engine objects are
// released and the scheduler shut down with the lock free, and a call back into this class from
// there can take it.
void VpnConnection::OnStop() {
  PipelineLogic::OnStop();
  std::unique_ptr<InfraRequestScheduler> detached;
  oru::objptr_t<IVpnEngineConnection> connection;
  oru::objptr_t<IVpnClient> client;
  {
    Lock lock(state_lock());
    connection = std::move(m_connection);
    client = std::move(m_client);
    detached = std::move(m_restore);
    m_info.connectionCreated = false;
  }
  if (detached) detached->Shutdown(true);
}

void VpnConnection::OnProductGoingToStop() {
  try {
    // A failed or timed-out disconnect does not stop the teardown below: its result is not used
    // and an exception is absorbed. If the core is already stopping, the wait lasts one poll at
    // most, about 1000 ms.
    DisconnectImpl(vpn_action_reason::kExplicitClientRequest);
  } catch (...) {
    ManageCurrentException();
  }
  std::unique_ptr<InfraRequestScheduler> detached;
  {
    Lock lock(state_lock());
    // Frees a DisconnectImpl still waiting on another thread, since the connection whose report it
    // awaits is dropped next.
    win32::SetEvent(m_disconnected);
    m_connection.reset();
    m_client.reset();
    detached = std::move(m_restore);
  }
  // Its callback finds no scheduler now, and does nothing.
  if (detached) detached->Shutdown(true);
}

}  // namespace vpn

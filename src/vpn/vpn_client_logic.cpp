/*
 * Keeps a link to the base product's facade and holds the VPN client's settings. A registered
 * session, an installed product or an accepted EULA queues InitializeFacade, which opens the
 * remote connection and queues ConnectionLoop; the loop exchanges facades through ConnectFacade,
 * watches the link and retries after a loss. The remote connection is guarded by m_init_lock,
 * which the loop holds while watching, the facade and session by m_facade_lock, and the settings
 * by m_settings_lock. Where two are needed, m_init_lock comes before m_facade_lock. Of the
 * settings, only auto-start is exchanged with the belvok profile.
 */
#include "vpn/vpn_client_logic.h"

#include <string>
#include <string_view>
#include <utility>

#include "common/agreements.h"
#include "core/framework/logic_declaration.h"
#include "core/public/tm_interfaces.h"
#include "edition/public/product_facts.h"
#include "platform_utils/instance_guard.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/serializable.h"
#include "runtime/trace_stream.h"
#include "vpn/vant_facade.h"
#include "vpn/vpn_settings_reader.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"

namespace vpn {

namespace {

// What Navigate answers when it cannot get hold of a facade.
constexpr oru::result_t kNotReady = oru::MakeResult(0x80000063);
constexpr uint32_t kVerifierFlags = 0x100 | 0x2000000;

constexpr int32_t kEventsLine = 60;
constexpr int32_t kSubscribeLine = 70;
constexpr int32_t kSettingsLine = 120;
constexpr int32_t kUpgradeLine = 200;
constexpr int32_t kInitLine = 300;
constexpr int32_t kConnectLine = 400;
constexpr int32_t kNavigateLine = 500;

// A result of the remote-access layer itself (facility 2) is unexpected
// here.
oru::result_t MapRemoteFailure(oru::result_t rc) {
  // The mask drops the failure bit and leaves the facility: 0x80020005 gives 2 and becomes
  // eUnexpected, while 0x80070005 gives 7 and passes. Success codes pass unchanged.
  if (rc < 0 && ((static_cast<uint32_t>(rc) >> 16) & 0x7FFF) == 2) return oru::eUnexpected;
  return rc;
}

void TraceFalseCheck(oru::ITracer* tracer, int32_t line, const char* expression) {
  const oru::detail::CheckLocation location{kVpnClientLogicSource, line, expression, "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
}

void ClearRegions(VpnClientSettings& settings) {
  settings.insecureNetworks.region.clear();
  for (WifiNetworkVpnSettings& network : settings.wifiNetworks) network.settings.region.clear();
}

}  // namespace

constinit const product_platform::LogicRegistration kVpnClientLogicRegistration = product_platform::DeclareLogic<
    VpnClientLogic, product_platform::Requires<IBaseProductInfo, IVantIntegrationPolicy, edition::IProductDetector>>(
    {.clsid = kVpnClientLogicClassId});

// Accepts the old record or the current one. If `stored` holds neither, the result is the default
// settings.
VpnClientSettings UpgradeVpnClientSettings(const oru::anydescrptr_holder_t<>& stored) {
  VpnClientSettings settings;
  if (const VpnClientSettingsV1* old = stored.get<VpnClientSettingsV1>()) {
    settings.autoStartup = old->autoStartup;
    settings.startupConnection = old->startupConnection;
    settings.insecureNetworks = old->insecureNetworks;
    settings.wifiNetworks = old->wifiNetworks;
    settings.insecureNetworkKinds = old->insecureNetworkKinds;
    // For an old record the recommended settings count as in use exactly when protection on
    // insecure networks was enabled.
    settings.useRecommendedSettings = old->insecureNetworks.enabled;
    // Only an old record has its default action replaced; a current record keeps kDefault.
    if (settings.insecureNetworks.action == vpn_network_action::kDefault) {
      settings.insecureNetworks.action = vpn_network_action::kSuggestVpn;
    }
  } else if (const VpnClientSettings* current = stored.get<VpnClientSettings>()) {
    settings = *current;
  }
  // Runs on every path, so no region choice, general or for a single network, survives an upgrade.
  ClearRegions(settings);
  return settings;
}

VpnClientLogic::VpnClientLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnClientLogic"), m_facade_subscribers(allocator()), m_opener(&OpenDruRemoteConnection) {
  // Both events reset themselves and start unsignalled: one signal releases one waiter and is then
  // used up, and a signal set while nobody waits is kept for the next wait.
  m_facade_connected = win32::CreateEventA(nullptr, win32::kFalse, win32::kFalse, nullptr);
  m_wake_up = win32::CreateEventA(nullptr, win32::kFalse, win32::kFalse, nullptr);
  // A constructor that throws gets no destructor call, so each failure path here closes the
  // handles made so far.
  if (m_facade_connected == nullptr || m_wake_up == nullptr) {
    if (m_facade_connected != nullptr) win32::CloseHandle(m_facade_connected);
    if (m_wake_up != nullptr) win32::CloseHandle(m_wake_up);
    throw oru::CheckResultFailedException(kVpnClientLogicSource, kEventsLine, oru::eUnexpected);
  }
  // Everyone may only wait on and signal the shared event.
  const win32_utils::SecurityAttributesPtr attributes = platform_utils::MakeFacadeSyncSecurityAttributes();
  // May be null. The logic then works without it: waits leave it out, and the stop and the
  // destructor test it first.
  m_sync_event = platform_utils::OpenFacadeSyncEvent(attributes.get());
  // The sessions' registry is a service logic: the host's service manager
  // answers it by its class id.
  const oru::result_t sessions = SubscribeThrough<IUiServiceLocatorEventsSubscription>(
      IUiServiceLocatorEvents::iid, IUiServiceLocatorEventsSubscription::iid,
      static_cast<oru::IObject*>(static_cast<IUiServiceLocatorEvents*>(this)), nullptr,
      kUiServiceLocatorRegistryClassId);
  if (sessions < 0) {
    win32::CloseHandle(m_facade_connected);
    win32::CloseHandle(m_wake_up);
    if (m_sync_event != nullptr) win32::CloseHandle(m_sync_event);
    throw oru::CheckResultFailedException(kVpnClientLogicSource, kSubscribeLine, sessions);
  }
  // Unlike the sessions' subscription, these may fail without stopping construction; the logic
  // then only misses the events concerned.
  static_cast<void>(SubscribeThrough<edition::IProductDetector>(edition::IProductDetectorEvents::iid,
                                                                edition::IProductDetector::iid,
                                                                static_cast<edition::IProductDetectorEvents*>(this)));
  static_cast<void>(SubscribeThrough<licensing::agreements::IAgreementChangedEventsSubscription>(
      licensing::agreements::IAcceptanceFactChangedEvent::iid,
      licensing::agreements::IAgreementChangedEventsSubscription::iid,
      static_cast<licensing::agreements::IAcceptanceFactChangedEvent*>(this)));
  static_cast<void>(LogicBaseImpl::Subscribe<bl_lib::IProductStartedEvents>(this));
  static_cast<void>(LogicBaseImpl::Subscribe<bl_lib::IProductGoingToStopEvents>(this));
  static_cast<void>(LogicBaseImpl::Subscribe<bl_lib::IProductSettingsSetEvents>(this));
}

VpnClientLogic::~VpnClientLogic() {
  DisconnectBeforeDestruction();
  try {
    // Runs while the event handles are still open, since it signals one of them and may reset
    // another. An exception leaving a destructor would end the process, hence the catch.
    DeinitializeFacade();
  } catch (...) {
    ManageCurrentException();
  }
  // The first two need no test: construction fails if either is missing.
  win32::CloseHandle(m_facade_connected);
  win32::CloseHandle(m_wake_up);
  if (m_sync_event != nullptr) win32::CloseHandle(m_sync_event);
}

void VpnClientLogic::AcquireDependencies() {
  // The results are dropped; InitializeFacade asks for product info and policy again when it needs
  // them.
  ProductInfo();
  Policy();
  Detector();
}

void VpnClientLogic::SetConnectionOpener(DruConnectionOpener opener) {
  // InitializeFacade calls the opener under this lock. A new opener counts from the next
  // initialisation, and setting one waits for as long as ConnectionLoop holds the lock.
  std::lock_guard hold(m_init_lock);
  m_opener = std::move(opener);
}

// True from the going-to-stop event or as soon as the core says so, whichever is first. A missing
// core counts as not stopping.
bool VpnClientLogic::IsStopping() const {
  if (m_stopping.load()) return true;
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

// --- settings ---

oru::result_t VpnClientLogic::GetSettings(VpnClientSettings* settings) {
  try {
    if (settings == nullptr) {
      TraceFalseCheck(tracer(), kSettingsLine, "!!settings");
      return oru::eInvalidArgument;
    }
    std::lock_guard hold(m_settings_lock);
    *settings = m_settings;
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnClientLogic::SetSettings(const VpnClientSettings* settings) {
  try {
    if (settings == nullptr) {
      TraceFalseCheck(tracer(), kSettingsLine + 10, "!!settings");
      return oru::eInvalidArgument;
    }
    // Copied before the lock, so a copy that throws leaves m_settings as it was.
    VpnClientSettings copy = *settings;
    {
      std::lock_guard hold(m_settings_lock);
      m_settings = copy;
    }
    // Called after the lock is released: it goes out to the task manager, and OnSettingsSet takes
    // the same lock.
    SyncSettingsToProfile(copy);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// Reads the full profile, changes the auto-start word alone and writes the whole back, so the
// other profile values are kept. Failures end it quietly; SetSettings still succeeds.
void VpnClientLogic::SyncSettingsToProfile(const VpnClientSettings& settings) {
  ORU_TRACE(tracer(), 700, << "Sync settings oru->belvok");
  bv_oru::SerializablePtr record;
  // The type is checked before the static cast below, which checks nothing itself.
  if (oru::Failed(record.Create(cBLSettings::eIID)) || !record || !record->IsBasedOn(cBLSettings::eIID)) return;
  auto* profile = static_cast<cBLSettings*>(record.get());
  if (oru::Failed(belvok::CallTaskManager(locator(), belvok::kTmOpGetProfileInfo,
                                          reinterpret_cast<uintptr_t>(kProductProfileName),
                                          reinterpret_cast<uintptr_t>(profile)))) {
    return;
  }
  // Equal values end the exchange. Together with the same test in OnSettingsSet, this stops a
  // change from bouncing between the two stores. Any non-zero word counts as on, so a word of 2
  // with autoStartup true is left alone.
  if ((ProductAutoStartWord(*profile) != 0) == settings.autoStartup) return;
  ORU_TRACE(tracer(), 700, << "SetProfileInfo, auto startup = " << (settings.autoStartup ? "true" : "false"));
  ProductAutoStartWord(*profile) = settings.autoStartup ? 1 : 0;
  static_cast<void>(belvok::CallTaskManager(locator(), belvok::kTmOpSetProfileInfo,
                                            reinterpret_cast<uintptr_t>(kProductProfileName),
                                            reinterpret_cast<uintptr_t>(profile), 0, 0));
}

void VpnClientLogic::OnSettingsSet(const cBLSettings* settings) {
  try {
    ORU_TRACE(tracer(), 700, << "Sync settings belvok->oru");
    VpnClientSettings copy;
    {
      std::lock_guard hold(m_settings_lock);
      // Works on a copy, so the settings write below is made without the lock.
      copy = m_settings;
    }
    if (settings == nullptr) return;
    const bool on = ProductAutoStartWord(*settings) != 0;
    if (on == copy.autoStartup) return;
    copy.autoStartup = on;
    ORU_TRACE(tracer(), 700, << "SetProfileInfo, auto startup = " << (on ? "true" : "false"));
    ORU_TRACE(tracer(), 700, << "Update settings");
    // m_settings is not changed here; it takes the new value when SetSettings is called with it.
    WriteVpnClientSettings(locator(), copy, kVpnClientLogicSource, kSettingsLine + 60);
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t VpnClientLogic::Upgrade(uint32_t, IUpgradeSettingsSource* previous, IUpgradeSettingsSource*,
                                      IUpgradeSettingsTarget* target) {
  try {
    ORU_TRACE(tracer(), 700, << "Upgrade from previous ORU version");
    oru::Check(previous != nullptr && target != nullptr, kVpnClientLogicSource, kUpgradeLine);
    const oru::string16_t name(kVpnClientLogicServiceName);
    oru::anydescrptr_holder_t<> stored;
    const oru::result_t rc = previous->GetServiceSettings(name, &stored);
    // Nothing stored before means nothing to carry over, which is success. Any other failure
    // throws and becomes the upgrade's result.
    if (rc == oru::eNotFound) return oru::sOk;
    oru::Check(oru::Succeeded(rc), kVpnClientLogicSource, kUpgradeLine + 6);
    const VpnClientSettings upgraded = UpgradeVpnClientSettings(stored);
    oru::anydescrptr_holder_t<> holder;
    holder.clone_from(upgraded, allocator());
    oru::CheckResult(target->SetServiceSettings(name, holder), kVpnClientLogicSource, kUpgradeLine + 10);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

// --- events ---

void VpnClientLogic::OnServiceLocatorRegistered(GuiId) { ScheduleInitialization(); }

void VpnClientLogic::OnProductStateChanged(uint32_t id, uint32_t state) {
  if (id != static_cast<uint32_t>(edition::mv_product::id::Dru) &&
      id != static_cast<uint32_t>(edition::mv_product::id::Lumo)) {
    return;
  }
  // Any state other than Installed takes the facade down, not just a removal.
  if (state == static_cast<uint32_t>(edition::mv_product::state::Installed)) {
    ScheduleInitialization();
  } else {
    ScheduleDeinitialization();
  }
}

oru::result_t VpnClientLogic::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) {
  // A withdrawn acceptance, or one for another agreement, changes nothing here.
  if (fact.accepted && std::string_view(fact.agreementId.c_str(), fact.agreementId.size()) == ::agreements::kEulaAgreementName) {
    ScheduleInitialization();
  }
  return oru::sOk;
}

void VpnClientLogic::OnProductStarted(bool) {
  try {
    oru::objptr_t<edition::IProductInfo> info;
    if (locator()->GetInterface(edition::IProductInfo::iid, 0, info.put_void()) < 0 || !info) return;
    oru::string16_t installation;
    // The two ids are read independently, one reporting failure by code and the other by
    // exception. The message holds whichever could be read and may be empty.
    const bool has_installation = info->GetMachineSignature(&installation) >= 0;
    oru::string16_t vpn_installation;
    bool has_vpn_installation = true;
    try {
      vpn_installation = info->GetMachineSignatureText();
    } catch (...) {
      has_vpn_installation = false;
    }
    oru::string16_t message;
    if (has_installation) {
      message.append(u"InstallationId = ");
      message.append(installation);
      message.append(u"; ");
    }
    if (has_vpn_installation) {
      message.append(u"VpnInstallationId = ");
      message.append(vpn_installation);
    }
    ORU_TRACE(tracer(), 700, << message);
  } catch (...) {
    ManageCurrentException();
  }
}

void VpnClientLogic::OnProductGoingToStop() {
  // Set before the signals: a woken thread looks at IsStopping first and would otherwise carry on.
  // Disconnect also relies on it to leave m_facade_connected signalled.
  m_stopping = true;
  // This wakes the loop, and the next signal a Navigate waiting for the facade.
  if (m_sync_event != nullptr) win32::SetEvent(m_sync_event);
  win32::SetEvent(m_facade_connected);
  ResetDruConnection();
}

// --- the facade ---

void VpnClientLogic::ScheduleInitialization() {
  // Queued and not run in the event handler, since initialisation can wait for m_init_lock for as
  // long as the loop watches.
  ExecuteAsync([this] { InitializeFacade(); });
}

void VpnClientLogic::ScheduleDeinitialization() {
  ExecuteAsync([this] { DeinitializeFacade(); });
}

void VpnClientLogic::InitializeFacade() {
  ORU_TRACE(tracer(), 700, << "InitializeFacade");
  // Without an accepted EULA this throws before anything is looked up or opened; the acceptance
  // event queues a new try.
  oru::Check(::agreements::IsEulaAccepted(locator()), kVpnClientLogicSource, kInitLine);
  uint32_t expected = 0;
  // Lets one caller through. Later calls return here until a de-initialisation, or a failed
  // product lookup, sets the mark back to 0.
  if (!m_facade_initialised.compare_exchange_strong(expected, 1)) return;
  BaseProductInfo info;
  bool full = false;
  if (ProductInfo()->GetBaseProductInfo(&info, &full) < 0) {
    // Taken back so that a later event can try again.
    m_facade_initialised = 0;
    ORU_TRACE(tracer(), 700, << "No DRU product detected");
    return;
  }
  m_full_integration = full;
  ORU_TRACE(tracer(), 700,
            << "Product type: " << info.productType << " installed; localization: " << info.localization
            << "; installation path: " << info.installPath);
  // Only an exact sOk keeps full integration; sFalse turns it off. The connection is still made,
  // but GetDruFacade then gives the facade only to callers that force it.
  if (full && Policy()->IsFullIntegrationSupported() != oru::sOk) {
    m_full_integration = false;
    ORU_TRACE(tracer(), 700, << "Full integration not supported");
  }
  {
    std::lock_guard hold(m_init_lock);
    // A de-initialisation ran meanwhile.
    oru::Check(m_facade_initialised.load() != 0, kVpnClientLogicSource, kInitLine + 20);
    m_connection = m_opener(locator(), info);
  }
  // Queued after the lock is released, because the loop takes that lock itself and keeps it while
  // connected.
  ExecuteAsync([this] { ConnectionLoop(); });
}

void VpnClientLogic::DeinitializeFacade() {
  ORU_TRACE(tracer(), 700, << "Deinitialize facade begin");
  // The loop waits under the initialisation lock: it leaves at this mark.
  ++m_deinit_waiting;
  // The mark is raised before the signal. The loop, woken from its wait, must find it already set,
  // or it would wait again and keep the lock needed below.
  win32::SetEvent(m_wake_up);
  {
    std::lock_guard hold(m_init_lock);
    // The facade and session go before the connection they came through. The wake signal set here
    // brings the loop round from its outer wait; it then finds m_connection empty and ends.
    Disconnect(true);
    m_connection.reset();
    m_facade_initialised = 0;
  }
  --m_deinit_waiting;
  ORU_TRACE(tracer(), 700, << "Deinitialize facade completed");
}

// Each outer round tries to connect, watches while the link holds, drops what is left and waits
// before the next try. It ends on a stop, a failed wait or an empty m_connection.
void VpnClientLogic::ConnectionLoop() {
  if (IsStopping()) return;
  for (;;) {
    ORU_TRACE(tracer(), 700, << "Try connect to DRU");
    {
      // Held through the whole watch, so m_connection cannot be reset under the loop. Code that
      // needs this lock promptly must first raise m_deinit_waiting and signal m_wake_up, as
      // DeinitializeFacade does.
      std::lock_guard hold(m_init_lock);
      if (!m_connection) {
        ORU_TRACE(tracer(), 700, << "Facade not initialized");
        return;
      }
      if (!m_connection->IsAlive()) {
        ORU_TRACE(tracer(), 800, << "Remote connection not available");
      } else {
        ConnectFacade();
        // The wait is also true on a timeout, so the link is checked at least every kFacadeWaitMs.
        // The watch ends when a de-initialisation waits, the facade was dropped by
        // ResetDruConnection, or the remote end is gone.
        while (WaitFacadeEvent()) {
          if (m_deinit_waiting.load() != 0) break;
          {
            std::lock_guard facade(m_facade_lock);
            if (!m_dru_facade) break;
          }
          if (!m_connection->IsAlive()) {
            ORU_TRACE(tracer(), 700, << "No remote connection");
            break;
          }
          ORU_TRACE(tracer(), 800, << "Connection state with DRU is ok");
        }
      }
    }
    // Passes false on purpose: signalling m_wake_up here would satisfy the very next wait at once
    // and turn the retry into a spin.
    Disconnect(false);
    if (!WaitFacadeEvent()) return;
  }
}

// Runs under m_init_lock, which keeps m_connection valid. The members are set only after both
// lookups and the registration succeed, so a throw leaves no half-made link behind.
void VpnClientLogic::ConnectFacade() {
  const oru::objptr_t<oru::IServiceLocator> remote = m_connection->ServiceLocator();
  oru::Check(remote != nullptr, kVpnClientLogicSource, kConnectLine);
  oru::objptr_t<IDruFacade> facade;
  oru::result_t rc = remote->GetInterface(IDruFacade::iid, 0, facade.put_void());
  if (rc >= 0 && !facade) rc = oru::eUnexpected;
  if (rc < 0) {
    throw oru::CheckResultFailedException(kVpnClientLogicSource, kConnectLine + 4, rc, u"DRU facade not available");
  }
  oru::objptr_t<IVantFacade> own;
  oru::CheckResult(CreateVantFacade(locator(), static_cast<IDruConnectionReset*>(this), own.put()),
                   kVpnClientLogicSource, kConnectLine + 8);
  uint32_t cookie = 0;
  oru::objptr_t<oru::IObject> session;
  oru::CheckResult(facade->RegisterFacade(own.get(), kFacadeVersion, &cookie, session.put()), kVpnClientLogicSource,
                   kConnectLine + 11);
  {
    std::lock_guard hold(m_facade_lock);
    m_dru_facade = std::move(facade);
    m_dru_session = std::move(session);
  }
  // Only queues the calls, so subscribers do not run under the loop's lock.
  NotifySubscribers(true);
  // Signalled after the facade is stored: a Navigate woken by it reads the facade at once.
  win32::SetEvent(m_facade_connected);
  ORU_TRACE(tracer(), 700, << "Connected to DRU facade");
}

// False means stop waiting for good: the product is stopping or the wait failed. A signal and a
// timeout both give true, so the caller must check for itself what changed.
bool VpnClientLogic::WaitFacadeEvent() {
  if (IsStopping()) return false;
  ORU_TRACE(tracer(), 700, << "WaitFacadeEventNotification begin");
  const win32::HANDLE handles[] = {m_wake_up, m_sync_event};
  // The optional event stands last in the array, so a count of 1 leaves a null handle out of the
  // wait.
  const win32::DWORD count = m_sync_event != nullptr ? 2 : 1;
  const win32::DWORD result = win32::WaitForMultipleObjects(count, handles, win32::kFalse, kFacadeWaitMs);
  ORU_TRACE(tracer(), 700, << "WaitFacadeEventNotification, wait event result = " << result);
  // Asked again because the stop can come during the wait and is itself one of the reasons to
  // wake.
  if (IsStopping()) {
    ORU_TRACE(tracer(), 700, << "Stop signal received");
    return false;
  }
  // A wait that cannot be made would turn the loop into a spin.
  return result != win32::WAIT_FAILED;
}

void VpnClientLogic::Disconnect(bool wake) {
  // Declared outside the locked block, so the last references are released after m_facade_lock is
  // free.
  oru::objptr_t<IDruFacade> facade;
  oru::objptr_t<oru::IObject> session;
  {
    std::lock_guard hold(m_facade_lock);
    if (m_dru_facade || m_dru_session) {
      ORU_TRACE(tracer(), 700, << "Disconnect from DRU facade");
      // Subscribers hear of a disconnect only if something was connected, so repeated calls send
      // one event. While stopping they hear none.
      if (!IsStopping()) NotifySubscribers(false);
    }
    facade = std::move(m_dru_facade);
    session = std::move(m_dru_session);
    // While stopping the signal stays, so a waiting Navigate wakes.
    if (!IsStopping()) win32::ResetEvent(m_facade_connected);
    if (wake) win32::SetEvent(m_wake_up);
  }
}

oru::result_t VpnClientLogic::ResetDruConnection() {
  // Unlike DeinitializeFacade, this keeps m_connection. The woken loop finds the facade gone,
  // leaves its watch, waits once more and then connects again.
  Disconnect(true);
  return oru::sOk;
}

// The returned pointer has its own reference, so a Disconnect on another thread does not free the
// facade during a call. Null means not connected, or no full integration and no force.
oru::objptr_t<IDruFacade> VpnClientLogic::GetDruFacade(bool force) {
  if (!m_full_integration.load() && !force) return {};
  std::lock_guard hold(m_facade_lock);
  if (!m_dru_facade) ORU_TRACE(tracer(), 500, << "DRU facade not available");
  return m_dru_facade;
}

void VpnClientLogic::NotifySubscribers(bool connected) {
  ExecuteAsync([this, connected] {
    // The snapshot is taken when the task runs, not when it is queued, so a sink added in between
    // is called too.
    for (oru::IObject* sink : m_facade_subscribers.TakeSnapshot()) {
      auto* events = static_cast<IDruFacadeEvents*>(sink);
      if (connected) {
        events->OnDruFacadeConnected();
      } else {
        events->OnDruFacadeDisconnected();
      }
    }
  });
}

oru::result_t VpnClientLogic::Subscribe(IDruFacadeEvents* sink) { return m_facade_subscribers.Subscribe(sink); }

oru::result_t VpnClientLogic::Unsubscribe(IDruFacadeEvents* sink) { return m_facade_subscribers.Unsubscribe(sink); }

// --- the base product's user interface ---

uint32_t VpnClientLogic::NavigateWaitMs() const {
  // Either of the two flag bits is enough to select the verifier timeout.
  return (win32::RtlGetNtGlobalFlags() & kVerifierFlags) != 0 ? kDruWaitVerifierMs : kDruWaitMs;
}

// Uses the facade if there is one. Otherwise it checks that the base product is ready, starts it
// unless it already runs, and waits for the loop to connect, up to the timeout. Only then does it
// ask for the user interface control.
oru::result_t VpnClientLogic::Navigate(uint32_t control_id) {
  try {
    const uint32_t timeout = NavigateWaitMs();
    ORU_TRACE(tracer(), 700, << "IDruUiControl::Navigate, control id = " << control_id);
    oru::objptr_t<IDruFacade> facade;
    {
      // One caller at a time starts the product and waits, since a signal on m_facade_connected
      // releases a single waiter. The next caller then finds the facade already there.
      std::lock_guard hold(m_navigation_lock);
      facade = GetDruFacade(false);
      if (!facade) {
        oru::objptr_t<IBaseProductControl> control;
        oru::result_t rc = locator()->GetInterface(IBaseProductControl::iid, 0, control.put_void());
        if (rc >= 0 && !control) rc = oru::eUnexpected;
        if (rc < 0) {
          oru::detail::TraceFailedResult(tracer(),
                                         {kVpnClientLogicSource, kNavigateLine,
                                          "oru::GetInterface(GetServiceLocator(), druControl.Ref())",
                                          "ORU_SUCCEEDED(_result)"},
                                         rc);
          return kNotReady;
        }
        bool completed = false;
        rc = control->IsBaseProductReady(&completed);
        // Both are needed: an answer of sFalse, or sOk with the flag false, still counts as not
        // ready.
        if (rc != oru::sOk || !completed) {
          TraceFalseCheck(tracer(), kNavigateLine + 10, "(rc == oru::sOk) && isInstallationCompleted");
          return kNotReady;
        }
        const uint32_t state = control->GetBaseProductServiceState();
        if (state == base_product_service::kRunning) {
          // Running without a facade: connect for the next call.
          try {
            InitializeFacade();
          } catch (...) {
            ManageCurrentException();
          }
          TraceFalseCheck(tracer(), kNavigateLine + 20, "rc == oru::sFalse");
          return kNotReady;
        }
        // Starting and stopping are treated like stopped: the start is requested and the
        // connection awaited. A state outside these gets no start.
        if (state != base_product_service::kStopped && state != base_product_service::kStarting &&
            state != base_product_service::kStopping) {
          TraceFalseCheck(tracer(), kNavigateLine + 20, "rc == oru::sFalse");
          return kNotReady;
        }
        // The stop's signal wakes one waiter only: a later caller must not wait.
        if (IsStopping()) return kNotReady;
        ORU_TRACE(tracer(), 700, << "Dru not running, try to start it");
        if (control->StartBaseProduct() < 0) return kNotReady;
        if (win32::WaitForSingleObjectEx(m_facade_connected, timeout, win32::kFalse) == win32::WAIT_OBJECT_0) {
          ORU_TRACE(tracer(), 700, << "IDruUiControl::Navigate, facade connection event received");
          // Read again and not assumed: the going-to-stop event signals too, without a facade, and
          // the null then ends in kNotReady below.
          facade = GetDruFacade(false);
        } else {
          ORU_TRACE(tracer(), 700, << "Dru waiting timeout. Passed = " << timeout);
        }
        if (!facade) return kNotReady;
      }
    }
    ORU_TRACE(tracer(), 800, << "IDruUiControl::Navigate, ready to navigate");
    oru::objptr_t<IDruControl> ui;
    // Made after the navigation lock is released, so a slow remote call does not hold up other
    // callers; the local reference keeps the facade alive meanwhile.
    oru::result_t rc = MapRemoteFailure(facade->GetUiControl(ui.put()));
    if (rc >= 0 && !ui) rc = oru::eUnexpected;
    if (rc < 0) {
      oru::detail::TraceFailedResult(tracer(), {kVpnClientLogicSource, kNavigateLine + 40, "druFacade->GetUiControl(uiControl.Ref())", "ORU_SUCCEEDED(_result)"},
                                     rc);
      return rc;
    }
    rc = ui->Navigate(control_id);
    ORU_TRACE(tracer(), 700, << "IDruUiControl::Navigate, result = " << rc);
    return MapRemoteFailure(rc);
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnClientLogic::HbxConnected() {
  try {
    ORU_TRACE(tracer(), 700, << "HbxConnected");
    // Best effort: with no facade, or without full integration, nothing is sent and the answer is
    // still success. The result of Notify is not looked at.
    if (const oru::objptr_t<IDruFacade> facade = GetDruFacade(false)) facade->Notify(kDruNotifyHbxConnected);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

oru::result_t VpnClientLogic::ResetAllNotifications() {
  try {
    ORU_TRACE(tracer(), 700, << "ResetAllNotifications");
    // Follows the same rule as HbxConnected: success does not mean that the base product was told.
    if (const oru::objptr_t<IDruFacade> facade = GetDruFacade(false)) facade->Notify(kDruNotifyResetNotifications);
    return oru::sOk;
  } catch (...) {
    return ManageCurrentException();
  }
}

}  // namespace vpn

/*
 * Answers a request for an interface from the host's registered components, from objects the
 * module's factory makes, or from other registered locators. Module services are kept by class id,
 * so later requests share the first object. Classes with a settings row are handed stored or
 * default settings while they are made; updates are stored first, then passed to the service and
 * the listener. m_mutex guards the tables and is let go before an object is made, queried or given
 * settings. m_settings_update orders the settings work; a service must be obtained before it is
 * taken, since making one takes it too.
 */
#include "oru_host/framework/service_locator.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "agreements/public/permission_checker.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "core/public/agreements_manager.h"
#include "core/public/agreements_service.h"
#include "core/public/feature_usage_store.h"
#include "core/public/tm_interfaces.h"
#include "diagnostics/public/error_reporting.h"
#include "diagnostics/public/performance_monitor.h"
#include "ipm/public/ipm_news.h"
#include "ipm/public/ipm_user_preferences.h"
#include "ipm/public/ipm_user_preferences_settings.h"
#include "network/public/proxy_provider.h"
#include "oru_host/framework/global_registries.h"
#include "oru_host/framework/malloc_allocator.h"
#include "oru_host/storage/service_storage_readers.h"
#include "runtime/boundary.h"
#include "runtime/grouped_writes.h"
#include "runtime/istorage.h"
#include "runtime/result.h"
#include "runtime/serialize_helper.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "security/public/authentication.h"
#include "security/public/crypto_provider.h"
#include "security/public/password_protection.h"
#include "security/public/safe_crypto_api.h"
#include "security/public/secure_desktop.h"
#include "security/public/security_controller.h"
#include "ui_bridge/public/notification_settings.h"
#include "updates/public/auto_update.h"
#include "vpn/public/base_product_facade.h"
#include "vpn/public/vpn_client_controller.h"
#include "vpn/public/vpn_client_settings.h"
#include "win32/processes/threads.h"

namespace oru_host {

namespace {

namespace agreements = licensing::agreements;

// Searched by interface id, and the first match wins. Rows with the same class id share one kept
// object, which is asked for each of their interfaces. A class named here is also exempt from
// FreeUnusedServices, so adding a row makes its service stay until Clear or ReleaseKeptObjects.
constexpr ModuleServiceRow kModuleServices[] = {
    {halcor_common::crypto_provider::ISafeCryptoAPI::iid, halcor_common::crypto_provider::kSafeCryptoApiClassId},
    {agreements::IAgreementsManager::iid, agreements::kAgreementsManagerClassId},
    {agreements::IPermissionChecker::iid, agreements::kAgreementsManagerClassId},
    {agreements::IPermissionChecker2::iid, agreements::kAgreementsManagerClassId},
    {agreements::IPermissionChecker3::iid, agreements::kAgreementsManagerClassId},
    {agreements::IPermissionCheckerEx::iid, agreements::kAgreementsManagerClassId},
    {agreements::IAgreementFactsProvider::iid, agreements::kAgreementsManagerClassId},
    {agreements::IAgreementsStatisticsSender::iid, agreements::kAgreementsManagerClassId},
    {agreements::IUserAgreementsProvider::iid, agreements::kAgreementsManagerClassId},
    {agreements::IAgreementChangedEventsSubscription::iid, agreements::kAcceptanceFactChangedEventDispatcherClassId},
    {agreements::IAcceptanceFactChangedEventDispatcher::iid, agreements::kAcceptanceFactChangedEventDispatcherClassId},
    {halcor_common::crypto_provider::ICryptoProviderFactory::iid,
     halcor_common::crypto_provider::kCryptoProviderFactoryClassId},
    // One manager for all four: its tokens find it again through the locator.
    {halcor_common::authentication::IAuthenticationTokenFactory::iid,
     halcor_common::authentication::kAuthenticationManagerClassId},
    {halcor_common::authentication::IAuthenticationChecker::iid,
     halcor_common::authentication::kAuthenticationManagerClassId},
    {halcor_common::authentication::IAuthorizationEventSender::iid,
     halcor_common::authentication::kAuthenticationManagerClassId},
    {halcor_common::authentication::details::IAuthenticationTokenValidator::iid,
     halcor_common::authentication::kAuthenticationManagerClassId},
    {halcor_common::authentication::IPasswordProtectionManager::iid,
     halcor_common::authentication::kPasswordProtectionManagerClassId},
    // The security facade ISecurity, of which the authentication manager asks
    // a session's user and a logon (declared in no public contract).
    {0x25121127, 0x61E1AFD0},
    // The performance monitor: the service, its tracing logic and session
    // storage, the controller and the OS detector.
    {product::performance::IPerformanceMonitorService::iid, product::performance::kPerformanceMonitorServiceClassId},
    {product::performance::IPerfmonTracerLogic::iid, product::performance::kPerfmonTracerLogicClassId},
    {product::performance::IPerfmonSessionStorage::iid, product::performance::kPerfmonSessionStorageClassId},
    {product::performance::IPerformanceMonitorController::iid,
     product::performance::kPerformanceMonitorControllerClassId},
    {product::performance::IOsDetector::iid, product::performance::kOsDetectorClassId},
    // One agreements service for both of its interfaces.
    {::agreements::IAgreementsService::iid, ::agreements::kAgreementsServiceClassId},
    {::agreements::IAgreementTexts::iid, ::agreements::kAgreementsServiceClassId},
    // The secure desktop: one manager for the controller's side and the host programs'.
    {halcor_common::ISecureDesktopLauncher::iid, halcor_common::kSecureDesktopControllerClassId},
    {halcor_common::ISecureDesktopSessionManager::iid, halcor_common::kSecureDesktopSessionsManagerClassId},
    {halcor_common::ISecureDesktopSessionRegistry::iid, halcor_common::kSecureDesktopSessionsManagerClassId},
    {halcor_common::ISecureDesktopVerdictsStorage::iid, halcor_common::kSecureDesktopVerdictsStorageClassId},
    {halcor_common::secure_desktop::ISecurityController::iid, halcor_common::secure_desktop::kSecurityControllerClassId},
    {IFeatureUsageStorage::iid, bl_storage::kFeatureUsageStorageClassId},
    // The module checker IModuleChecker (declared in no public contract).
    {0x180788F2, 0x2A3EBE7B},
    // The proxy settings provider, of which the network detection asks the
    // proxy of its first server.
    {network::IProxyProvider::iid, network::kProxySettingsProviderClassId},
    // The users' news preferences, whose changes the news provider follows.
    {ipm::IIpmUserPreferencesEventsSubscription::iid, ipm::kIpmUserPreferencesServiceClassId},
    // The news provider, whose changes the news notifications follow.
    {ipm::IIpmNewsProviderEventsSubscription::iid, ipm::kIpmNewsProviderClassId},
};

// Interfaces of logics the service manager owns, answered by the logic's
// service object; unlike the shared services, it goes once unused.
constexpr ModuleServiceRow kModuleServiceLogics[] = {
    // The error reporting logic, for the user interfaces and for the logics
    // that subscribe to its crash events.
    {error_reporting::IErrorReportingInit::iid, error_reporting::kErrorReportingLogicClassId},
    {error_reporting::IErrorReports::iid, error_reporting::kErrorReportingLogicClassId},
    {error_reporting::IBetaFeedback::iid, error_reporting::kErrorReportingLogicClassId},
    {error_reporting::ICrashEventsSubscription::iid, error_reporting::kErrorReportingLogicClassId},
};

// 0 stands for no row, so a class id of 0 cannot be listed in these tables.
oru::clsid_t FindModuleServiceLogicClass(oru::iid_t iid) noexcept {
  for (const ModuleServiceRow& row : kModuleServiceLogics) {
    if (row.iid == iid) return row.clsid;
  }
  return 0;
}

}  // namespace

std::span<const ModuleServiceRow> ModuleServices() noexcept { return kModuleServices; }

// Classes found here go through MakeObject and are not entered into m_kept: two requests give two
// objects. GetInterface asks this table before the shared ones, so an interface listed in both
// would be made per request.
oru::clsid_t FindModulePerRequestClass(oru::iid_t iid) noexcept {
  // The module makes the controller under its interface's id. A task-manager
  // provider is made for each asker (class declared in no public contract),
  // so that no holder's owner restriction reaches another.
  constexpr ModuleServiceRow kPerRequest[] = {{vpn::IVpnClientController::iid, vpn::IVpnClientController::iid},
                                              {ITmProvider::iid, 0x28150FCA}};
  for (const ModuleServiceRow& row : kPerRequest) {
    if (row.iid == iid) return row.clsid;
  }
  return 0;
}

oru::clsid_t FindModuleServiceClass(oru::iid_t iid) noexcept {
  for (const ModuleServiceRow& row : kModuleServices) {
    if (row.iid == iid) return row.clsid;
  }
  return 0;
}

namespace {

// Looks at kModuleServices alone: the classes of kModuleServiceLogics, and others kept because
// they were asked for by class id, can be freed once unused.
bool IsSharedServiceClass(oru::clsid_t clsid) noexcept {
  for (const ModuleServiceRow& row : kModuleServices) {
    if (row.clsid == clsid) return true;
  }
  return false;
}

}  // namespace

ServiceLocator::~ServiceLocator() { Clear(); }

oru::objptr_t<ServiceLocator> ServiceLocator::Create() { return oru::objptr_t<ServiceLocator>(new ServiceLocator()); }

// Tries the sources in order and stops at the first that knows the request, whether it then
// succeeds or fails. For example, IAgreementTexts with class 0 and no host component registered
// for it skips the second step, gets kAgreementsServiceClassId from the shared table and is
// answered by the kept agreements service. The registered locators are asked when nothing before
// them knew the interface or class.
oru::result_t ServiceLocator::GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  // Null on every failure, whatever a callee leaves.
  *out = nullptr;

  // 1. Host components.
  if (iid == oru::IServiceLocatorRegistry::iid || iid == oru::IUnusedServiceCollector::iid ||
      iid == IServiceManager::iid) {
    // The locator's own interfaces come before the table, so a registration under one of these ids
    // cannot take their place.
    return QueryInterface(iid, out);
  }
  oru::objptr_t<oru::IObject> service;
  {
    std::lock_guard lock(m_mutex);
    // The class id plays no part here: a component registered for the interface answers whatever
    // class was asked.
    const auto it = m_services.find(iid);
    if (it != m_services.end()) service = it->second;
  }
  if (service) {
    // Called without the lock, since the service may come back to the locator. Its failure is
    // final: later sources are not asked.
    const oru::result_t rc = service->QueryInterface(iid, out);
    if (rc < 0) *out = nullptr;
    return rc;
  }

  // 2. The service manager.
  if (clsid != 0 && m_module_factory.load(std::memory_order_acquire) != nullptr) {
    bool from_dispatch = false;
    oru::result_t rc;
    // Interface 0 asks for the service itself, which is made once and kept. With an interface, the
    // class is made anew for this request and not kept.
    if (iid == 0) {
      rc = GetServiceObject(clsid, out, &from_dispatch);
    } else {
      oru::objptr_t<oru::IObject> object;
      rc = MakeObject(clsid, object, &from_dispatch);
      if (rc >= 0) rc = object->QueryInterface(iid, out);
    }
    if (rc >= 0) return rc;
    *out = nullptr;
    // eNotImplemented moves on only when the module's dispatch gave it, which means it has no such
    // class. The same code from a class's own creation or QueryInterface is that class's answer
    // and is returned.
    if (!(from_dispatch && rc == oru::eNotImplemented)) return rc;
  }

  // 3. The module's shared services.
  if (clsid == 0 && m_module_factory.load(std::memory_order_acquire) != nullptr) {
    if (const oru::clsid_t per_request = FindModulePerRequestClass(iid); per_request != 0) {
      bool from_dispatch = false;
      oru::objptr_t<oru::IObject> object;
      oru::result_t rc = MakeObject(per_request, object, &from_dispatch);
      if (rc >= 0) rc = object->QueryInterface(iid, out);
      if (rc >= 0) return rc;
      *out = nullptr;
      if (!(from_dispatch && rc == oru::eNotImplemented)) return rc;
    }
    oru::clsid_t shared = FindModuleServiceClass(iid);
    if (shared == 0) shared = FindModuleServiceLogicClass(iid);
    if (shared != 0) {
      bool from_dispatch = false;
      const oru::result_t rc = GetSharedService(iid, shared, out, &from_dispatch);
      if (rc >= 0) return rc;
      *out = nullptr;
      if (!(from_dispatch && rc == oru::eNotImplemented)) return rc;
    }
  }

  // 4. Registered locators.
  return AskRegisteredLocators(iid, clsid, out);
}

// Takes over the reference GetServiceObject gives and drops it after the query, so the caller
// holds the reference QueryInterface made and the table keeps its own.
oru::result_t ServiceLocator::GetSharedService(oru::iid_t iid, oru::clsid_t clsid, void** out, bool* from_dispatch) {
  void* raw = nullptr;
  const oru::result_t rc = GetServiceObject(clsid, &raw, from_dispatch);
  if (rc < 0) return rc;
  const oru::objptr_t<oru::IObject> object(static_cast<oru::IObject*>(raw));
  return object->QueryInterface(iid, out);
}

// Makes one object of the class without keeping it: the class's setup may choose the locator, the
// module gives the factory, the factory gives the object, then the setup's prepare and the
// settings are applied. *from_dispatch becomes true only where no module factory is set or the
// module refuses the class. `object` is set on full success and left alone otherwise.
oru::result_t ServiceLocator::MakeObject(oru::clsid_t clsid, oru::objptr_t<oru::IObject>& object,
                                         bool* from_dispatch) {
  *from_dispatch = false;
  // Read again, since the factory may have been taken away after the caller's check; that counts
  // as a class the module does not know.
  const ModuleObjectFactoryFn get_factory = m_module_factory.load(std::memory_order_acquire);
  if (get_factory == nullptr) {
    *from_dispatch = true;
    return oru::eNotImplemented;
  }
  ServiceClassSetup setup;
  {
    std::lock_guard lock(m_mutex);
    // Copied, so its functions run without the lock and a replacement made meanwhile does not pull
    // them away.
    if (const auto it = m_setups.find(clsid); it != m_setups.end()) setup = it->second;
  }
  // Without make_locator the object works with this locator. Otherwise the one it gives is passed
  // to both the dispatch and CreateInstance, so the two see the same locator.
  oru::objptr_t<oru::IServiceLocator> made_with = oru::objptr_t<oru::IServiceLocator>::share(this);
  if (setup.make_locator) {
    if (const oru::result_t made = setup.make_locator(this, &made_with); made < 0) return made;
    if (!made_with) return oru::eUnexpected;
  }
  oru::IObjectFactory* raw_factory = nullptr;
  oru::result_t rc = get_factory(made_with.get(), clsid, &raw_factory);
  // Owned before rc is looked at, so a factory left behind by a failing call is released too.
  oru::objptr_t<oru::IObjectFactory> factory(raw_factory);
  if (rc < 0) {
    *from_dispatch = true;
    return rc;
  }
  if (!factory) return oru::eUnexpected;
  void* made = nullptr;
  rc = factory->CreateInstance(made_with.get(), 0, &made);
  factory.reset();
  if (rc < 0) return rc;
  // Success without an object is turned into a failure here, as the callers use the object
  // unchecked.
  if (made == nullptr) return oru::eUnexpected;
  oru::objptr_t<oru::IObject> fresh(static_cast<oru::IObject*>(made));
  // Before anyone else can have it.
  if (setup.prepare) {
    if (const oru::result_t prepared = setup.prepare(fresh.get()); prepared < 0) return prepared;
  }
  // Comes last, after prepare, and gives no result: a failed hand-over is traced and the object is
  // still given out.
  if (const ServiceSettingsRow* row = FindServiceSettingsRow(clsid)) HandServiceSettings(*row, fresh.get());
  object = std::move(fresh);
  return oru::sOk;
}

// Null when the service has not been made; unlike GetServiceObject, it does not make one.
oru::objptr_t<oru::IObject> ServiceLocator::MadeService(oru::clsid_t clsid) const {
  std::lock_guard lock(m_mutex);
  const auto kept = m_kept.find(clsid);
  return kept != m_kept.end() ? kept->second : oru::objptr_t<oru::IObject>();
}

// Gives the kept object of the class or makes it, one thread at a time for each class. m_making
// names the thread at work; other threads wait until it is done and then look again. If the maker
// failed, neither table has the class, and the first waiter to get the lock makes it itself. The
// caller gets its own reference in *out, which is written on success alone.
oru::result_t ServiceLocator::GetServiceObject(oru::clsid_t clsid, void** out, bool* from_dispatch) {
  const uint32_t self = win32::GetCurrentThreadId();
  bool making_here = false;
  {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (const auto kept = m_kept.find(clsid); kept != m_kept.end()) {
        *out = oru::objptr_t<oru::IObject>(kept->second).detach();
        return oru::sOk;
      }
      const auto making = m_making.find(clsid);
      if (making == m_making.end()) {
        // Entered under the same lock that saw the class missing, so two threads cannot both
        // become its maker.
        m_making.emplace(clsid, self);
        making_here = true;
        break;
      }
      // Asked again while this thread makes it: the module reports the cycle.
      if (making->second == self) break;
      m_service_made.wait(lock);
    }
  }
  oru::objptr_t<oru::IObject> made;
  const oru::result_t rc = MakeObject(clsid, made, from_dispatch);
  oru::objptr_t<oru::IObject> answer;
  {
    std::lock_guard lock(m_mutex);
    // A nested request of the making thread did not make the entry and must leave it: another
    // thread could otherwise start making the class while the outer call is still at work.
    if (making_here) m_making.erase(clsid);
    // try_emplace keeps what is there: if a nested request already kept an object, that one is
    // answered and the object made here is dropped, so all callers share one.
    if (rc >= 0) answer = m_kept.try_emplace(clsid, made).first->second;
  }
  // Done after a failure as well, or the waiting threads would sleep on with nobody making the
  // service.
  m_service_made.notify_all();
  // Released without the lock, as this may be the last reference to an object that was not kept.
  made.reset();
  if (rc < 0) return rc;
  *out = answer.detach();
  return oru::sOk;
}

// Asks in the order of registration, on a copy of the list, so a locator may register or
// unregister others while it answers. The copies also keep each locator alive during its call.
oru::result_t ServiceLocator::AskRegisteredLocators(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  std::vector<oru::objptr_t<oru::IServiceLocator>> locators;
  {
    std::lock_guard lock(m_mutex);
    locators = m_locators;
  }
  oru::result_t first_failure = oru::eNoInterface;
  for (const auto& locator : locators) {
    const oru::result_t rc = locator->GetInterface(iid, clsid, out);
    if (rc >= 0) return rc;
    *out = nullptr;
    // The first failure that says more than eNoInterface is the one reported: eNoInterface,
    // eNotFound and eUnexpected in turn give eNotFound.
    if (first_failure == oru::eNoInterface) first_failure = rc;
  }
  return first_failure;
}

// There is one component for each interface id: registering again replaces the earlier one, while
// references already handed out go on pointing to it.
oru::result_t ServiceLocator::Register(oru::iid_t iid, oru::IObject* service) {
  if (service == nullptr) return oru::eInvalidArgument;
  auto held = oru::objptr_t<oru::IObject>::share(service);
  std::lock_guard lock(m_mutex);
  // The replaced service is released after the lock, with `held`.
  std::swap(m_services[iid], held);
  return oru::sOk;
}

void ServiceLocator::Unregister(oru::iid_t iid) {
  // Declared before the lock and so destroyed after it: the last release may run a destructor that
  // calls the locator.
  oru::objptr_t<oru::IObject> removed;
  std::lock_guard lock(m_mutex);
  const auto it = m_services.find(iid);
  if (it == m_services.end()) return;
  removed = std::move(it->second);
  m_services.erase(it);
}

void ServiceLocator::Clear() {
  // The tables are emptied under the lock and their contents released after it. Locals go in
  // reverse order of declaration: the listener, setups and locators first, then the kept services,
  // and the host components last, so an allocator registered here is still held while the kept
  // objects go. The module factory and the stored settings are not touched.
  std::map<oru::iid_t, oru::objptr_t<oru::IObject>> services;
  std::map<oru::clsid_t, oru::objptr_t<oru::IObject>> kept;
  std::vector<oru::objptr_t<oru::IServiceLocator>> locators;
  std::map<oru::clsid_t, ServiceClassSetup> setups;
  ServiceSettingsListener listener;
  {
    std::lock_guard lock(m_mutex);
    services.swap(m_services);
    kept.swap(m_kept);
    locators.swap(m_locators);
    setups.swap(m_setups);
    listener.swap(m_settings_listener);
    m_default_config_answers.clear();
  }
}

void ServiceLocator::ReleaseKeptObjects() {
  // An object released here may ask for a service while it goes, which the
  // locator then keeps anew: release until none is left (a bounded number
  // of rounds, so two services that remake each other cannot loop).
  for (int round = 0; round < 64; ++round) {
    // Declared inside the loop but outside the lock's block: the references of one round are
    // dropped without the lock, before the next round looks at m_kept.
    std::map<oru::clsid_t, oru::objptr_t<oru::IObject>> kept;
    {
      std::lock_guard lock(m_mutex);
      if (m_kept.empty()) return;
      kept.swap(m_kept);
    }
  }
}

// Applies to objects made from now on; a service already kept is not prepared again.
void ServiceLocator::SetServiceClassSetup(oru::clsid_t clsid, ServiceClassSetup setup) {
  // Carries the old setup out of the lock, as its functions may own objects whose release comes
  // back here.
  ServiceClassSetup replaced;
  std::lock_guard lock(m_mutex);
  replaced = std::move(m_setups[clsid]);
  m_setups[clsid] = std::move(setup);
}

void ServiceLocator::SetModuleObjectFactory(ModuleObjectFactoryFn get_object_factory) noexcept {
  // Release order pairs with the acquire loads, so a thread that sees the function also sees what
  // was written before it was set. Null switches the module's sources off.
  m_module_factory.store(get_object_factory, std::memory_order_release);
}

oru::result_t ServiceLocator::Register(oru::IServiceLocator* locator) {
  if (locator == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  // A locator is known by its pointer and entered once, so it is not asked twice for the same
  // request.
  const auto found = std::find_if(m_locators.begin(), m_locators.end(),
                                  [locator](const auto& held) { return held.get() == locator; });
  if (found != m_locators.end()) return oru::eAlreadyDone;
  m_locators.push_back(oru::objptr_t<oru::IServiceLocator>::share(locator));
  return oru::sOk;
}

oru::result_t ServiceLocator::Unregister(oru::IServiceLocator* locator) {
  oru::objptr_t<oru::IServiceLocator> removed;
  std::lock_guard lock(m_mutex);
  const auto found = std::find_if(m_locators.begin(), m_locators.end(),
                                  [locator](const auto& held) { return held.get() == locator; });
  // A null locator gives eNotFound here, where Register gives eInvalidArgument.
  if (locator == nullptr || found == m_locators.end()) return oru::eNotFound;
  removed = std::move(*found);
  m_locators.erase(found);
  return oru::sOk;
}

oru::result_t ServiceLocator::FreeUnusedServices() {
  // Releasing one service can leave another unused (the one it held): free
  // until a pass finds none, in a bounded number of passes.
  for (int round = 0; round < 64; ++round) {
    std::vector<oru::objptr_t<oru::IObject>> unused;
    {
      std::lock_guard lock(m_mutex);
      for (auto it = m_kept.begin(); it != m_kept.end();) {
        // Shared services stay until the host stops.
        if (IsSharedServiceClass(it->first)) {
          ++it;
          continue;
        }
        // Nobody can take a new reference from the table while the lock is held.
        it->second->AddRef();
        // The pair reads the count: an object held by the table alone goes to 2 and Release
        // answers 1, so it is freed. With one outside holder it goes to 3, Release answers 2 and
        // the object stays.
        if (it->second->Release() == 1) {
          // Moved out rather than released here, since its destructor may call the locator, which
          // needs m_mutex.
          unused.push_back(std::move(it->second));
          it = m_kept.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (unused.empty()) break;
    unused.clear();
  }
  return oru::sOk;
}

// Updates write to the storage before they answer, so nothing waits to be written here and the
// call is just counted.
oru::result_t ServiceLocator::FlushServiceSettings() {
  ++m_flushes;
  return oru::sOk;
}

// --- settings of services ---------------------------------------------------

namespace {

// The names under which settings lie in a storage node. With other names, settings stored before
// would not be found and services would start as if none were kept.
constexpr const char* kSettingsNode = "ServiceSettings";
constexpr const char* kRevisionValue = "Revision";
// What an open-only storage set answers for a node never made.
constexpr oru::result_t kNoNode = static_cast<oru::result_t>(0x80010102);

// A value of a settings structure, made and destroyed through its descriptor.
class SettingsValue {
 public:
  // The descriptor gives the size and the functions, so a structure is handled without knowing its
  // type. The block has the alignment of max_align_t, which a structure must not exceed.
  explicit SettingsValue(const oru::SerObjDescriptor* descriptor) : m_descriptor(descriptor) {
    m_block = ::operator new(descriptor->size, std::align_val_t{alignof(std::max_align_t)});
    // The destructor does not run when the constructor throws, so the block is freed here.
    try {
      descriptor->helper->construct(m_block, nullptr);
    } catch (...) {
      ::operator delete(m_block, std::align_val_t{alignof(std::max_align_t)});
      throw;
    }
  }
  ~SettingsValue() {
    // The value is destroyed before its block goes, and the block is freed with the alignment it
    // was allocated with.
    m_descriptor->helper->destroy(m_block);
    ::operator delete(m_block, std::align_val_t{alignof(std::max_align_t)});
  }
  // A copy would destroy and free the same block a second time.
  SettingsValue(const SettingsValue&) = delete;
  SettingsValue& operator=(const SettingsValue&) = delete;

  void* get() const noexcept { return m_block; }

 private:
  const oru::SerObjDescriptor* m_descriptor;
  void* m_block;
};

// Before the user changes anything: both switches on, and every
// notification of the producers built so far shown in the tray.
void NotificationSettingsDefaults(ui_bridge::NotificationSettings& settings) {
  settings.notificationsEnabled = 1;
  settings.soundsEnabled = 1;
  // The last four: the Wi-Fi protection's events (an insecure network, the
  // VPN on it or on the user's own, the VPN impossible).
  for (const uint32_t id :
       {0x000400D7u, 0x00030964u, 0x0004002Eu, 0x00030065u, 0x000400C9u, 0x000400DCu, 0x000300CCu}) {
    ui_bridge::NotificationSettingsEntry entry;
    entry.id = id;
    entry.tray = 1;
    settings.entries.push_back(entry);
  }
}

// No stored change yet: two hours after a success, half an hour after a
// failure, and the notified periods ignored.
void AutoUpdateSettingsDefaults(AutoUpdateSettings& settings) {
  // Counted in minutes, as is the failure period.
  settings.successPeriod = 120;
  settings.failurePeriod = 30;
  settings.acceptNotifiedPeriods = false;
}

// Tracing off until the host is told otherwise.
void PerfmonServiceSettingsDefaults(product::performance::PerfmonServiceSettings& settings) {
  settings = product::performance::PerfmonServiceSettings{};
}

// No user entries and every switch on until a user changes one.
void IpmUserPreferencesSettingsDefaults(ipm::IpmUserPreferencesSettings& settings) {
  settings = ipm::IpmUserPreferencesSettings{};
}

// Made with Construct (stored copy or defaults), then SetSettings after each update.
ServiceSettingsRow IpmUserPreferencesSettingsRow() {
  ServiceSettingsRow row =
      service_settings::Row<ipm::IpmUserPreferencesSettings, ipm::IIpmUserPreferencesSettingsHolder,
                            ipm::IIpmUserPreferencesSettingsInit, &IpmUserPreferencesSettingsDefaults>(
          ipm::kIpmUserPreferencesServiceClassId, u"IpmUserPreferencesPersistentStorageLogic");
  // Stored settings then go through the initial-settings call as well; without the flag,
  // HandServiceSettings would pass them to set_settings.
  row.initial_takes_stored = true;
  return row;
}

// The VPN client logic is handed the stored record when it is made and after
// each stored change.
// The record is kept by the manager alone: a write never makes the logic.
ServiceSettingsRow VpnClientSettingsRow() {
  ServiceSettingsRow row =
      service_settings::Row<vpn::VpnClientSettings, vpn::IVpnClientServiceSettings, void,
                            &vpn::VpnClientSettingsDefaults>(vpn::kVpnClientLogicClassId,
                                                             vpn::kVpnClientLogicServiceName);
  // A row without offers_settings marks settings kept by the locator: updates do not make the
  // service, and the values they start from come from the storage or the defaults, so get_settings
  // is not needed. set_settings is left as Row made it and reaches the logic once that has been
  // made.
  row.offers_settings = nullptr;
  row.get_settings = nullptr;
  return row;
}

void ProxyInfoDefaults(network::ProxyInfo& info) { info = network::ProxyInfo{}; }

// The proxy settings provider is handed its settings through InitSettings.
ServiceSettingsRow ProxySettingsRow() {
  ServiceSettingsRow row = service_settings::Row<network::ProxyInfo, network::IProxyServiceSettings, void,
                                                 &ProxyInfoDefaults>(
      network::kProxySettingsProviderClassId, network::kProxySettingsProviderServiceName);
  // Row was given no initial-settings interface, so the call is supplied here. A service that
  // lacks IProxyServiceSettingsInit gives eNotFound, which is traced and does not stop its making.
  row.set_initial_settings = [](oru::IObject* service, const void* settings) -> oru::result_t {
    const auto init = service_settings::Query<network::IProxyServiceSettingsInit>(service);
    return init ? init->InitSettings(static_cast<const network::ProxyInfo*>(settings)) : oru::eNotFound;
  };
  return row;
}

}  // namespace

// Built at the first call and kept for the life of the program, so pointers to rows stay valid.
// The settings calls and the hand-over to new objects find a service through this table, and
// GetServiceList shows it in this order; a class without a row has no settings here.
std::span<const ServiceSettingsRow> ServiceSettingsRows() {
  static const ServiceSettingsRow kRows[] = {
      service_settings::Row<ui_bridge::NotificationSettings, INotificationServiceSettings,
                            INotificationInitialSettings, &NotificationSettingsDefaults>(
          kNotificationSettingsServiceClassId, kNotificationSettingsServiceName),
      service_settings::Row<AutoUpdateSettings, IAutoUpdateSettings, IAutoUpdateSettingsInit,
                            &AutoUpdateSettingsDefaults>(kAutoUpdateClassId, kAutoUpdateServiceName),
      service_settings::Row<product::performance::PerfmonServiceSettings,
                            product::performance::IPerformanceMonitorServiceSettings, void,
                            &PerfmonServiceSettingsDefaults>(product::performance::kPerformanceMonitorServiceClassId,
                                                             u"bl.PerformanceMonitorService"),
      // Kept by the manager, handed to the logic once it is made.
      VpnClientSettingsRow(),
      ProxySettingsRow(),
      IpmUserPreferencesSettingsRow(),
  };
  return kRows;
}

const ServiceSettingsRow* FindServiceSettingsRow(oru::clsid_t class_id) {
  for (const ServiceSettingsRow& row : ServiceSettingsRows()) {
    if (row.class_id == class_id) return &row;
  }
  return nullptr;
}

// Compares the whole name, case included; a null name matches no row.
const ServiceSettingsRow* FindServiceSettingsRow(const char16_t* service_name) {
  if (service_name == nullptr) return nullptr;
  const std::u16string_view name(service_name);
  for (const ServiceSettingsRow& row : ServiceSettingsRows()) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Null goes back to the copies in memory. Settings already kept are not carried over from one
// place to the other.
void ServiceLocator::SetServiceSettingsStorage(oru::IStorageSet* storages) {
  auto held = oru::objptr_t<oru::IStorageSet>::share(storages);
  std::lock_guard lock(m_mutex);
  m_settings_storage.swap(held);
}

// Looks the tracer up through GetInterface, which takes m_mutex, so it must not be called with
// that mutex held. Without a tracer the message is dropped.
void ServiceLocator::TraceServiceSettings(uint32_t level, const ServiceSettingsRow& row, const char* what,
                                          oru::result_t rc) {
  oru::objptr_t<oru::ITracer> tracer;
  if (GetInterface(oru::ITracer::iid, 0, tracer.put_void()) < 0) return;
  ORU_TRACE(tracer.get(), level,
            << "Service manager: " << what << " of service " << oru::detail::HexValue32(row.class_id)
            << ", rc = " << oru::detail::HexValue32(rc));
}

// Fills `settings` and answers sOk when something is stored; sFalse means nothing usable is, and a
// negative result means the reading failed. After anything but sOk the content of `settings` is
// not to be relied on. *revision stays 0 unless a stored one is found.
oru::result_t ServiceLocator::LoadServiceSettings(const ServiceSettingsRow& row, void* settings, uint32_t* revision) {
  *revision = 0;
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    oru::objptr_t<oru::IStorageSet> storages;
    StoredSettings in_memory;
    bool found_in_memory = false;
    {
      std::lock_guard lock(m_mutex);
      storages = m_settings_storage;
      // The copies in memory serve only while no storage is set. The entry is copied, so
      // deserializing works on bytes that no update can replace meanwhile.
      if (!storages) {
        const auto found = m_settings_in_memory.find(row.class_id);
        if (found == m_settings_in_memory.end()) return oru::sFalse;
        in_memory = found->second;
        found_in_memory = true;
      }
    }
    // The serializer is one of this locator's components: asked after the lock.
    if (found_in_memory) {
      const dnx_tools::SerializeHelper helper(this);
      oru::blob_t bytes;
      bytes.append(in_memory.bytes.begin(), in_memory.bytes.end());
      helper.Deserialize(bytes, settings, row.descriptor);
      *revision = in_memory.revision;
      return oru::sOk;
    }
    oru::objptr_t<oru::IStorage> node;
    // A read opens the service's node only where it exists: one never made
    // holds nothing.
    oru::objptr_t<IServiceStorageReader> reader;
    if (storages->QueryInterface(IServiceStorageReader::iid, reader.put_void()) >= 0 && reader) {
      const oru::result_t rc = reader->OpenStorage(row.class_id, node.put());
      // A missing node is the ordinary state before the first change, not a failure; other codes
      // are passed on.
      if (rc == kNoNode) return oru::sFalse;
      if (rc < 0) return rc;
    } else if (oru::result_t rc = storages->GetStorage(row.class_id, node.put()); rc < 0) {
      return rc;
    }
    oru::objptr_t<oru::IStorage> child;
    if (node->OpenChild(kSettingsNode, child.put()) < 0 || !child) return oru::sFalse;
    const dnx_tools::SerializeHelper helper(this);
    // Settings that cannot be read from the node count as none stored. The callers then turn to
    // other values, and do not trace it as they do a failure.
    if (helper.ReadFromStorage(child.get(), settings, row.descriptor) < 0) return oru::sFalse;
    oru::variant_t stored_revision;
    // A missing revision, or one of another type, leaves 0, so the next update writes 1. The
    // settings themselves still count as stored.
    if (child->GetValue(kRevisionValue, &stored_revision, 0) >= 0 &&
        stored_revision.tag() == oru::variant_t::tag_of<uint32_t>()) {
      *revision = stored_revision.get<uint32_t>();
    }
    return oru::sOk;
  });
}

// Writes settings and revision to the place LoadServiceSettings reads. Both callers hold
// m_settings_update, so no second update comes between their load and this store.
oru::result_t ServiceLocator::StoreServiceSettings(const ServiceSettingsRow& row, const void* settings,
                                                   uint32_t revision) {
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    const dnx_tools::SerializeHelper helper(this);
    oru::objptr_t<oru::IStorageSet> storages;
    {
      std::lock_guard lock(m_mutex);
      storages = m_settings_storage;
    }
    if (!storages) {
      // Serialized before the lock is taken, since the serializer comes through this locator and
      // would need m_mutex.
      const oru::blob_t bytes = helper.Serialize(settings, row.descriptor);
      StoredSettings stored{std::vector<uint8_t>(bytes.begin(), bytes.end()), revision};
      std::lock_guard lock(m_mutex);
      m_settings_in_memory[row.class_id] = std::move(stored);
      return oru::sOk;
    }
    oru::objptr_t<oru::IStorage> node;
    if (oru::result_t rc = storages->GetStorage(row.class_id, node.put()); rc < 0) return rc;
    const auto write = [&]() -> oru::result_t {
      oru::objptr_t<oru::IStorage> child;
      if (oru::result_t rc = node->CreateChild(kSettingsNode, child.put()); rc < 0) return rc;
      if (oru::result_t rc = helper.WriteToStorage(child.get(), settings, row.descriptor); rc < 0) return rc;
      return child->SetValue(kRevisionValue, oru::variant_t(revision), 0) < 0 ? oru::eUnexpected : oru::sOk;
    };
    // The fields and the revision in one transaction where the storage
    // groups writes: a kill between them would leave some fields new, the
    // rest and the revision old.
    return oru::RunGrouped(node.get(), write);
  });
}

// Gives a newly made object its settings. Stored ones go to set_settings, or to
// set_initial_settings where the row has initial_takes_stored. With none stored, or none readable,
// the row's defaults go to set_initial_settings; a row without that call then hands nothing over,
// and the service keeps the values it was made with.
void ServiceLocator::HandServiceSettings(const ServiceSettingsRow& row, oru::IObject* service) {
  if (row.set_settings == nullptr) return;
  // A hand-over never overtakes an update.
  std::lock_guard update(m_settings_update);
  const oru::result_t rc = oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    {
      SettingsValue stored(row.descriptor);
      uint32_t revision = 0;
      const oru::result_t loaded = LoadServiceSettings(row, stored.get(), &revision);
      if (loaded == oru::sOk) {
        if (row.initial_takes_stored && row.set_initial_settings != nullptr) {
          return row.set_initial_settings(service, stored.get());
        }
        return row.set_settings(service, stored.get());
      }
      // Unreadable bytes are not settings: the service starts as if none were kept.
      if (loaded < 0) TraceServiceSettings(500, row, "Stored settings cannot be read", loaded);
    }
    if (row.set_initial_settings == nullptr) return oru::sOk;
    SettingsValue initial(row.descriptor);
    row.defaults(initial.get());
    return row.set_initial_settings(service, initial.get());
  });
  if (rc < 0) TraceServiceSettings(300, row, "Handing over the settings failed", rc);
}

// Reads the current settings, lets the modifier change a copy, stores it under the next revision,
// hands it to the service and tells the listener. m_settings_update is held from the read to the
// hand-over, so two updates cannot start from the same revision: with 4 stored, the first writes
// 5, and the second reads 5 and writes 6.
oru::result_t ServiceLocator::UpdateServiceSettings(oru::clsid_t service_class_id, uint32_t initiator,
                                                    IServiceSettingsModifier* modifier, uint32_t* revision) {
  static_cast<void>(initiator);
  const ServiceSettingsRow* row = FindServiceSettingsRow(service_class_id);
  if (row == nullptr) return oru::eNotFound;
  if (modifier == nullptr) return oru::eInvalidArgument;
  // A non-zero m_update_failure answers for the update before any service is made or any setting
  // read.
  if (const oru::result_t failure = m_update_failure.load(); failure != 0) return failure;
  oru::objptr_t<oru::IObject> service;
  bool from_dispatch = false;
  const bool kept_only = row->offers_settings == nullptr;
  if (!kept_only) {
    // Done before m_settings_update is taken: making the service runs HandServiceSettings, which
    // takes the same mutex.
    if (oru::result_t rc = GetServiceObject(service_class_id, service.put_void(), &from_dispatch); rc < 0) return rc;
    if (!row->offers_settings(service.get())) return oru::eNotFound;
  } else if (row->set_settings != nullptr) {
    // Null if the service is not made yet: the change is then stored, and a service made later
    // reads it from there.
    service = MadeService(service_class_id);
  }

  // Lives outside the lambda, as the listener is given this copy after the mutex is let go. It is
  // reset where the modifier declines or the store fails, which keeps the listener from being
  // told.
  std::unique_ptr<SettingsValue> changed;
  std::unique_lock update(m_settings_update);
  const oru::result_t result = oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    changed = std::make_unique<SettingsValue>(row->descriptor);
    SettingsValue& copy = *changed;
    uint32_t current = 0;
    if (LoadServiceSettings(*row, copy.get(), &current) != oru::sOk) {
      // Nothing stored yet: the settings the service was handed.
      if (kept_only) {
        SettingsValue defaults(row->descriptor);
        row->defaults(defaults.get());
        // The source comes first and the target second.
        row->descriptor->helper->assign(defaults.get(), copy.get());
      } else if (oru::result_t rc = row->get_settings(service.get(), copy.get()); rc < 0) {
        return rc;
      }
    }
    // Any answer but sOk ends the update, sFalse too: a modifier can decline the change without an
    // error, and its answer goes back to the caller. The serid tells it which structure the
    // untyped pointer holds.
    if (oru::result_t rc = modifier->Modify(copy.get(), row->descriptor->serid); rc != oru::sOk) {
      changed.reset();
      return rc;
    }
    // With nothing stored the current revision is 0, so the first change is 1.
    const uint32_t next = current + 1;
    if (oru::result_t rc = StoreServiceSettings(*row, copy.get(), next); rc < 0) {
      changed.reset();
      return rc;
    }
    // Set before the hand-over: if the service then refuses, the caller still learns the revision
    // that was stored.
    if (revision != nullptr) *revision = next;
    if (!service) return oru::sOk;
    // The store is not undone when the service refuses; the refusal is returned and the listener
    // is still told.
    const oru::result_t handed = row->set_settings(service.get(), copy.get());
    return handed < 0 ? handed : oru::sOk;
  });
  // Let go first, as the listener may read or change settings in turn, which takes this mutex.
  update.unlock();
  if (changed) NotifyServiceSettings(*row, changed->get());
  return result;
}

// Replaces the whole structure, so unlike UpdateServiceSettings there is no modifier and nothing
// is merged with the stored values. The order is otherwise the same: the service first, then the
// mutex, the store and the hand-over and, with the mutex free, the listener.
oru::result_t ServiceLocator::SetServiceSettings(const char16_t* service_name,
                                                 const oru::anydescrptr_holder_t<>* settings) {
  if (service_name == nullptr || settings == nullptr || settings->empty()) return oru::eInvalidArgument;
  const ServiceSettingsRow* row = FindServiceSettingsRow(service_name);
  if (row == nullptr) return oru::eNotFound;
  // Bytes of another structure would be stored and handed over as this one.
  if (settings->descriptor() == nullptr || settings->descriptor()->serid != row->descriptor->serid) {
    return oru::eInvalidArgument;
  }
  oru::objptr_t<oru::IObject> service;
  bool from_dispatch = false;
  const bool kept_only = row->offers_settings == nullptr;
  if (!kept_only) {
    if (oru::result_t rc = GetServiceObject(row->class_id, service.put_void(), &from_dispatch); rc < 0) return rc;
    if (!row->offers_settings(service.get())) return oru::eNotFound;
  } else if (row->set_settings != nullptr) {
    service = MadeService(row->class_id);
  }

  bool stored = false;
  std::unique_lock update(m_settings_update);
  const oru::result_t result = oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    SettingsValue scratch(row->descriptor);
    uint32_t current = 0;
    // Loaded for its revision alone; the values go unused. If nothing can be read, `current` stays
    // 0 and revision 1 is stored.
    static_cast<void>(LoadServiceSettings(*row, scratch.get(), &current));
    const uint32_t next = current + 1;
    if (oru::result_t rc = StoreServiceSettings(*row, settings->value(), next); rc < 0) return rc;
    // Set once the store has succeeded: from there on the listener is told even if the service
    // refuses the settings.
    stored = true;
    if (!service) return oru::sOk;
    const oru::result_t handed = row->set_settings(service.get(), settings->value());
    return handed < 0 ? handed : oru::sOk;
  });
  update.unlock();
  if (stored) NotifyServiceSettings(*row, settings->value());
  return result;
}

// There is one listener at a time: a new one replaces the last, and an empty one ends the telling.
void ServiceLocator::SetServiceSettingsListener(ServiceSettingsListener listener) {
  std::lock_guard lock(m_mutex);
  m_settings_listener = std::move(listener);
}

void ServiceLocator::NotifyServiceSettings(const ServiceSettingsRow& row, const void* settings) {
  ServiceSettingsListener listener;
  {
    std::lock_guard lock(m_mutex);
    // Copied, so it runs without the lock and may call back, even to replace itself.
    listener = m_settings_listener;
  }
  if (!listener) return;
  // Wraps the caller's value for the listener. The value can be counted on for the call alone: a
  // listener that needs it later must copy it.
  const oru::anydescrptr_holder_t<> holder(const_cast<void*>(settings), row.descriptor, nullptr);
  const oru::result_t rc = oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    listener(row.name, holder);
    return oru::sOk;
  });
  // The settings are already stored, so a failing listener is traced and does not change the
  // caller's result.
  if (rc < 0) TraceServiceSettings(300, row, "Telling of the changed settings failed", rc);
}

oru::result_t ServiceLocator::GetServiceSettings(const char16_t* service_name,
                                                 const oru::anydescrptr_holder_t<>* settings) {
  if (service_name == nullptr || settings == nullptr) return oru::eInvalidArgument;
  const ServiceSettingsRow* row = FindServiceSettingsRow(service_name);
  if (row == nullptr) return oru::eNotFound;
  return GetServiceSettings(row->class_id, settings);
}

// Writes into the structure the caller's holder points to, hence the checks: a value must be
// there, and its serid must match the row's, as assign works through the row's descriptor. No
// service is made or asked: the answer comes from the stored copy or the defaults.
oru::result_t ServiceLocator::GetServiceSettings(oru::clsid_t service_class_id,
                                                 const oru::anydescrptr_holder_t<>* settings) {
  const ServiceSettingsRow* row = FindServiceSettingsRow(service_class_id);
  if (row == nullptr) return oru::eNotFound;
  if (settings == nullptr || settings->value() == nullptr || settings->descriptor() == nullptr ||
      settings->descriptor()->serid != row->descriptor->serid) {
    return oru::eInvalidArgument;
  }
  // Ordered with updates, so a copy is never half of one and half of another.
  std::lock_guard update(m_settings_update);
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    SettingsValue stored(row->descriptor);
    uint32_t revision = 0;
    const oru::result_t loaded = LoadServiceSettings(*row, stored.get(), &revision);
    // Nothing stored and a failed load both give the defaults and sOk; the failed load is traced
    // as well.
    if (loaded != oru::sOk) {
      if (loaded < 0) TraceServiceSettings(500, *row, "Stored settings cannot be read", loaded);
      SettingsValue defaults(row->descriptor);
      row->defaults(defaults.get());
      row->descriptor->helper->assign(defaults.get(), settings->value());
      return oru::sOk;
    }
    row->descriptor->helper->assign(stored.get(), settings->value());
    return oru::sOk;
  });
}

oru::result_t ServiceLocator::GetServiceDefaultConfig(const char16_t* service_name, ServiceDefaultConfig* config) {
  if (service_name == nullptr || config == nullptr) return oru::eInvalidArgument;
  const ServiceSettingsRow* row = FindServiceSettingsRow(service_name);
  if (row == nullptr) return oru::eNotFound;
  {
    std::lock_guard lock(m_mutex);
    const auto answer = m_default_config_answers.find(service_name);
    // A set answer other than sOk is returned in place of the real one; sOk means work as usual.
    // An unknown service name has already given eNotFound.
    if (answer != m_default_config_answers.end() && answer->second != oru::sOk) return answer->second;
  }
  void* raw = nullptr;
  const oru::result_t got = GetInterface(oru::IAllocator::iid, 0, &raw);
  if (got < 0 || raw == nullptr) return got < 0 ? got : oru::eUnexpected;
  const oru::objptr_t<oru::IAllocator> allocator(static_cast<oru::IAllocator*>(raw));
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    SettingsValue defaults(row->descriptor);
    row->defaults(defaults.get());
    // Cloned with the locator's allocator, because the defaults built here go at the end of the
    // lambda and the config must outlive them.
    config->settings.clone_from(defaults.get(), row->descriptor, allocator.get());
    return oru::sOk;
  });
}

oru::result_t ServiceLocator::GetServiceList(oru::iid_t iid, ServiceList* services) {
  if (services == nullptr) return oru::eInvalidArgument;
  // The list cannot be narrowed by interface: 0 asks for all rows, and another id is refused.
  if (iid != 0) return oru::eNotImplemented;
  return oru::CallAtBoundary(nullptr, nullptr, [&]() -> oru::result_t {
    // Filled aside and assigned at the end, so a failure while it is built leaves the caller's
    // list as it was.
    ServiceList list;
    for (const ServiceSettingsRow& row : ServiceSettingsRows()) {
      ServiceListRecord record;
      record.serviceName = row.name;
      list.push_back(record);
    }
    *services = list;
    return oru::sOk;
  });
}

// The name is not checked against the rows, and Clear drops these answers.
void ServiceLocator::SetServiceDefaultConfigAnswer(const std::u16string& service_name, oru::result_t answer) {
  std::lock_guard lock(m_mutex);
  m_default_config_answers[service_name] = answer;
}

// Sets no module factory, so module objects need SetModuleObjectFactory first. The locator holds
// its own references to the components, which therefore outlive the local pointers here.
oru::objptr_t<ServiceLocator> CreateMinimalLocator(uint32_t trace_level, TraceSink sink) {
  auto locator = ServiceLocator::Create();
  const auto allocator = MallocAllocator::Create();
  const auto tracer = HostTracer::Create(trace_level, std::move(sink));
  locator->Register(oru::IAllocator::iid, static_cast<oru::IAllocator*>(allocator.get()));
  locator->Register(oru::ITracer::iid, static_cast<oru::ITracer*>(tracer.get()));
  // Where the base product's modules register what they describe.
  locator->Register(platform_utils::IStructureGlobalRegistry::iid, StructureGlobalRegistry::Create().get());
  locator->Register(platform_utils::IClassGlobalRegistry::iid, ClassGlobalRegistry::Create().get());
  return locator;
}

}  // namespace oru_host

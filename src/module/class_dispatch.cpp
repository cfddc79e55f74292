/*
 * Turns a 32-bit class id into an object factory by walking a fixed list of stages, each a
 * constant table, a single row or a lookup function of another component. A stage that does not
 * know the id answers eNotImplemented, which sends the walk on to the next; any other result,
 * success or failure, ends it. The last stage goes through an atomic function pointer that can be
 * replaced at run time, the one piece of state here that changes. A caller left without an answer
 * gets a null factory.
 */
#include "module/class_dispatch.h"

#include <atomic>
#include <iterator>

#include "agreements/agreements_object_factory.h"
#include "agreements/agreements_service.h"
#include "common/security_facade.h"
#include "core/components/additional_data_registry.h"
#include "core/components/module_checker.h"
#include "core/components/password_generator.h"
#include "core/components/service_status_waiter.h"
#include "core/components/test_environment_checker.h"
#include "core/components/tm_provider.h"
#include "core/framework/logic_class_factory.h"
#include "core/persistence/bundle_standalone_storage.h"
#include "core/persistence/feature_usage_storage.h"
#include "core/persistence/persistent_storage_upgrader.h"
#include "diagnostics/diagnostics_object_factory.h"
#include "diagnostics/report_cleaner_proxy.h"
#include "diagnostics/report_state_provider.h"
#include "edition/rebranding_provider.h"
#include "platform_utils/favicon_service.h"
#include "runtime/object_factory.h"
#include "runtime/result.h"
#include "security/authentication_manager.h"
#include "security/crypto_provider_factory.h"
#include "security/password_protection_manager.h"
#include "security/safe_crypto_api_proxy.h"
#include "security/secure_desktop_controller.h"
#include "security/secure_desktop_sessions_manager.h"
#include "security/secure_desktop_verdicts_storage.h"
#include "security/security_controller.h"
#include "security/system_store_traits_provider.h"
#include "ui_bridge/remote_client_factory.h"
#include "vpn/vpn_client_controller.h"

namespace module_entry {
namespace {

// Components of the business-logic library, compared inline.
constexpr ClassRow kInlineClasses[] = {
    {0xD914CF65, &oru::MakeGenericObjectFactory<bl::PersistentStorageUpgrader>},  // PersistentStorageUpgrader
    {0x065F0EE7, &oru::MakeGenericObjectFactory<edition::RebrandingProvider>},  // RebrandingProvider
    {0xC21C60BF, &oru::MakeGenericObjectFactory<favicon::FaviconService>},  // FaviconDownloader
    {0xEA9D1E4A, &oru::MakeGenericObjectFactory<agreements::AgreementsService>},  // AgreementsService
    {0x43E5B0FF, &oru::MakeGenericObjectFactory<bl_lib::AdditionalDataRegistry>},  // AdditionalDataRegistry
    {0x28150FCA, &oru::MakeGenericObjectFactory<bl_lib::TmProvider>},  // TmProvider
    {0x2C18C5D5, &oru::MakeGenericObjectFactory<bl_storage::FeatureUsageStorage>},  // FeatureUsageStorage
    {0xF23D002D, &oru::MakeGenericObjectFactory<bl_lib::TestEnvironmentChecker>},  // test-environment checker
    {0x2A3EBE7B, &oru::MakeGenericObjectFactory<bl_lib::ModuleChecker>},           // ModuleChecker
    {0x03B5FAFC, &oru::MakeGenericObjectFactory<bl_storage::BundleStandaloneStorage>},  // BundleStandaloneStorage
    // Made for each request of its interface, under that interface's id.
    {vpn::IVpnClientController::iid, &oru::MakeGenericObjectFactory<vpn::VpnClientController>},  // VpnClientController
};
// Stands outside the tables because its stage compares the id itself; that keeps its place in the
// order, after the agreements stage and before the password generator.
constexpr ClassRow kServiceStatusWaiter{0x16D536AB, &oru::MakeGenericObjectFactory<bl_lib::ServiceStatusWaiter>};
constexpr ClassRow kPasswordGenerator{0x6C372E36, &oru::MakeGenericObject2Factory<bl_lib::PasswordGeneratorComponent>};
constexpr ClassRow kTable1[] = {
    {0xBDD5F0E1, &ui_bridge::CreateRemoteClientFactoryFactory},  // RemoteClientFactory
};
constexpr ClassRow kTable2[] = {
    {0xFD00DB5B, &oru::MakeGenericObject2Factory<halcor_common::ui::facade::ReportCleanerProxy>},
    {0xC6F4FB25, &oru::MakeGenericObject2Factory<halcor_common::ui::facade::ReportStateProvider>},
};
// Searched last of the constant tables, just before the container stage, so a row here hides a
// class the container offers under the same id.
constexpr ClassRow kTable3[] = {
    {0x155FAF48, &oru::MakeGenericObject2Factory<halcor_common::secure_desktop::SecureDesktopController>},
    {0xCB314CFD, &oru::MakeGenericObject2Factory<halcor_common::secure_desktop::SecureDesktopSessionsManager>},
    {0xA7732143, &oru::MakeGenericObject2Factory<halcor_common::secure_desktop::SecureDesktopVerdictsStorage>},
    {0x680161A1, &oru::MakeGenericObject2Factory<halcor_common::crypto_provider::CryptoProviderFactoryImpl>},
    {0xBDA671CD, &halcor_common::crypto_provider::CreateSafeCryptoApiFactory},  // SafeCryptoAPIProxyImpl
    {0x61E1AFD0, &oru::MakeGenericObject2Factory<halcor_common::oru_facade::Security>},
    {0x33F2EECD, &oru::MakeGenericObject2Factory<halcor_common::oru_facade::SysInfo>},
    {0x3B557A59, &oru::MakeGenericObject2Factory<halcor_common::authentication::AuthenticationManagerImpl>},
    {0x566CBD6C, &oru::MakeGenericObject2Factory<halcor_common::authentication::PasswordProtectionManagerImpl>},
    {0x81EFC0E8, &oru::MakeGenericObject2Factory<halcor_common::secure_desktop::SecurityController>},
    {0x5577D02A, &oru::MakeGenericObject2Factory<product::certificates::SystemStoreTraitsProviderImpl>},
    {0x59E3BD85, &diagnostics::CreateDebugInfoWatcherFactory},  // DebugInfoWatcherImpl
};

// The core answers for the logics once it has started; tests may replace it.
std::atomic<ContainerStage> g_container_stage{&product_platform::GetContainerObjectFactory};

// Serves both an unknown id and a row without a creator, so the two look the same to the caller.
// The out pointer is cleared first, so no stale factory is left behind a refusal.
oru::result_t NotHere(oru::IObjectFactory** out) {
  *out = nullptr;
  return oru::eNotImplemented;
}

// Hands the creator's own result on unchanged. A creator that itself returns eNotImplemented
// therefore also lets the walk continue.
oru::result_t Answer(const ClassRow& row, oru::IServiceLocator* locator, oru::IObjectFactory** out) {
  if (row.creator == nullptr) return NotHere(out);
  return row.creator(locator, out);
}

// Taking the array by reference lets the compiler deduce N, so a row added to a table is searched
// without a count to update. It would not accept a plain pointer.
template <size_t N>
oru::result_t SearchTable(const ClassRow (&table)[N], oru::IServiceLocator* locator, uint32_t class_id,
                          oru::IObjectFactory** out) {
  for (const ClassRow& row : table) {
    // The first match settles this table, even when its creator is null; a second row with the
    // same id would never be reached.
    if (row.class_id == class_id) return Answer(row, locator, out);
  }
  return NotHere(out);
}

}  // namespace

// Takes effect from the next lookup that reaches the last stage. Null is accepted and makes that
// stage answer eNotImplemented.
void SetContainerStage(ContainerStage stage) noexcept { g_container_stage.store(stage); }

oru::result_t GetModuleObjectFactory(oru::IServiceLocator* locator, uint32_t class_id, oru::IObjectFactory** out) {
  using Stage = oru::result_t (*)(oru::IServiceLocator*, uint32_t, oru::IObjectFactory**);
  // The lambdas capture nothing, so they convert to plain function pointers and sit in one
  // constant array with the named functions. The array order is the search order. For example,
  // 0x6C372E36 is not in kInlineClasses and differs from 0x16D536AB, so unless the agreements
  // stage claims it, the fourth stage answers it.
  static constexpr Stage kStages[] = {
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) { return SearchTable(kInlineClasses, l, id, o); },
      agreements::GetAgreementsObjectFactory,
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) {
        return id == kServiceStatusWaiter.class_id ? Answer(kServiceStatusWaiter, l, o) : NotHere(o);
      },
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) {
        return id == kPasswordGenerator.class_id ? Answer(kPasswordGenerator, l, o) : NotHere(o);
      },
      diagnostics::GetPerformanceMonitorObjectFactory,
      diagnostics::GetRegistryMonitorObjectFactory,
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) { return SearchTable(kTable1, l, id, o); },
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) { return SearchTable(kTable2, l, id, o); },
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) { return SearchTable(kTable3, l, id, o); },
      [](oru::IServiceLocator* l, uint32_t id, oru::IObjectFactory** o) {
        // Loaded once into a local, so a SetContainerStage running at the same time cannot swap in
        // null between the test and the call.
        ContainerStage stage = g_container_stage.load();
        return stage != nullptr ? stage(l, id, o) : NotHere(o);
      },
  };
  for (Stage stage : kStages) {
    const oru::result_t rc = stage(locator, class_id, out);
    // A real failure is returned as it is. Going on after it would let a later stage hide the
    // error, or report a known class as unknown.
    if (rc != oru::eNotImplemented) return rc;
  }
  // Clears the factory once more, so the result does not depend on what the last stage left in it.
  return NotHere(out);
}

}  // namespace module_entry

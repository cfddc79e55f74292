/*
 * Holds the edition's own settings for the logics as small functions and hooks them up when the
 * core starts. StartHook registers the tables, then AttachEditionConfigurators gives the container
 * one callback for each entry of the configurator list. When a logic is created, its callback gets
 * the new object, reaches the wanted interface by a cast and sets values on it. The tables to
 * register come from an atomic pointer that SetEditionTables writes and StartHook reads once, so a
 * change after that read does not touch the start under way.
 */
#include "product/edition_core.h"

#include <atomic>
#include <initializer_list>

#include "contracts/ui/alerts.h"
#include "core/lifecycle/product_info.h"
#include "core/public/configuration.h"
#include "core/public/reboot_manager.h"
#include "device_modes/public/configuration.h"
#include "network/public/configuration.h"
#include "portal/public/configuration.h"
#include "product/production_logics.h"
#include "product/settings_upgrader_maker.h"
#include "product_update/doc_folder_agreement_files_locator.h"
#include "product_update/public/configuration.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"
#include "statistics/public/configuration.h"
#include "updates/public/auto_update.h"
#include "updates/public/update_settings.h"

namespace bl_lib {

namespace {

// Not owned: the tables must still exist when StartHook dereferences the pointer. Null selects the
// production tables.
std::atomic<const RegistrationTables*> g_edition_tables{nullptr};

// An unchecked downcast that adds no reference. It is right only while the configurator's entry in
// EditionConfigurators asks for the same I::iid, because the container then hands over that very
// interface.
template <class I>
I* As(oru::IObject* object) noexcept {
  return static_cast<I*>(object);
}

template <class T>
oru::vector_t<T> ListOf(std::initializer_list<T> values) {
  oru::vector_t<T> list;
  for (const T& value : values) list.push_back(value);
  return list;
}

// The interface `iid` of the same object; BadQueryInterfaceException when it
// has none. Holds the reference.
template <class I>
oru::objptr_t<I> Cast(oru::IObject* object, uint32_t line) {
  void* raw = nullptr;
  // A success code with a null pointer counts as a missing interface too, so a caller never gets
  // an empty pointer from here.
  if (object->QueryInterface(I::iid, &raw) < 0 || raw == nullptr) {
    throw oru::BadQueryInterfaceException(kEditionCoreSource, line, I::iid);
  }
  return oru::objptr_t<I>(static_cast<I*>(raw));
}

// These numbers go into the exception to tell the two Cast callers apart. They are fixed values
// and do not follow the lines of this file.
constexpr uint32_t kLineComponentsUpdaterCast = 60;
constexpr uint32_t kLineRebootManagerCast = 118;

// A maker that no logic of the tables implements is skipped, so that the
// alert logic can be made without it. A maker that is there but cannot be
// made fails the alert logic's creation, so that a later request makes it
// whole instead of leaving it without that maker for good.
void ConfigureAlertDeciders(BlCore& core, oru::IObject* object) {
  auto* registry = As<IAlertShowDecisionMakerRegistry>(object);
  for (oru::iid_t decider : {0x19AAB9F6u, 0x3E5B64AEu, 0xD0933EA0u}) {
    void* raw = nullptr;
    try {
      // This request runs inside the creation of the alert logic and may itself create the maker.
      // Say 0x3E5B64AE is asked for: an UnknownLogic naming that iid with clsid 0 skips it, while
      // one naming another iid comes from something the maker needed and is rethrown.
      core.GetLogicInterface(decider, &raw);
    } catch (const product_platform::factory_container::UnknownLogic& unknown) {
      // Only this maker's own absence: the same error from deeper down is
      // a failure of its creation.
      if (unknown.iid() != decider || unknown.clsid() != 0) throw;
      ORU_TRACE(oru::detail::GetModuleTracerHolder().get(), 500,
                << "blCore\tAlert decision maker " << oru::detail::HexValue32(decider) << " not found, not added");
      continue;
    }
    // Held for this one pass of the loop, so the reference is also given back when
    // AddDecisionMaker throws.
    const oru::objptr_t<IAlertShowDecisionMaker> held(static_cast<IAlertShowDecisionMaker*>(raw));
    registry->AddDecisionMaker(held.get());
  }
}

void ConfigureAutoUpdate(BlCore&, oru::IObject* object) { As<IAutoUpdate>(object)->SetHandleReducedBases(false); }

void ConfigureComponentsUpdater(BlCore&, oru::IObject* object) {
  // The entry for this function has iid 0, so the object arrives as the logic itself and As would
  // be wrong here. Cast asks the object for the interface and throws when it has none.
  const auto config = Cast<IComponentsUpdaterConfig>(object, kLineComponentsUpdaterCast);
  const platform::ProductInfoRecord& record = platform::ProductInfo::GetInstance().record();
  // ListOf drops no duplicates, so if both identifiers are equal the list holds that text twice.
  config->SetExtraCategories(ListOf<oru::string16_t>({record.identifier, record.short_identifier}));
}

void ConfigureIntegrationPolicy(BlCore&, oru::IObject* object) {
  auto* settings = As<IVantIntegrationSettings>(object);
  settings->SetPartialFeaturesEnabled(true);
  settings->SetCredentialServices(ListOf<uint32_t>({2, 1, 17, 27, 29}));
}

void ConfigureMemoryManager(BlCore&, oru::IObject* object) {
  auto* settings = As<IMemoryManagerSettings>(object);
  settings->PerformWarmup(false);
  settings->SetPeriodicTrimInterval(3600000, false);
}

void ConfigureGamingMode(BlCore&, oru::IObject* object) {
  As<IAlertDecisionMaker>(object)->SetAlwaysShownAlerts(
      ListOf<uint32_t>({0xAA4AF5B6, 0x20AA3EB6, 0xE9EB476F, 0x72E79A07, 0xCE143E83, 0x988A29B7, 0x39D771A8}));
}

void ConfigureBusyUserDecider(BlCore&, oru::IObject* object) {
  As<IBusyUserDeciderConfig>(object)->SetDelayedAlerts(
      ListOf<uint32_t>({0xBCCC613C, 0x7E35C5BE, 0xB0406632, 0xF5C02A1F, 0x69B03113, 0x415EEE89}));
}

void ConfigurePauseTasksInHibernation(BlCore&, oru::IObject* object) {
  // The outer braces are the list and the inner ones its single entry; a further task would be one
  // more inner group.
  As<IHibernationTaskTypes>(object)->SetTaskTypesToSuppress(ListOf<PowerSavingTask>({{"updater", 3, 1}}));
}

void ConfigureConnectedStandby(BlCore&, oru::IObject* object) {
  // The same task name as in ConfigurePauseTasksInHibernation, but with 7 instead of 1 as the last
  // value, so the two entries are not interchangeable.
  As<IConnectedStandbyTaskTypes>(object)->SetTaskTypesToSuppress(ListOf<PowerSavingTask>({{"updater", 3, 7}}));
}

void ConfigureResourceSavingTaskManager(BlCore&, oru::IObject* object) {
  As<IResourceSavingTaskManager>(object)->SetTaskSuppressState(oru::string8_t("updater"), TaskSuppressState::Stopped);
}

void ConfigureHbxRegistrationNotifications(BlCore&, oru::IObject* object) {
  As<IHbxRegistrationNotificationsSettings>(object)->SetMode(1);
}

void ConfigureWlanStatistics(BlCore&, oru::IObject* object) {
  // SetValue takes an address, and this local ends with the function, so the pointer is good only
  // during the call.
  const uint32_t value = 0;
  As<IWlanStatisticsSettings>(object)->SetValue(&value);
}

void ConfigureOsUpgrade(BlCore&, oru::IObject* object) { As<IOsUpgradeConfig>(object)->SetAuditReportEnabled(true); }

void ConfigureProductUpdate(BlCore&, oru::IObject* object) { As<IProductUpdateSettings>(object)->SetMode(0); }

void ConfigureRebootManager(BlCore&, oru::IObject* object) {
  // The mode stays as the logic starts it.
  As<IRebootManagerSetup>(object)->SetServiceRestartMode(nullptr);
  // The entry asks for IRebootManagerSetup, but the key name is set through another interface of
  // the same object, hence the checked Cast instead of As.
  Cast<IRebootManager>(object, kLineRebootManagerCast)->SetRebootPendingKeyName("VANTInstallRebootPending");
}

void ConfigureCostAwareNetworking(BlCore&, oru::IObject* object) {
  As<ICostAwareNetworkingSettings>(object)->SetSuppressedTaskTypes(TaskTypeModeEntryList());
}

void ConfigureUiStatistics(BlCore&, oru::IObject* object) {
  As<IUiStatisticsConfiguration>(object)->SetTrackedServices(
      ListOf<oru::string16_t>({oru::string16_t(u"bl.ProxySettingsProvider"), oru::string16_t(u"bl.VpnClientLogic")}));
}

}  // namespace

// The middle value of a row must agree with the type its function passes to As: the row of
// 0x288A7440 asks for IAutoUpdate, and ConfigureAutoUpdate casts to IAutoUpdate. A mismatch still
// compiles and shows up only at run time, as calls through the wrong interface.
const std::vector<EditionConfigurator>& EditionConfigurators() {
  static const std::vector<EditionConfigurator> configurators = {
      {0x5D673CCD, IAlertShowDecisionMakerRegistry::iid, &ConfigureAlertDeciders},
      {0x288A7440, IAutoUpdate::iid, &ConfigureAutoUpdate},
      {0x215A12B3, 0, &ConfigureComponentsUpdater},
      {0xBD518D6B, IVantIntegrationSettings::iid, &ConfigureIntegrationPolicy},
      {0xC28C7F89, IMemoryManagerSettings::iid, &ConfigureMemoryManager},
      {0xF5876B53, IAlertDecisionMaker::iid, &ConfigureGamingMode},
      {0x44695E82, IBusyUserDeciderConfig::iid, &ConfigureBusyUserDecider},
      {0xB164E47B, IHibernationTaskTypes::iid, &ConfigurePauseTasksInHibernation},
      {0xFB0F83BD, IConnectedStandbyTaskTypes::iid, &ConfigureConnectedStandby},
      {0x6E2315E1, IResourceSavingTaskManager::iid, &ConfigureResourceSavingTaskManager},
      {0x0EA46CF0, IHbxRegistrationNotificationsSettings::iid, &ConfigureHbxRegistrationNotifications},
      {0xC1D19E72, IWlanStatisticsSettings::iid, &ConfigureWlanStatistics},
      {0x0D9520ED, IOsUpgradeConfig::iid, &ConfigureOsUpgrade},
      {0xD5976219, IProductUpdateSettings::iid, &ConfigureProductUpdate},
      {0xA128D98C, IRebootManagerSetup::iid, &ConfigureRebootManager},
      {0xF843FA8E, ICostAwareNetworkingSettings::iid, &ConfigureCostAwareNetworking},
      {0x57025C2B, IUiStatisticsConfiguration::iid, &ConfigureUiStatistics},
  };
  return configurators;
}

void AttachEditionConfigurators(product_platform::FactoryContainer& container, BlCore& core) {
  BlCore* const kept = &core;
  for (const EditionConfigurator& entry : EditionConfigurators()) {
    // Copied out so that the callback holds the function pointer itself and no reference to the
    // loop's entry.
    const auto configure = entry.configure;
    container.SetLogicConfigurator(
        entry.clsid, [kept, configure](oru::IObject* object) { configure(*kept, object); }, entry.iid);
  }
}

void SetEditionTables(const RegistrationTables* tables) noexcept { g_edition_tables.store(tables); }

void VantBlCore::StartHook() {
  std::shared_ptr<product_platform::FactoryContainer> container = GetContainer();
  if (!container) throw product_platform::factory_container::ProductStopping();
  // Loaded once into a local, so the null test and the use below see the same pointer even if
  // another thread stores a new one in between.
  const RegistrationTables* tables = g_edition_tables.load();
  // Without tables of its own, the first start builds the production tables here, and an exception
  // from that building leaves the hook and fails the start.
  RegisterLogics(tables != nullptr ? *tables : ProductionTables());
  AttachEditionConfigurators(*container, *this);
  SetAgreementFilesLocatorMaker(&bl::product_update::MakeDocFolderAgreementFilesLocator);
  SetSettingsUpgraderMaker(&MakeEditionSettingsUpgrader);
  container.reset();
}

}  // namespace bl_lib

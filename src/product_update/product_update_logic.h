// ProductUpdate (class id 0xD5976219) as the framework knows it: the logic
// that registers the product-update core (product_update.h) with the
// container, fetches what the core works with, serves IProductUpdate, the
// edition's settings interface 0xF793A41D and the notifications' event
// source 0xAD0FCFF7, and turns the framework's notifications into the
// core's calls.
//
// The container subscribes the logic's sinks of the start-up, user
// interface, task-manager and statistics notifications right after
// construction; the core's initialisation subscribes the rest.
//
// Threading: every operation may be called on any thread; the core keeps
// its own locks. Setup watches run on the core's thread pool and end when
// the logic stops.
#pragma once

#include <atomic>
#include <memory>

#include "common/interface_slot.h"
#include "contracts/acceptance/acceptance_fact_events.h"
#include "contracts/product_info/custom_build_info.h"
#include "contracts/product_info/product_locale.h"
#include "contracts/ui/ui_load_control.h"
#include "core/first_start/init_mode_resetter.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/lifecycle/product_state.h"
#include "core/logics/small_component_logics.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/balloon_queue.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "core/public/scheduler_interfaces.h"
#include "core/public/tm_events.h"
#include "device_modes/public/busy_user.h"
#include "device_modes/public/shutdown_blocker.h"
#include "diagnostics/public/machine_id.h"
#include "ipm/public/content_requests.h"
#include "network/public/cost_aware_networking.h"
#include "product_update/product_update.h"
#include "product_update/public/configuration.h"
#include "product_update/public/product_update.h"
#include "product_update/public/product_update_sources.h"
#include "runtime/event_sink_list.h"
#include "statistics/public/ui_statistics.h"
#include "updates/public/update_controller.h"
#include "updates/public/updater_events.h"
#include "vpn/public/vpn_action_deciders.h"

namespace bl::product_update {

// The extern matters: a const at namespace scope otherwise has internal linkage in C++. The source
// that defines the registration has to see this declaration or repeat the extern, or the use in
// RegisterProductUpdateLogics would not link. That function is what hands the registration to the
// logic list.
extern const product_platform::LogicRegistration kProductUpdateRegistration;

// Adapter between the framework's interfaces and m_core; the inline forwards dereference m_core
// directly, so the constructor must leave it set. Declaring Subscribe and Unsubscribe for one sink
// would hide the base's overloads of those names, hence the two using lines. m_core is the last
// member, and members are destroyed in reverse order, so the logic gives up its reference to the
// core before the interface slots, the licence object and the subscriber list go. A new served
// interface or sink needs both an entry in the base list and its overriding methods in the body.
class ProductUpdateLogic final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl, product_platform::Served<IProductUpdate>,
          product_platform::Served<IProductUpdateSettings, product_platform::listing::kExclusive>,
          product_platform::Served<IProductUpdateNotificationsSubscription>,
          product_platform::Sink<bl_lib::IObjectInitDoneEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IBalloonSilentModeEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IGuiReadyEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<IPostInstallEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IInitializationEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskPreprocessStartEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITmProfileStoppedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<ITaskSettingsChangedEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::ITracesEnabledEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl_lib::IProductGoingToStopEvents, product_platform::listing::kReceived>,
          product_platform::Sink<bl_lib::IProductSettingsChangedEvents, product_platform::listing::kReceived>,
          product_platform::Sink<ISchedulerEvents, product_platform::listing::kReceived>,
          product_platform::Sink<updater::IUpdateProcessEvents, product_platform::listing::kReceived>,
          product_platform::Sink<licensing::agreements::IAcceptanceFactChangedEvent,
                                 product_platform::listing::kReceived>,
          product_platform::Sink<IImportPostponedCfgEvents>, product_platform::Sink<vpn::IVpnActionDecider>,
          product_platform::Sink<ISettingsUpgradeEvents>> {
 public:
  // Fetches every required interface and the optional objects, in the
  // order of the registration lists (a missing required one throws what the
  // container throws), then builds the core over them.
  explicit ProductUpdateLogic(product_platform::LogicContext* context);

  using LogicBaseImpl::Subscribe;
  using LogicBaseImpl::Unsubscribe;

  // Everything was fetched at construction.
  void AcquireDependencies() override {}
  // Ends every setup watch still waiting.
  void OnStop() override;

  ProductUpdate& core() noexcept { return *m_core; }

  // --- IProductUpdate: the core's ---
  oru::result_t OnUserAction(uint32_t action) override { return m_core->OnUserAction(action); }
  oru::result_t GetSetupCommand(oru::string16_t* path, oru::string16_t* parameters) override {
    // The reply has two parts: the strings go through the caller's pointers, the status through
    // the return value. Like the other IProductUpdate forwards, this one adds no lock, default or
    // pointer check, so the core alone decides what the strings hold when the call fails. Logic
    // that belongs to an answer goes into the core, where callers through core() get it too.
    return m_core->GetSetupCommand(path, parameters);
  }
  oru::result_t IsNewVersionAvailable(bool* available) override { return m_core->IsNewVersionAvailable(available); }
  oru::result_t WatchSetup(uint32_t process_id) override { return m_core->WatchSetup(process_id); }
  oru::result_t Reserved7() override { return m_core->Reserved7(); }
  oru::result_t Reserved8() override { return m_core->Reserved8(); }
  oru::result_t Reserved9() override { return m_core->Reserved9(); }
  oru::result_t GetLastUpdateResult(uint32_t* category, uint64_t* time_utc) override {
    // The order of the pointers is part of the interface: the 32-bit category first, then the
    // 64-bit time. Swapped arguments do not compile, since C++ does not convert between uint32_t*
    // and uint64_t*. Nothing is cached here, so two calls in a row may differ if an update ends
    // between them.
    return m_core->GetLastUpdateResult(category, time_utc);
  }
  oru::result_t TakePrevVersionUninstallNotification() override {
    // There is no output parameter, so the returned result_t carries the whole answer and has to
    // reach the caller unaltered; mapping it here to plain success or failure would drop what the
    // core tells apart. One call here makes exactly one call to the core, which matters if taking
    // the notification uses it up.
    return m_core->TakePrevVersionUninstallNotification();
  }
  oru::result_t CanStartMigration(oru::result_t* answer) override { return m_core->CanStartMigration(answer); }
  oru::result_t DisableNewVersionScreen() override { return m_core->DisableNewVersionScreen(); }
  oru::result_t ShouldShowUpgradeSuccess(bool* show) override { return m_core->ShouldShowUpgradeSuccess(show); }
  oru::result_t UpgradeSuccessShown() override { return m_core->UpgradeSuccessShown(); }
  oru::result_t WasDefaultDenyDisabledDuringUpgrade(bool* disabled) override {
    // The flag goes through the pointer and is separate from the returned status: a false flag is
    // an answer, a failed status is not. Callers should look at the status before they read the
    // flag, as this forward sets no initial value.
    return m_core->WasDefaultDenyDisabledDuringUpgrade(disabled);
  }
  oru::result_t GetAgreementsToShow(oru::vector_t<oru::string8_t>* ids) override {
    // The core receives the caller's own vector, not a copy, so whatever it stores is seen
    // directly by the caller. The vector is not cleared here; whether old entries survive is up to
    // the core, and a caller that wants only fresh ids does well to pass an empty one.
    return m_core->GetAgreementsToShow(ids);
  }
  oru::result_t GetCoinstallOffers(uint32_t* flags) override { return m_core->GetCoinstallOffers(flags); }
  oru::result_t CoinstallOfferAnswered(bool accepted) override { return m_core->CoinstallOfferAnswered(accepted); }
  oru::result_t GetUpgradeItems(oru::vector_t<uint32_t>* items) override { return m_core->GetUpgradeItems(items); }
  oru::result_t GetAgreementsToRead(oru::vector_t<oru::string8_t>* ids) override {
    // The parameter type is the same as in GetAgreementsToShow, so the compiler would accept
    // either core call in either place. A mix-up would show only at run time, as the wrong list of
    // ids, so the names on both sides of each forward have to stay paired.
    return m_core->GetAgreementsToRead(ids);
  }
  oru::result_t WereAgreementsChanged(bool* changed) override { return m_core->WereAgreementsChanged(changed); }

  // --- IProductUpdateSettings ---
  void SetMode(uint32_t value) override { m_core->SetWaitForWindowsReboot(value != 0); }

  // --- the notifications' event source ---
  oru::result_t Subscribe(oru::IObject* sink) override;
  oru::result_t Unsubscribe(oru::IObject* sink) override { return m_subscribers.Unsubscribe(sink); }

  // --- notifications ---
  oru::result_t OnObjectInitDone() override;
  void OnSilentModeEnded() override { m_core->OnBalloonSilenceEnded(); }
  void OnGuiReady(uint32_t process_id) override { m_core->OnGuiReady(); }
  void OnPostInstall(uint32_t reason) override;
  void OnDelayedStartup() override;
  void OnInitialization(void*) override { m_core->OnStatisticsAllowedEvent(); }
  oru::result_t OnPreprocessStartTask(const TaskStartRequest* request, cSerializable* action) override;
  void OnTmMessage(cSerializable* message) override;
  void OnTaskSettingsChanged(const char* profile, cSerializable* settings, uint32_t level, uint32_t kind,
                             uint32_t extra) override {
    // Only the settings object goes on; profile, level, kind and extra are dropped. The core is
    // therefore called for every profile whose change arrives here and has to judge from the
    // settings alone whether it is concerned. A filter by profile name would have to stand here,
    // since the core does not get the name. The pointer is passed as received, without a copy.
    m_core->OnSettingsCustomization(settings);
  }
  void OnTracesEnabled() override { m_core->OnTracesEnabled(); }
  void OnProductGoingToStop() override { m_core->OnGoingToStop(); }
  void OnSettingsChanged(const cSerializable*, const cSerializable*) override { m_core->OnSettingsChanged(); }
  void OnSchedule(uint32_t id) override { m_core->OnSchedule(id); }
  oru::result_t OnUpdateStarted() override { return oru::sOk; }
  oru::result_t OnComponentUpdated(const updater::UpdatedComponent*) override { return oru::sOk; }
  // The run's offer of a new version comes with the TFU configuration.
  oru::result_t OnUpdateFinished(bool) override;
  oru::result_t OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) override;
  oru::result_t OnImportPostponedCfgFinished() override;
  oru::result_t OnVpnConnectionChanged(bool allowed) override;
  oru::result_t OnSettingsUpgraded() override;

 private:
  ~ProductUpdateLogic() override = default;

  // Step 5 and 6 of the core's initialisation: the notifications the logic
  // subscribes itself, then the paid-network source.
  void SubscribeNotifications();
  oru::result_t ReadUpdaterProfile(cProfileInfo* profile);

  product_platform::InterfaceSlot<bl_lib::IProductLifeCycleState> m_lifeCycle;
  product_platform::InterfaceSlot<IScheduler> m_scheduler;
  product_platform::InterfaceSlot<ipm::IIPMService> m_ipm;
  product_platform::InterfaceSlot<IPersistentStorage> m_storage;
  product_platform::InterfaceSlot<edition::ICustomBuildInfoProvider> m_customBuildInfo;
  product_platform::InterfaceSlot<bl_lib::IBalloonQueue> m_balloons;
  product_platform::InterfaceSlot<bl_lib::IBalloonSilentMode> m_silentMode;
  product_platform::InterfaceSlot<diagnostics::IMachineId> m_machineId;
  product_platform::InterfaceSlot<IAgreementFilesLocator> m_agreementFiles;
  product_platform::InterfaceSlot<::IUpdatePatchesSwitch> m_patchesSwitch;
  product_platform::InterfaceSlot<IRebootManager> m_rebootManager;
  product_platform::InterfaceSlot<IErrorReport> m_errorReport;
  product_platform::InterfaceSlot<IShutdownBlocker> m_shutdownBlocker;
  product_platform::InterfaceSlot<::IUpdateController> m_updateController;
  product_platform::InterfaceSlot<ICostAwareNetworking> m_paidNetwork;
  product_platform::InterfaceSlot<edition::IProductLocalizer> m_localeManager;
  product_platform::InterfaceSlot<ICoinstallPromotionTrigger> m_promotionTrigger;
  product_platform::InterfaceSlot<::IFeatureFlags> m_featureFlags;
  product_platform::InterfaceSlot<statistics::ui::IUiStatistics> m_uiStatistics;
  product_platform::InterfaceSlot<bl_lib::IProductState> m_productState;
  oru::objptr_t<ILicenseInfo> m_licenseInfo;

  product_platform::EventSinkList m_subscribers;
  std::atomic<bool> m_notificationsSubscribed{false};
  std::atomic<bool> m_hadSubscriber{false};
  oru::objptr_t<ProductUpdate> m_core;
};

}  // namespace bl::product_update

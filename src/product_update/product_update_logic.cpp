#include "product_update/product_update_logic.h"

#include <cstring>
#include <string>
#include <utility>

#include "contracts/acceptance/acceptance_subscription.h"
#include "core/framework/logic_declaration.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/tm_interfaces.h"
#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "win32/processes/events.h"

namespace bl::product_update {

namespace {

// The label of the in-product content subscription.
constexpr uint32_t kContentUpdatesEvents = 0xF8F56BF1;

constexpr const char* kUpdaterProfile = "Updater";

}  // namespace

constinit const product_platform::LogicRegistration kProductUpdateRegistration = product_platform::DeclareLogic<
    ProductUpdateLogic,
    product_platform::Requires<bl_lib::IProductLifeCycleState, IScheduler, ipm::IIPMService, IPersistentStorage,
                               edition::ICustomBuildInfoProvider, bl_lib::IBalloonQueue, bl_lib::IBalloonSilentMode,
                               diagnostics::IMachineId, IAgreementFilesLocator, ::IUpdatePatchesSwitch, IRebootManager,
                               IErrorReport, IShutdownBlocker, ::IUpdateController>,
    product_platform::MayUse<ICostAwareNetworking, product_platform::Id<0x95116D4E>, product_platform::Id<0xCA7C3510>,
                             edition::IProductLocalizer, ICoinstallPromotionTrigger, ::IFeatureFlags,
                             statistics::ui::IUiStatistics>,
    product_platform::AlsoListed<product_platform::listing::kReceived, product_platform::Id<kContentUpdatesEvents>,
                                 IImportPostponedCfgEvents, product_platform::Id<0x5B3A6075>, ISettingsUpgradeEvents>>(
    {.clsid = kProductUpdateClassId});

ProductUpdateLogic::ProductUpdateLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "ProductUpdate"), m_subscribers(allocator()) {
  GetInterfaceLazy(m_lifeCycle);
  GetInterfaceLazy(m_scheduler);
  GetInterfaceLazy(m_ipm);
  GetInterfaceLazy(m_storage);
  GetInterfaceLazy(m_customBuildInfo);
  GetInterfaceLazy(m_balloons);
  GetInterfaceLazy(m_silentMode);
  GetInterfaceLazy(m_machineId);
  GetInterfaceLazy(m_agreementFiles);
  GetInterfaceLazy(m_patchesSwitch);
  GetInterfaceLazy(m_rebootManager);
  GetInterfaceLazy(m_errorReport);
  GetInterfaceLazy(m_shutdownBlocker);
  GetInterfaceLazy(m_updateController);
  GetOptionalInterfaceLazy(m_paidNetwork);
  GetOptionalInterfaceLazy(m_localeManager);
  GetOptionalInterfaceLazy(m_promotionTrigger);
  GetOptionalInterfaceLazy(m_featureFlags);
  GetOptionalInterfaceLazy(m_uiStatistics);
  // The licence information is the host's, when it has one.
  void* license = nullptr;
  if (locator() != nullptr && locator()->GetInterface(ILicenseInfo::iid, 0, &license) >= 0 && license != nullptr) {
    m_licenseInfo = oru::objptr_t<ILicenseInfo>(static_cast<ILicenseInfo*>(license));
  }

  ProductUpdate::Services services;
  services.locator = locator();
  // The core holds it counted: its parts trace under the logic's name.
  services.tracer = tracer();
  services.storage = GetInterfaceLazy(m_storage);
  services.patchesSwitch = GetInterfaceLazy(m_patchesSwitch);
  services.scheduler = GetInterfaceLazy(m_scheduler);
  services.customBuildInfo = GetInterfaceLazy(m_customBuildInfo);
  services.machineId = GetInterfaceLazy(m_machineId);
  services.localeManager = GetOptionalInterfaceLazy(m_localeManager);
  services.uiStatistics = GetOptionalInterfaceLazy(m_uiStatistics);
  bl_lib::IBalloonSilentMode* silent_mode = GetInterfaceLazy(m_silentMode);
  services.silentBalloonMode = silent_mode != nullptr && silent_mode->IsSilent();
  services.featureFlags = GetOptionalInterfaceLazy(m_featureFlags);
  services.promotionTrigger = GetOptionalInterfaceLazy(m_promotionTrigger);
  // Which settings fields stand for these is not settled yet: until they
  // are, neither the component nor the setting counts as set.
  services.isComponentEnabled = [](const char*) { return false; };
  services.isProductSettingSet = [] { return false; };
  services.updateController = GetInterfaceLazy(m_updateController);
  services.licenseInfo = m_licenseInfo.get();
  services.rebootManager = GetInterfaceLazy(m_rebootManager);
  services.readUpdaterProfile = [this](cProfileInfo* profile) { return ReadUpdaterProfile(profile); };
  services.getProfileSettings = [this](const char* profile, cSerializable* settings) {
    return belvok::CallTaskManager(locator(), belvok::kTmOpGetProfileInfo, reinterpret_cast<uintptr_t>(profile),
                                   reinterpret_cast<uintptr_t>(settings));
  };
  services.setProfileSettings = [this](const char* profile, cSerializable* settings) {
    return belvok::CallTaskManager(locator(), belvok::kTmOpSetProfileInfo, reinterpret_cast<uintptr_t>(profile),
                                   reinterpret_cast<uintptr_t>(settings), 0, 0);
  };
  services.executeAsync = [this](std::function<void()> work) { ExecuteAsync(std::move(work)); };
  services.ipm = GetInterfaceLazy(m_ipm);
  services.productState = GetOptionalInterfaceLazy(m_productState);
  services.recordContentSubscription = [this](oru::result_t result, std::function<oru::result_t()> unsubscriber) {
    static_cast<void>(RegisterSubscription(result, std::move(unsubscriber), kContentUpdatesEvents, nullptr,
                                           ipm::IIPMService::iid));
  };
  ProductUpdate::InitializeHooks hooks;
  hooks.setNewVersionAvailable = [this] { m_core->SetNewVersionAvailable(m_core->GetFlag("IsNewVersionAvailable")); };
  hooks.subscribeToVersionContent = [this] { m_core->SubscribeToVersionContent(); };
  hooks.loadVersionContent = [this] { m_core->LoadVersionContent(); };
  hooks.subscribeNotifications = [this] { SubscribeNotifications(); };
  hooks.checkWindowsRebootPending = [this] { m_core->CheckWindowsRebootPending(); };
  m_core = oru::objptr_t<ProductUpdate>(
      new ProductUpdate(std::move(services), &ProductUpdate::BuildMainStateMachine, std::move(hooks)));
}

void ProductUpdateLogic::OnStop() { win32::SetEvent(m_core->stopEvent()); }

oru::result_t ProductUpdateLogic::Subscribe(oru::IObject* sink) {
  const oru::result_t rc = m_subscribers.Subscribe(sink);
  // Whether a user interface had subscribed before this one.
  const bool had = rc >= 0 ? m_hadSubscriber.exchange(true) : m_hadSubscriber.load();
  ORU_TRACE(tracer(), 700, << "On new subscriber, has subscr: " << had);
  m_core->OnGuiReady();
  return rc;
}

oru::result_t ProductUpdateLogic::OnObjectInitDone() {
  if (SubscribeThrough<IImportPostponedCfgSubscription>(IImportPostponedCfgEvents::iid,
                                                        IImportPostponedCfgSubscription::iid,
                                                        static_cast<IImportPostponedCfgEvents*>(this)) < 0) {
    ORU_TRACE(tracer(), 700, << "Import cfg subscription not found");
  }
  if (SubscribeThrough<vpn::IVpnActionDecidersSubscription>(vpn::IVpnActionDecider::iid,
                                                            vpn::IVpnActionDecidersSubscription::iid,
                                                            static_cast<vpn::IVpnActionDecider*>(this)) < 0) {
    ORU_TRACE(tracer(), 700, << "Conditions extension not found");
  }
  if (SubscribeThrough<ISettingsUpgradeSubscription>(ISettingsUpgradeEvents::iid, ISettingsUpgradeSubscription::iid,
                                                     static_cast<ISettingsUpgradeEvents*>(this)) < 0) {
    ORU_TRACE(tracer(), 700, << "Settings upgrade notifications not found");
  }
  return oru::sOk;
}

void ProductUpdateLogic::OnPostInstall(uint32_t reason) {
  try {
    m_core->OnUpgradeState(reason);
  } catch (...) {
    ManageCurrentException("OnUpgradeState: ");
  }
}

void ProductUpdateLogic::OnDelayedStartup() {
  try {
    bl_lib::IProductLifeCycleState* life_cycle = GetInterfaceLazy(m_lifeCycle);
    uint32_t init_mode = 0;
    if (life_cycle != nullptr) life_cycle->GetStartKind(&init_mode);
    m_core->OnProductStartup(init_mode != 1);
  } catch (...) {
    ManageCurrentException("OnProductStartup: ");
  }
}

oru::result_t ProductUpdateLogic::OnPreprocessStartTask(const TaskStartRequest* request, cSerializable*) {
  return oru::CallAtBoundary(tracer(), "OnPreprocessStartTask: ", [&]() -> oru::result_t {
    if (request == nullptr || request->name == nullptr ||
        !bv_oru::QueryProfileByName(cStringObj(request->name), kUpdaterProfile)) {
      return oru::sOk;
    }
    return m_core->OnTaskPreprocessStart(kUpdaterProfile);
  });
}

void ProductUpdateLogic::OnTmMessage(cSerializable* message) {
  if (message == nullptr || !message->IsBasedOn(cProfileBase::eIID)) return;
  if (!bv_oru::QueryProfileByName(static_cast<const cProfileBase*>(message)->sName, kUpdaterProfile)) return;
  m_core->OnTaskFinished(kUpdaterProfile);
}

oru::result_t ProductUpdateLogic::OnAcceptanceFactChanged(const licensing::agreements::AcceptanceFact& fact) {
  m_core->OnAgreementChanged(std::string(fact.agreementId.c_str(), fact.agreementId.size()), fact.accepted);
  return oru::sOk;
}

oru::result_t ProductUpdateLogic::OnUpdateFinished(bool) {
  return oru::CallAtBoundary(oru::detail::GetModuleTracerHolder().get(), "ProductUpdate::OnUpdateFinished", [&] {
    m_core->OnUpdateFinished();
    return oru::sOk;
  });
}

oru::result_t ProductUpdateLogic::OnImportPostponedCfgFinished() {
  m_core->OnImportPostponedCfgFinished();
  return oru::sOk;
}

oru::result_t ProductUpdateLogic::OnVpnConnectionChanged(bool allowed) {
  m_core->OnStartInstallAllowed(allowed);
  return oru::sOk;
}

oru::result_t ProductUpdateLogic::OnSettingsUpgraded() {
  m_core->OnSettingsUpgradeNotification();
  return oru::sOk;
}

void ProductUpdateLogic::SubscribeNotifications() {
  if (m_notificationsSubscribed.exchange(true)) return;
  // A failed subscription is traced by the bookkeeping and otherwise ignored.
  static_cast<void>(Subscribe<bl_lib::IProductGoingToStopEvents>(this));
  static_cast<void>(Subscribe<bl_lib::IProductSettingsChangedEvents>(this));
  static_cast<void>(Subscribe<ISchedulerEvents>(this));
  static_cast<void>(SubscribeThrough<updater::IUpdateProcessEventsSubscription>(
      updater::IUpdateProcessEvents::iid, updater::IUpdateProcessEventsSubscription::iid,
      static_cast<updater::IUpdateProcessEvents*>(this)));
  agreements::AcceptanceSubscription agreements = agreements::SubscribeToAcceptanceChanges(
      locator(), static_cast<licensing::agreements::IAcceptanceFactChangedEvent*>(this));
  static_cast<void>(RegisterSubscription(agreements.result, std::move(agreements.unsubscriber),
                                         licensing::agreements::IAcceptanceFactChangedEvent::iid, nullptr,
                                         licensing::agreements::IAgreementChangedEventsSubscription::iid));
  if (ICostAwareNetworking* paid = GetOptionalInterfaceLazy(m_paidNetwork); paid != nullptr) {
    boost::signals2::connection connection;
    ProductUpdate* core = m_core.get();
    paid->SubscribeToCostChanges(&connection, [core](bool is_paid) { core->OnPaidNetwork(is_paid); }, GetSelfPtr());
    AddConnection(connection);
    m_core->OnPaidNetwork(paid->IsPaidConnection());
  }
}

oru::result_t ProductUpdateLogic::ReadUpdaterProfile(cProfileInfo* profile) {
  uintptr_t answer = 0;
  const oru::result_t rc = belvok::CallTaskManagerObject(locator(), belvok::kTmOpGetProfileInfo, &answer,
                                                         reinterpret_cast<uintptr_t>(kUpdaterProfile),
                                                         reinterpret_cast<uintptr_t>(profile));
  if (rc < 0) return rc;
  return bv_oru::BelvokErrorToOruResult(static_cast<oru::result_t>(static_cast<uint32_t>(answer)));
}

}  // namespace bl::product_update

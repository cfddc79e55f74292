#include "oru_host/framework/agreements_components.h"

#include "core/public/agreements_manager.h"
#include "core/public/statistics_transport.h"
#include "oru_host/storage/service_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/static_init_serids.h"
#include "vpn/public/vpn_regions.h"

namespace licensing::agreements {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

template <class T>
constexpr const oru::SerVectorHelper* VectorOf() {
  return &oru::SerVectorHelperImpl<oru::types::vector_t<T>>::kHelper;
}

constinit const oru::SerFieldDescriptor kAgreementDefinitionFields[] = {
    SerField(ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(AgreementDefinition, id)),
    SerField(ser_type::kString8, "version", 0, ORU_SER_OFFSET_SIZE(AgreementDefinition, version)),
    SerField(ser_type::kString8, "kind", 0, ORU_SER_OFFSET_SIZE(AgreementDefinition, kind)), SerEndField()};

constinit const oru::SerFieldDescriptor kAgreementVersionRefFields[] = {
    SerField(ser_type::kString8, "id", 0, ORU_SER_OFFSET_SIZE(AgreementVersionRef, id)),
    SerField(ser_type::kString8, "version", 0, ORU_SER_OFFSET_SIZE(AgreementVersionRef, version)), SerEndField()};

constinit const oru::SerFieldDescriptor kPermissionConditionFields[] = {
    SerVectorField(ser_type::kString8, "agreementIds", ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(PermissionCondition, agreementIds), VectorOf<oru::string8_t>()),
    SerVectorField(serids::kAgreementVersionRef, "agreementVersions", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(PermissionCondition, agreementVersions), VectorOf<AgreementVersionRef>()),
    SerEndField()};

constinit const oru::SerFieldDescriptor kPermissionRuleFields[] = {
    SerField(ser_type::kUInt32, "id", 0, ORU_SER_OFFSET_SIZE(PermissionRule, id)),
    SerVectorField(serids::kPermissionCondition, "conditions", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(PermissionRule, conditions), VectorOf<PermissionCondition>()),
    SerField(ser_type::kUInt32, "subId", 0, ORU_SER_OFFSET_SIZE(PermissionRule, subId)), SerEndField()};

constinit const oru::SerFieldDescriptor kAgreementsManagerSettingsFields[] = {
    SerVectorField(serids::kAgreementDefinition, "explicitAgreements", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, explicitAgreements), VectorOf<AgreementDefinition>()),
    SerVectorField(serids::kPermissionRule, "permissionRules1", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, permissionRules[0]), VectorOf<PermissionRule>()),
    SerVectorField(serids::kPermissionRule, "permissionRules2", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, permissionRules[1]), VectorOf<PermissionRule>()),
    SerVectorField(serids::kPermissionRule, "permissionRules3", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, permissionRules[2]), VectorOf<PermissionRule>()),
    SerVectorField(serids::kPermissionRule, "permissionRules4", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, permissionRules[3]), VectorOf<PermissionRule>()),
    SerVectorField(serids::kAgreementDefinition, "auxiliaryAgreements", ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, auxiliaryAgreements),
                   VectorOf<AgreementDefinition>()),
    SerField(ser_type::kUInt32, "statisticsSendCount", 0,
             ORU_SER_OFFSET_SIZE(AgreementsManagerSettings, statisticsSendCount)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(AgreementDefinition, "AgreementDefinition", kAgreementDefinitionFields);
ORU_PUBLISH_SER_OBJECT(AgreementVersionRef, "AgreementVersionRef", kAgreementVersionRefFields);
ORU_PUBLISH_SER_OBJECT(PermissionCondition, "PermissionCondition", kPermissionConditionFields);
ORU_PUBLISH_SER_OBJECT(PermissionRule, "PermissionRule", kPermissionRuleFields);
ORU_PUBLISH_SER_OBJECT(AgreementsManagerSettings, "AgreementsManagerSettings", kAgreementsManagerSettingsFields);

}  // namespace licensing::agreements

namespace oru_host {

namespace agreements = licensing::agreements;

agreements::AgreementsManagerSettings BuiltInAgreementsSettings() {
  agreements::AgreementsManagerSettings settings;
  for (const char* id : {"Eula", "Dnx", "Marketing", "MarketingNews"}) {
    settings.explicitAgreements.push_back(
        agreements::AgreementDefinition{oru::string8_t(id), oru::string8_t("1"), oru::string8_t("explicit")});
  }
  // Every key a logic asks IsPermitted about (a statistics structure's id
  // or name, or a kind of request) has its rule here, conditioned on the one
  // agreement the user must accept before that data leaves the machine.
  namespace serids = oru::serids;
  const auto named = [](const char16_t* name) {
    uint32_t length = 0;
    while (name[length] != 0) ++length;
    return statistics::StructureIdOfName(name, length);
  };
  const struct {
    uint32_t key;
    const char* agreement;
  } rules[] = {
      // Error Watch items, dump information and URL changes.
      {named(u"ErrorWatch"), "Dnx"},
      {serids::kProductDumpInfo, "Dnx"},
      {serids::kUserUrlChange, "Dnx"},
      // The user-interface packets.
      {serids::kPageViewStatistics, "Dnx"},
      {serids::kClickEventStatistics, "Dnx"},
      {serids::kAlertStatistics, "Dnx"},
      {serids::kSettingsChangedStatistics, "Dnx"},
      {serids::kNotificationStatistics, "Dnx"},
      // The in-product message records.
      {named(u"LicenseNotification"), "Dnx"},
      {named(u"ApplicationButton"), "Dnx"},
      {named(u"ContentRead"), "Dnx"},
      // The product statistics' detections, password events and secure-browser launches.
      {serids::kDnxWavDetectInfo, "Dnx"},
      {serids::kDnxPdmDetectInfo, "Dnx"},
      {serids::kPasswordEvent, "Dnx"},
      {serids::kSafeBrowserLaunch, "Dnx"},
      // Settings summaries of the VPN and of the Wi-Fi protection, adaptive-VPN
      // scenarios and Wi-Fi connection statistics.
      {serids::kSettingsStatistics, "Dnx"},
      {serids::kAdaptiveScenarioStatistics, "Dnx"},
      {serids::kWiFiStatistics, "Dnx"},
      {serids::kFeatureUsageStatistics, "Dnx"},
      // Held-back balloons of a busy user, installed patches, product update steps.
      {serids::kBusyUserNotificationStatistics, "Dnx"},
      {serids::kPatchInstallStatistics, "Dnx"},
      {serids::kProductUpdateEvent, "Dnx"},
      // The installation ping counts installations whose user accepted the EULA.
      {serids::kPingStatistics, "Eula"},
      // Requests to the VPN service the user installed (its regions, its
      // servers' availability) leave only once the user accepted the EULA.
      {vpn::kVpnServiceDataKind, "Eula"},
  };
  for (const auto& entry : rules) {
    agreements::PermissionRule rule;
    rule.id = entry.key;
    agreements::PermissionCondition condition;
    condition.agreementIds.push_back(oru::string8_t(entry.agreement));
    rule.conditions.push_back(std::move(condition));
    settings.permissionRules[0].push_back(std::move(rule));
  }
  settings.statisticsSendCount = 1;
  return settings;
}

oru::result_t RegisterAgreementsComponents(ServiceLocator& locator, oru::IStorageSet* services) {
  if (services == nullptr) return oru::eInvalidArgument;
  const oru::objptr_t<oru::IStorageSet> set = oru::objptr_t<oru::IStorageSet>::share(services);
  ServiceLocator::ServiceClassSetup setup;
  setup.make_locator = [set](oru::IServiceLocator* host, oru::objptr_t<oru::IServiceLocator>* locator) {
    *locator = oru::objptr_t<oru::IServiceLocator>(
        ServiceScopedLocator::Create(host, set.get(), agreements::kAgreementsManagerClassId).detach());
    return oru::sOk;
  };
  setup.prepare = [](oru::IObject* manager) {
    oru::objptr_t<agreements::IInitWithSettings> init;
    const oru::result_t rc = manager->QueryInterface(agreements::IInitWithSettings::iid, init.put_void());
    if (rc < 0 || !init) return rc < 0 ? rc : oru::eUnexpected;
    return init->Init(BuiltInAgreementsSettings());
  };
  locator.SetServiceClassSetup(agreements::kAgreementsManagerClassId, std::move(setup));
  return oru::sOk;
}

}  // namespace oru_host

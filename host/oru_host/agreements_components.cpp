#include "oru_host/agreements_components.h"

#include "agreements/public/agreements_manager.h"
#include "oru_host/service_storage.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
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
  // Each later logic that asks IsPermitted for a key adds its rule here,
  // conditioned on the agreement that key depends on.
  // The Error Watch items ("ErrorWatch" by its name's CRC-32), dump
  // information and URL changes leave only with the cloud-network statement.
  // So do the user-interface packets (page views, clicks, alerts, settings
  // changes, notifications), the in-product message records
  // ("LicenseNotification", "ApplicationButton", "ContentRead") and the
  // product statistics' detections, password events and secure-browser launches,
  // the Wi-Fi protection's settings changes, adaptive-VPN scenarios and
  // connection statistics, the feature usage and the VPN settings summaries,
  // the busy-user statistics of held-back balloons, the statistics of
  // installed product patches and the product update's delivery steps
  // ("ProductUpdateEvent").
  const auto add_rule = [&settings](uint32_t id, const char* agreement) {
    agreements::PermissionRule rule;
    rule.id = id;
    agreements::PermissionCondition condition;
    condition.agreementIds.push_back(oru::string8_t(agreement));
    rule.conditions.push_back(std::move(condition));
    settings.permissionRules[0].push_back(std::move(rule));
  };
  for (const uint32_t id : {0xC7C5DBD5u, 0x43BD1E8Bu, 0xD02EEC5Eu, 0x6FA09683u, 0x4BD546C1u, 0xA32B72CDu, 0x162E2299u,
                            0x5EE8D257u, 0xFD49709Eu, 0x7AA59017u, 0x46792E81u, 0x38273A6Fu, 0x502008A8u, 0x664C7D47u,
                            0x43DEF103u, 0x369F1306u, 0x6AE0AB8Cu, 0xD71AB188u, 0x4449545Bu, 0x7687EE15u,
                            0xD387767Fu, 0x701E6B9Au}) {
    add_rule(id, "Dnx");
  }
  // The installation ping counts installations whose user accepted the EULA.
  add_rule(0x39330A44u, "Eula");
  // Requests to the VPN service the user installed (its regions, its servers'
  // availability) leave only once the user accepted the EULA.
  add_rule(vpn::kVpnServiceDataKind, "Eula");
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

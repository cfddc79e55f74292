// The descriptors of the portal's records, published for the host's
// meta-information provider.
#include <new>
#include <utility>

#include "portal/public/auto_registration.h"
#include "portal/public/portal_agent.h"
#include "portal/public/portal_client.h"

namespace hbx {

namespace facade {

constinit const oru::SerFieldDescriptor kTrqFacadeParametersFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "applicationId", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, applicationId)),
    oru::SerField(oru::ser_type::kUInt32, "productType", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, productType)),
    oru::SerField(oru::ser_type::kString16, "dataFile", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, dataFile)),
    oru::SerField(oru::ser_type::kString16, "identityServiceUrl", 0,
                  ORU_SER_OFFSET_SIZE(TrqFacadeParameters, identityServiceUrl)),
    oru::SerField(oru::ser_type::kString16, "disUrl", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, disUrl)),
    oru::SerField(oru::ser_type::kString16, "deviceInventoryUrl", 0,
                  ORU_SER_OFFSET_SIZE(TrqFacadeParameters, deviceInventoryUrl)),
    oru::SerField(oru::ser_type::kString16, "portalUrl", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, portalUrl)),
    oru::SerField(oru::ser_type::kString8, "locale", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, locale)),
    oru::SerField(oru::ser_type::kString8, "identityRealm", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, identityRealm)),
    oru::SerField(oru::ser_type::kString8, "webPortalRealm", 0,
                  ORU_SER_OFFSET_SIZE(TrqFacadeParameters, webPortalRealm)),
    oru::SerField(oru::ser_type::kBool, "registerWithOtherProductsCredentials", 0,
                  ORU_SER_OFFSET_SIZE(TrqFacadeParameters, registerWithOtherProductsCredentials)),
    oru::SerField(oru::ser_type::kString16, "captchaServiceUrl", 0,
                  ORU_SER_OFFSET_SIZE(TrqFacadeParameters, captchaServiceUrl)),
    oru::SerField(oru::ser_type::kBool, "agentFlag", 0, ORU_SER_OFFSET_SIZE(TrqFacadeParameters, agentFlag)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(TrqFacadeParameters, "hbx::facade::TrqFacadeParameters", kTrqFacadeParametersFields);

}  // namespace facade

constinit const oru::SerFieldDescriptor kConnectionFailedParamsFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "result", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedParams, result)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ConnectionFailedParams, "ConnectionFailedParams", kConnectionFailedParamsFields);

constinit const oru::SerFieldDescriptor kAutoRegisteredParamsFields[] = {
    oru::SerField(oru::ser_type::kString16, "login", 0, ORU_SER_OFFSET_SIZE(AutoRegisteredParams, login)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(AutoRegisteredParams, "AutoRegisteredParams", kAutoRegisteredParamsFields);

constinit const oru::SerFieldDescriptor kConnectionFailedReportFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "eventCode", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, eventCode)),
    oru::SerField(oru::ser_type::kUInt32, "kind", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, kind)),
    oru::SerField(oru::ser_type::kUInt32, "reserved1", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, reserved1)),
    oru::SerField(oru::ser_type::kUInt32, "reserved2", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, reserved2)),
    oru::SerField(oru::ser_type::kDateTime, "time", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, time)),
    oru::SerField(oru::ser_type::kUInt32, "agentConnectFailure", 0,
                  ORU_SER_OFFSET_SIZE(ConnectionFailedReport, agentConnectFailure)),
    oru::SerField(oru::ser_type::kUInt32, "reserved3", 0, ORU_SER_OFFSET_SIZE(ConnectionFailedReport, reserved3)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ConnectionFailedReport, "ConnectionFailedReport", kConnectionFailedReportFields);

constinit const oru::SerFieldDescriptor kConnectedUsingOtherProductReportFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "eventCode", 0,
                  ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, eventCode)),
    oru::SerField(oru::ser_type::kUInt32, "kind", 0, ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, kind)),
    oru::SerField(oru::ser_type::kUInt32, "reserved1", 0,
                  ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, reserved1)),
    oru::SerField(oru::ser_type::kUInt32, "reserved2", 0,
                  ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, reserved2)),
    oru::SerField(oru::ser_type::kDateTime, "time", 0, ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, time)),
    oru::SerField(oru::ser_type::kString16, "login", 0, ORU_SER_OFFSET_SIZE(ConnectedUsingOtherProductReport, login)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(ConnectedUsingOtherProductReport, "ConnectedUsingOtherProductReport",
                       kConnectedUsingOtherProductReportFields);

namespace {

using OptionalString8 = oru::types::optional_t<oru::string8_t>;

// The type operations of an optional 8-bit string, which is not a plain
// value.
class OptionalString8Operations final : public oru::SerObjDescriptorHelper {
 public:
  void* construct(void* place, const void* source) const override {
    if (source == nullptr) return ::new (place) OptionalString8();
    return ::new (place) OptionalString8(*static_cast<const OptionalString8*>(source));
  }
  void* clone(const void* source, oru::IAllocator* allocator) const override {
    if (allocator == nullptr || source == nullptr) return nullptr;
    void* block = allocator->Alloc(sizeof(OptionalString8));
    if (block == nullptr) return nullptr;
    try {
      return construct(block, source);
    } catch (...) {
      allocator->Free(block);
      throw;
    }
  }
  void destroy(void* value) const override { static_cast<OptionalString8*>(value)->~OptionalString8(); }
  void assign(const void* source, void* target) const override {
    *static_cast<OptionalString8*>(target) = *static_cast<const OptionalString8*>(source);
  }
  bool move(void* source, void* target) const override {
    *static_cast<OptionalString8*>(target) = std::move(*static_cast<OptionalString8*>(source));
    return true;
  }
};

constinit const OptionalString8Operations kOptionalString8Operations{};
constinit const oru::SerFieldDescriptor kOptionalString8Type =
    oru::SerTypeRecord(oru::ser_type::kString8, oru::ser_flags::kOptional,
                       static_cast<uint32_t>(offsetof(OptionalString8, has_value)), nullptr,
                       &kOptionalString8Operations);

}  // namespace

constinit const oru::SerFieldDescriptor kOtherProductConnectionParametersFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "serviceId", 0,
                  ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, serviceId)),
    oru::SerField(oru::ser_type::kUInt32, "serviceData", 0,
                  ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, serviceData)),
    oru::SerField(oru::ser_type::kString16, "accountId", 0,
                  ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, accountId)),
    oru::SerField(oru::ser_type::kString8, "credentials1", 0,
                  ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, credentials1)),
    oru::SerField(oru::ser_type::kString8, "credentials2", 0,
                  ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, credentials2)),
    oru::SerTypedField(oru::ser_type::kString8, "credentials3", oru::ser_flags::kKindTyped,
                       ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, credentials3), &kOptionalString8Type),
    oru::SerTypedField(oru::ser_type::kString8, "credentials4", oru::ser_flags::kKindTyped,
                       ORU_SER_OFFSET_SIZE(OtherProductConnectionParameters, credentials4), &kOptionalString8Type),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(OtherProductConnectionParameters, "OtherProductConnectionParameters",
                       kOtherProductConnectionParametersFields);

constinit const oru::SerFieldDescriptor kUsedAutoRegistrationCredentialsFields[] = {
    oru::SerField(oru::ser_type::kUInt64, "userAccountHash", 0,
                  ORU_SER_OFFSET_SIZE(UsedAutoRegistrationCredentials, userAccountHash)),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(UsedAutoRegistrationCredentials, "UsedAutoRegistrationCredentials",
                       kUsedAutoRegistrationCredentialsFields);

constinit const oru::SerFieldDescriptor kUsedAutoRegistrationCredentialsListFields[] = {
    oru::SerVectorField(UsedAutoRegistrationCredentials_SerObjTraits::eIID, "usedCredentials",
                        oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(UsedAutoRegistrationCredentialsList, usedCredentials),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<UsedAutoRegistrationCredentials>>::kHelper),
    oru::SerEndField()};
ORU_PUBLISH_SER_OBJECT(UsedAutoRegistrationCredentialsList, "UsedAutoRegistrationCredentialsList",
                       kUsedAutoRegistrationCredentialsListFields);

}  // namespace hbx

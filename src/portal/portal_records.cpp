// The descriptors of the portal's records, published for the host's
// meta-information provider.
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

}  // namespace hbx

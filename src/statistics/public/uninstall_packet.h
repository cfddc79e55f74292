// The uninstallation statistics packet: the record of one uninstallation
// outcome, the cloud network's statistics envelope, client request and
// infrastructure request it travels in, and the host's structure serializer
// that writes each layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace dnx {

#define ZTR_U32(Type, m) oru::SerField(oru::ser_type::kUInt32, #m, 0, ORU_SER_OFFSET_SIZE(Type, m))
#define ZTR_STR8(Type, m) oru::SerField(oru::ser_type::kString8, #m, 0, ORU_SER_OFFSET_SIZE(Type, m))
#define ZTR_STR16(Type, m) oru::SerField(oru::ser_type::kString16, #m, 0, ORU_SER_OFFSET_SIZE(Type, m))
#define ZTR_BYTES(Type, m)                                                                          \
  oru::SerVectorField(oru::ser_type::kUInt8, #m, oru::ser_flags::kVector, ORU_SER_OFFSET_SIZE(Type, m), \
                      &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper)

using ByteVector = oru::types::vector_t<uint8_t>;

struct InstallEventBase {
  uint32_t errorCategory = 0;
  uint32_t errorCode = 0;
  oru::string8_t machineId;
  uint32_t applicationId = 0;
  uint32_t ppcsId = 0;
  oru::string8_t localization;
  oru::string8_t localizationCustomization;
  oru::string16_t partnerName;
  uint32_t osType = 0;
  uint32_t osMajorVer = 0;
  uint32_t osMinorVer = 0;
  uint32_t osBuildNumber = 0;
  uint32_t osServicePackNumber = 0;
  uint32_t osEdition = 0;
  uint32_t osProductType = 0;
  uint32_t osBits = 0;
  oru::string16_t osAdditionalInfo;
  uint32_t pcType = 0;
  oru::string8_t bringAFriendId;
  uint32_t installType = 0;
  uint32_t thirdPartyProductsOffered = 0;
  uint32_t thirdPartyProductsSelectedToInstall = 0;
  uint32_t thirdPartyProductsInstalled = 0;
  uint32_t osEditionEx = 0;
  oru::string16_t deviceType;
  uint32_t installTime = 0;
  uint8_t installModificationFlags = 0;
  ByteVector installationId;
  uint32_t windowsPartitionOnMacStatus = 0;
  uint8_t webVisitorId[16] = {};
};
ORU_SER_OBJECT(InstallEventBase, 0x3FCA3403);
inline constexpr oru::SerFieldDescriptor kInstallEventBaseFields[] = {
    ZTR_U32(InstallEventBase, errorCategory),
    ZTR_U32(InstallEventBase, errorCode),
    ZTR_STR8(InstallEventBase, machineId),
    ZTR_U32(InstallEventBase, applicationId),
    ZTR_U32(InstallEventBase, ppcsId),
    ZTR_STR8(InstallEventBase, localization),
    ZTR_STR8(InstallEventBase, localizationCustomization),
    ZTR_STR16(InstallEventBase, partnerName),
    ZTR_U32(InstallEventBase, osType),
    ZTR_U32(InstallEventBase, osMajorVer),
    ZTR_U32(InstallEventBase, osMinorVer),
    ZTR_U32(InstallEventBase, osBuildNumber),
    ZTR_U32(InstallEventBase, osServicePackNumber),
    ZTR_U32(InstallEventBase, osEdition),
    ZTR_U32(InstallEventBase, osProductType),
    ZTR_U32(InstallEventBase, osBits),
    ZTR_STR16(InstallEventBase, osAdditionalInfo),
    ZTR_U32(InstallEventBase, pcType),
    ZTR_STR8(InstallEventBase, bringAFriendId),
    ZTR_U32(InstallEventBase, installType),
    ZTR_U32(InstallEventBase, thirdPartyProductsOffered),
    ZTR_U32(InstallEventBase, thirdPartyProductsSelectedToInstall),
    ZTR_U32(InstallEventBase, thirdPartyProductsInstalled),
    ZTR_U32(InstallEventBase, osEditionEx),
    ZTR_STR16(InstallEventBase, deviceType),
    ZTR_U32(InstallEventBase, installTime),
    oru::SerField(oru::ser_type::kUInt8, "installModificationFlags", 0,
                  ORU_SER_OFFSET_SIZE(InstallEventBase, installModificationFlags)),
    ZTR_BYTES(InstallEventBase, installationId),
    ZTR_U32(InstallEventBase, windowsPartitionOnMacStatus),
    oru::SerField(oru::ser_type::kUInt8, "webVisitorId", oru::ser_flags::kArray,
                  ORU_SER_OFFSET_SIZE(InstallEventBase, webVisitorId)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kInstallEventBaseDescriptor{
    0x3FCA3403, "InstallEventBase", static_cast<uint32_t>(sizeof(InstallEventBase)), kInstallEventBaseFields,
    &oru::SerObjDescriptorImpl<InstallEventBase>::kOperations};
inline constinit const oru::SerObjDescriptor* const InstallEventBase_SerObjTraits::descriptor =
    &kInstallEventBaseDescriptor;

struct UninstallEvent {
  InstallEventBase base;
};
ORU_SER_OBJECT(UninstallEvent, 0x914BC16A);
inline constexpr oru::SerFieldDescriptor kUninstallEventFields[] = {
    oru::SerField(0x3FCA3403, "", oru::ser_flags::kStruct, ORU_SER_OFFSET_SIZE(UninstallEvent, base)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUninstallEventDescriptor{
    0x914BC16A, "UninstallEvent", static_cast<uint32_t>(sizeof(UninstallEvent)), kUninstallEventFields,
    &oru::SerObjDescriptorImpl<UninstallEvent>::kOperations};
inline constinit const oru::SerObjDescriptor* const UninstallEvent_SerObjTraits::descriptor =
    &kUninstallEventDescriptor;

struct StatisticsEnvelope {
  uint32_t statId_ = 0;
  uint32_t flags_ = 0;
  ByteVector buffer_;
  uint32_t rsaKeyId_ = 0;
  ByteVector aesKeyEncryptedWithRsa_;
};
ORU_SER_OBJECT(StatisticsEnvelope, 0xAD8E88F2);
inline constexpr oru::SerFieldDescriptor kStatisticsEnvelopeFields[] = {
    ZTR_U32(StatisticsEnvelope, statId_), ZTR_U32(StatisticsEnvelope, flags_), ZTR_BYTES(StatisticsEnvelope, buffer_),
    ZTR_U32(StatisticsEnvelope, rsaKeyId_), ZTR_BYTES(StatisticsEnvelope, aesKeyEncryptedWithRsa_),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kStatisticsEnvelopeDescriptor{
    0xAD8E88F2, "StatisticsEnvelope", static_cast<uint32_t>(sizeof(StatisticsEnvelope)), kStatisticsEnvelopeFields,
    &oru::SerObjDescriptorImpl<StatisticsEnvelope>::kOperations};
inline constinit const oru::SerObjDescriptor* const StatisticsEnvelope_SerObjTraits::descriptor =
    &kStatisticsEnvelopeDescriptor;

struct UserAdditionalData {
  uint32_t dataKey = 0;
  ByteVector data;
};
ORU_SER_OBJECT(UserAdditionalData, 0x52519C10);
inline constexpr oru::SerFieldDescriptor kUserAdditionalDataFields[] = {
    ZTR_U32(UserAdditionalData, dataKey), ZTR_BYTES(UserAdditionalData, data), oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kUserAdditionalDataDescriptor{
    0x52519C10, "UserAdditionalData", static_cast<uint32_t>(sizeof(UserAdditionalData)), kUserAdditionalDataFields,
    &oru::SerObjDescriptorImpl<UserAdditionalData>::kOperations};
inline constinit const oru::SerObjDescriptor* const UserAdditionalData_SerObjTraits::descriptor =
    &kUserAdditionalDataDescriptor;

struct ClientRequestData {
  uint32_t requestId = 0;
  ByteVector data;
  uint16_t clientProductInfo = 0;
  uint32_t requestFlags_ = 0;
  oru::types::vector_t<UserAdditionalData> userAdditionalData;
  // The request's context (initiator, reason); this module sends none.
  uint8_t contextInitiatorId = 0;
  uint8_t contextReason = 0;
  uint8_t hasContext = 0;
};
ORU_SER_OBJECT(ClientRequestData, 0x3E03C2A5);
inline constexpr oru::SerFieldDescriptor kClientRequestDataFields[] = {
    ZTR_U32(ClientRequestData, requestId),
    ZTR_BYTES(ClientRequestData, data),
    oru::SerField(oru::ser_type::kUInt16, "clientProductInfo", 0,
                  ORU_SER_OFFSET_SIZE(ClientRequestData, clientProductInfo)),
    ZTR_U32(ClientRequestData, requestFlags_),
    oru::SerVectorField(0x52519C10, "userAdditionalData", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(ClientRequestData, userAdditionalData),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<UserAdditionalData>>::kHelper),
    oru::SerField(oru::ser_type::kUInt8, "contextInitiatorId", 0,
                  ORU_SER_OFFSET_SIZE(ClientRequestData, contextInitiatorId)),
    oru::SerField(oru::ser_type::kUInt8, "contextReason", 0, ORU_SER_OFFSET_SIZE(ClientRequestData, contextReason)),
    oru::SerField(oru::ser_type::kUInt8, "hasContext", 0, ORU_SER_OFFSET_SIZE(ClientRequestData, hasContext)),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kClientRequestDataDescriptor{
    0x3E03C2A5, "ClientRequestData", static_cast<uint32_t>(sizeof(ClientRequestData)), kClientRequestDataFields,
    &oru::SerObjDescriptorImpl<ClientRequestData>::kOperations};
inline constinit const oru::SerObjDescriptor* const ClientRequestData_SerObjTraits::descriptor =
    &kClientRequestDataDescriptor;

// The members this module sets; the rest of the request is the host's.
struct InfrastructureRequest {
  uint8_t machineId[16] = {};
  uint8_t productMajor = 0;
  uint8_t productMinor = 0;
  uint8_t productBuild = 0;
  uint16_t productRevision = 0;
  uint8_t hotfixMark = 0;
  uint8_t productType = 0;
  uint32_t requestKind = 0;
  oru::types::vector_t<ClientRequestData> clientRequests;
};
ORU_SER_OBJECT(InfrastructureRequest, 0x22C4BFEF);
inline constexpr oru::SerFieldDescriptor kInfrastructureRequestFields[] = {
    oru::SerField(oru::ser_type::kUInt8, "machineId", oru::ser_flags::kArray,
                  ORU_SER_OFFSET_SIZE(InfrastructureRequest, machineId)),
    oru::SerField(oru::ser_type::kUInt8, "productMajor", 0, ORU_SER_OFFSET_SIZE(InfrastructureRequest, productMajor)),
    oru::SerField(oru::ser_type::kUInt8, "productMinor", 0, ORU_SER_OFFSET_SIZE(InfrastructureRequest, productMinor)),
    oru::SerField(oru::ser_type::kUInt8, "productBuild", 0, ORU_SER_OFFSET_SIZE(InfrastructureRequest, productBuild)),
    oru::SerField(oru::ser_type::kUInt16, "productRevision", 0,
                  ORU_SER_OFFSET_SIZE(InfrastructureRequest, productRevision)),
    oru::SerField(oru::ser_type::kUInt8, "hotfixMark", 0, ORU_SER_OFFSET_SIZE(InfrastructureRequest, hotfixMark)),
    oru::SerField(oru::ser_type::kUInt8, "productType", 0, ORU_SER_OFFSET_SIZE(InfrastructureRequest, productType)),
    ZTR_U32(InfrastructureRequest, requestKind),
    oru::SerVectorField(0x3E03C2A5, "clientRequests", oru::ser_flags::kStructVector,
                        ORU_SER_OFFSET_SIZE(InfrastructureRequest, clientRequests),
                        &oru::SerVectorHelperImpl<oru::types::vector_t<ClientRequestData>>::kHelper),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kInfrastructureRequestDescriptor{
    0x22C4BFEF, "InfrastructureRequest", static_cast<uint32_t>(sizeof(InfrastructureRequest)),
    kInfrastructureRequestFields, &oru::SerObjDescriptorImpl<InfrastructureRequest>::kOperations};
inline constinit const oru::SerObjDescriptor* const InfrastructureRequest_SerObjTraits::descriptor =
    &kInfrastructureRequestDescriptor;

#undef ZTR_U32
#undef ZTR_STR8
#undef ZTR_STR16
#undef ZTR_BYTES

// A structure with its descriptor, for the host's structure serializer.
struct StructureRef {
  const void* value = nullptr;
  const oru::SerObjDescriptor* descriptor = nullptr;
  oru::IAllocator* allocator = nullptr;
};
struct WriteBuffer {
  uint8_t* data = nullptr;
  uint32_t size = 0;
};

struct IStructureSerializer : oru::IObject {
  static constexpr oru::iid_t iid = 0x08C25A9C;

  // Writes into the caller's buffer; 0x80000044 when it is too small.
  virtual oru::result_t Write(const StructureRef& structure, uint32_t reserved, void** unused, WriteBuffer* buffer,
                              uint32_t flags) = 0;  // slot 3
  // The size Write needs, in *size (0x80000044 allowed as an answer).
  virtual oru::result_t Measure(const StructureRef& structure, void** unused, uint32_t* size,
                                uint32_t flags) = 0;  // slot 4

 protected:
  ~IStructureSerializer() = default;
};

}  // namespace dnx

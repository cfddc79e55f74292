// The records the cloud network can ask the product for by serialization id
// (the id is also the data id asked), serialized by the host's binary
// serializer: the portal user and hardware ids, the OS and the product.
// GUIDs held as 16 bytes keep the order their digit pairs are written in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace dnx {

using oru::SerEndField;
using oru::SerField;
using oru::SerVectorField;

struct QptUserId {
  uint8_t userId[16] = {};
};
ORU_SER_OBJECT(QptUserId, 0xEE96BDD1);
inline constexpr oru::SerFieldDescriptor kQptUserIdFields[] = {
    SerField(oru::ser_type::kUInt8, "userId", oru::ser_flags::kArray, ORU_SER_OFFSET_SIZE(QptUserId, userId)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kQptUserIdDescriptor{0xEE96BDD1, "QptUserId",
                                                            static_cast<uint32_t>(sizeof(QptUserId)), kQptUserIdFields,
                                                            &oru::SerObjDescriptorImpl<QptUserId>::kOperations};
inline constinit const oru::SerObjDescriptor* const QptUserId_SerObjTraits::descriptor = &kQptUserIdDescriptor;

struct QptHardwareId {
  oru::types::vector_t<uint8_t> hardwareId;
};
ORU_SER_OBJECT(QptHardwareId, 0x224BA655);
inline constexpr oru::SerFieldDescriptor kQptHardwareIdFields[] = {
    SerVectorField(oru::ser_type::kUInt8, "hardwareId", oru::ser_flags::kVector,
                   ORU_SER_OFFSET_SIZE(QptHardwareId, hardwareId),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<uint8_t>>::kHelper),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kQptHardwareIdDescriptor{
    0x224BA655, "QptHardwareId", static_cast<uint32_t>(sizeof(QptHardwareId)), kQptHardwareIdFields,
    &oru::SerObjDescriptorImpl<QptHardwareId>::kOperations};
inline constinit const oru::SerObjDescriptor* const QptHardwareId_SerObjTraits::descriptor = &kQptHardwareIdDescriptor;

struct OsStatisticInfo {
  uint32_t platformId = 0;
  uint32_t osMajor = 0;
  uint32_t osMinor = 0;
  uint32_t build = 0;
  oru::string16_t servicePack;
  oru::string16_t edition;
  uint32_t osProperties = 0;
  uint8_t processorType = 0;
};
ORU_SER_OBJECT(OsStatisticInfo, 0xBD8F6221);
inline constexpr oru::SerFieldDescriptor kOsStatisticInfoFields[] = {
    SerField(oru::ser_type::kUInt32, "platformId", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, platformId)),
    SerField(oru::ser_type::kUInt32, "osMajor", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, osMajor)),
    SerField(oru::ser_type::kUInt32, "osMinor", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, osMinor)),
    SerField(oru::ser_type::kUInt32, "build", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, build)),
    SerField(oru::ser_type::kString16, "servicePack", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, servicePack)),
    SerField(oru::ser_type::kString16, "edition", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, edition)),
    SerField(oru::ser_type::kUInt32, "osProperties", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, osProperties)),
    SerField(oru::ser_type::kUInt8, "processorType", 0, ORU_SER_OFFSET_SIZE(OsStatisticInfo, processorType)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kOsStatisticInfoDescriptor{
    0xBD8F6221, "OsStatisticInfo", static_cast<uint32_t>(sizeof(OsStatisticInfo)), kOsStatisticInfoFields,
    &oru::SerObjDescriptorImpl<OsStatisticInfo>::kOperations};
inline constinit const oru::SerObjDescriptor* const OsStatisticInfo_SerObjTraits::descriptor =
    &kOsStatisticInfoDescriptor;

struct ModuleVersionNumber {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t revision = 0;
  uint16_t build = 0;
};
ORU_SER_OBJECT(ModuleVersionNumber, 0xD9147425);
inline constexpr oru::SerFieldDescriptor kModuleVersionNumberFields[] = {
    SerField(oru::ser_type::kUInt16, "major", 0, ORU_SER_OFFSET_SIZE(ModuleVersionNumber, major)),
    SerField(oru::ser_type::kUInt16, "minor", 0, ORU_SER_OFFSET_SIZE(ModuleVersionNumber, minor)),
    SerField(oru::ser_type::kUInt16, "revision", 0, ORU_SER_OFFSET_SIZE(ModuleVersionNumber, revision)),
    SerField(oru::ser_type::kUInt16, "build", 0, ORU_SER_OFFSET_SIZE(ModuleVersionNumber, build)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kModuleVersionNumberDescriptor{
    0xD9147425, "ModuleVersionNumber", static_cast<uint32_t>(sizeof(ModuleVersionNumber)),
    kModuleVersionNumberFields, &oru::SerObjDescriptorImpl<ModuleVersionNumber>::kOperations};
inline constinit const oru::SerObjDescriptor* const ModuleVersionNumber_SerObjTraits::descriptor =
    &kModuleVersionNumberDescriptor;

struct ModuleInfoParsed {
  oru::string16_t name;
  ModuleVersionNumber versionNumber;
};
ORU_SER_OBJECT(ModuleInfoParsed, 0x776A3E46);
inline constexpr oru::SerFieldDescriptor kModuleInfoParsedFields[] = {
    SerField(oru::ser_type::kString16, "name", 0, ORU_SER_OFFSET_SIZE(ModuleInfoParsed, name)),
    SerField(0xD9147425, "versionNumber", oru::ser_flags::kStruct, ORU_SER_OFFSET_SIZE(ModuleInfoParsed, versionNumber)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kModuleInfoParsedDescriptor{
    0x776A3E46, "ModuleInfoParsed", static_cast<uint32_t>(sizeof(ModuleInfoParsed)), kModuleInfoParsedFields,
    &oru::SerObjDescriptorImpl<ModuleInfoParsed>::kOperations};
inline constinit const oru::SerObjDescriptor* const ModuleInfoParsed_SerObjTraits::descriptor =
    &kModuleInfoParsedDescriptor;

struct GuidWrapper {
  uint8_t guid[16] = {};
};
ORU_SER_OBJECT(GuidWrapper, 0xCA896B41);
inline constexpr oru::SerFieldDescriptor kGuidWrapperFields[] = {
    SerField(oru::ser_type::kUInt8, "guid", oru::ser_flags::kArray, ORU_SER_OFFSET_SIZE(GuidWrapper, guid)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kGuidWrapperDescriptor{0xCA896B41, "GuidWrapper",
                                                              static_cast<uint32_t>(sizeof(GuidWrapper)),
                                                              kGuidWrapperFields,
                                                              &oru::SerObjDescriptorImpl<GuidWrapper>::kOperations};
inline constinit const oru::SerObjDescriptor* const GuidWrapper_SerObjTraits::descriptor = &kGuidWrapperDescriptor;

// An optional byte: the value, then its has-value flag.
struct OptionalU8 {
  uint8_t value = 0;
  uint8_t hasValue = 0;
};

struct ProductStatisticInfo {
  oru::types::vector_t<ModuleInfoParsed> modulesInfo;
  oru::types::vector_t<GuidWrapper> patchesInfo;
  uint32_t updateTarget = 0;
  OptionalU8 bundleProductType;
};
ORU_SER_OBJECT(ProductStatisticInfo, 0x0490077B);
inline constexpr oru::SerFieldDescriptor kProductStatisticInfoFields[] = {
    SerVectorField(0x776A3E46, "modulesInfo", oru::ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(ProductStatisticInfo, modulesInfo),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<ModuleInfoParsed>>::kHelper),
    SerVectorField(0xCA896B41, "patchesInfo", oru::ser_flags::kStructVector,
                   ORU_SER_OFFSET_SIZE(ProductStatisticInfo, patchesInfo),
                   &oru::SerVectorHelperImpl<oru::types::vector_t<GuidWrapper>>::kHelper),
    SerField(oru::ser_type::kUInt32, "updateTarget", 0, ORU_SER_OFFSET_SIZE(ProductStatisticInfo, updateTarget)),
    SerField(oru::ser_type::kUInt8, "bundleProductType", oru::ser_flags::kOptionalLast,
             ORU_SER_OFFSET_SIZE(ProductStatisticInfo, bundleProductType)),
    SerEndField()};
inline constexpr oru::SerObjDescriptor kProductStatisticInfoDescriptor{
    0x0490077B, "ProductStatisticInfo", static_cast<uint32_t>(sizeof(ProductStatisticInfo)),
    kProductStatisticInfoFields, &oru::SerObjDescriptorImpl<ProductStatisticInfo>::kOperations};
inline constinit const oru::SerObjDescriptor* const ProductStatisticInfo_SerObjTraits::descriptor =
    &kProductStatisticInfoDescriptor;

}  // namespace dnx

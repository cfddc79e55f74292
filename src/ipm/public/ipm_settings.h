// The settings of the host task "IpmService" that the module adjusts before
// they take effect: the custom content folder, the switch the loader turns
// off, and the address of the content index. The other fields belong to the
// host task.
//
// The structure and its descriptor are defined here, header-only, so that
// the host can make the task's settings it hands the module to adjust.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace in_product_marketing {

inline constexpr const char16_t* kIpmServiceTaskName = u"IpmService";

struct IpmSettings {
  oru::string16_t customFolder;
  oru::string16_t text2;
  uint32_t value3 = 0;
  bool switch4 = true;  // turned off by the loader
  bool flag5 = false;
  oru::string16_t text6;
  uint32_t value7 = 0;
  oru::string16_t indexUrl;
  oru::types::vector_t<oru::types::vector_t<uint8_t>> blobs9;
  oru::string16_t text10;
  oru::types::vector_t<uint8_t> bytes11;
  oru::types::vector_t<uint8_t> bytes12;
};
ORU_SER_OBJECT(IpmSettings, 0x3E5E8913);

namespace ipm_settings_detail {
using Bytes = oru::types::vector_t<uint8_t>;
// The element of the vector of byte vectors: a byte vector.
inline constexpr oru::SerFieldDescriptor kByteVectorRecord[] = {
    oru::SerTypeRecord(oru::ser_type::kUInt8, oru::ser_flags::kVector, sizeof(Bytes), nullptr, nullptr,
                       &oru::SerVectorHelperImpl<Bytes>::kHelper),
    oru::SerEndField()};
}  // namespace ipm_settings_detail

inline constexpr oru::SerFieldDescriptor kIpmSettingsFields[] = {
    oru::SerField(oru::ser_type::kString16, "customFolder", 0, ORU_SER_OFFSET_SIZE(IpmSettings, customFolder)),
    oru::SerField(oru::ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text2)),
    oru::SerField(oru::ser_type::kUInt32, "value3", 0, ORU_SER_OFFSET_SIZE(IpmSettings, value3)),
    oru::SerField(oru::ser_type::kBool, "switch4", 0, ORU_SER_OFFSET_SIZE(IpmSettings, switch4)),
    oru::SerField(oru::ser_type::kBool, "flag5", 0, ORU_SER_OFFSET_SIZE(IpmSettings, flag5)),
    oru::SerField(oru::ser_type::kString16, "text6", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text6)),
    oru::SerField(oru::ser_type::kUInt32, "value7", 0, ORU_SER_OFFSET_SIZE(IpmSettings, value7)),
    oru::SerField(oru::ser_type::kString16, "indexUrl", 0, ORU_SER_OFFSET_SIZE(IpmSettings, indexUrl)),
    oru::SerTypedField(oru::ser_flags::kKindTyped, "blobs9", oru::ser_flags::kVector,
                       ORU_SER_OFFSET_SIZE(IpmSettings, blobs9), ipm_settings_detail::kByteVectorRecord),
    oru::SerField(oru::ser_type::kString16, "text10", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text10)),
    oru::SerVectorField(oru::ser_type::kUInt8, "bytes11", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(IpmSettings, bytes11),
                        &oru::SerVectorHelperImpl<ipm_settings_detail::Bytes>::kHelper),
    oru::SerVectorField(oru::ser_type::kUInt8, "bytes12", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(IpmSettings, bytes12),
                        &oru::SerVectorHelperImpl<ipm_settings_detail::Bytes>::kHelper),
    oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kIpmSettingsDescriptor{
    IpmSettings_SerObjTraits::eIID, "in_product_marketing::IpmSettings", static_cast<uint32_t>(sizeof(IpmSettings)),
    kIpmSettingsFields, &oru::SerObjDescriptorImpl<IpmSettings>::kOperations};
inline constinit const oru::SerObjDescriptor* const IpmSettings_SerObjTraits::descriptor = &kIpmSettingsDescriptor;

}  // namespace in_product_marketing

#include "ipm/public/ipm_settings.h"

namespace in_product_marketing {

namespace {

using oru::SerEndField;
using oru::SerField;
using oru::SerTypedField;
using oru::SerVectorField;
namespace ser_flags = oru::ser_flags;
namespace ser_type = oru::ser_type;

using Bytes = oru::types::vector_t<uint8_t>;

// The element of the vector of byte vectors: a byte vector.
constinit const oru::SerFieldDescriptor kByteVectorRecord[] = {
    oru::SerTypeRecord(ser_type::kUInt8, ser_flags::kVector, sizeof(Bytes), nullptr, nullptr,
                       &oru::SerVectorHelperImpl<Bytes>::kHelper),
    SerEndField()};

}  // namespace

constinit const oru::SerFieldDescriptor kIpmSettingsFields[] = {
    SerField(ser_type::kString16, "customFolder", 0, ORU_SER_OFFSET_SIZE(IpmSettings, customFolder)),
    SerField(ser_type::kString16, "text2", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text2)),
    SerField(ser_type::kUInt32, "value3", 0, ORU_SER_OFFSET_SIZE(IpmSettings, value3)),
    SerField(ser_type::kBool, "switch4", 0, ORU_SER_OFFSET_SIZE(IpmSettings, switch4)),
    SerField(ser_type::kBool, "flag5", 0, ORU_SER_OFFSET_SIZE(IpmSettings, flag5)),
    SerField(ser_type::kString16, "text6", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text6)),
    SerField(ser_type::kUInt32, "value7", 0, ORU_SER_OFFSET_SIZE(IpmSettings, value7)),
    SerField(ser_type::kString16, "indexUrl", 0, ORU_SER_OFFSET_SIZE(IpmSettings, indexUrl)),
    SerTypedField(ser_flags::kKindTyped, "blobs9", ser_flags::kVector, ORU_SER_OFFSET_SIZE(IpmSettings, blobs9),
                  kByteVectorRecord),
    SerField(ser_type::kString16, "text10", 0, ORU_SER_OFFSET_SIZE(IpmSettings, text10)),
    SerVectorField(ser_type::kUInt8, "bytes11", ser_flags::kVector, ORU_SER_OFFSET_SIZE(IpmSettings, bytes11),
                   &oru::SerVectorHelperImpl<Bytes>::kHelper),
    SerVectorField(ser_type::kUInt8, "bytes12", ser_flags::kVector, ORU_SER_OFFSET_SIZE(IpmSettings, bytes12),
                   &oru::SerVectorHelperImpl<Bytes>::kHelper),
    SerEndField()};
ORU_PUBLISH_SER_OBJECT(IpmSettings, "in_product_marketing::IpmSettings", kIpmSettingsFields);

}  // namespace in_product_marketing

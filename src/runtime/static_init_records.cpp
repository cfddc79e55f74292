#include "runtime/static_init_records.h"

namespace oru {

namespace {
constinit const SerFieldDescriptor kFileInfoFields[] = {
    SerField(ser_type::kString16, "filename", 0, ORU_SER_OFFSET_SIZE(FileInfo, filename)),
    SerField(ser_type::kString16, "path", 0, ORU_SER_OFFSET_SIZE(FileInfo, path)),
    SerField(ser_type::kUInt32, "status", 0, ORU_SER_OFFSET_SIZE(FileInfo, status)),
    SerField(ser_type::kString16, "apply_reaction", 0, ORU_SER_OFFSET_SIZE(FileInfo, apply_reaction)),
    SerField(ser_type::kDateTime, "apply_period", 0, ORU_SER_OFFSET_SIZE(FileInfo, apply_period)),
    SerField(ser_type::kUInt32, "file_type", 0, ORU_SER_OFFSET_SIZE(FileInfo, file_type)),
    SerField(ser_type::kString16, "fix_name", 0, ORU_SER_OFFSET_SIZE(FileInfo, fix_name)),
    SerEndField()};
}  // namespace

ORU_PUBLISH_SER_OBJECT(FileInfo, "FileInfo", kFileInfoFields);

}  // namespace oru

namespace bl {

namespace {
constinit const oru::SerFieldDescriptor kUserAdditionalDataFields[] = {
    oru::SerField(oru::ser_type::kUInt32, "dataKey", 0, ORU_SER_OFFSET_SIZE(UserAdditionalData, dataKey)),
    oru::SerVectorField(oru::ser_type::kUInt8, "data", oru::ser_flags::kVector,
                        ORU_SER_OFFSET_SIZE(UserAdditionalData, data),
                        &oru::SerVectorHelperImpl<oru::blob_t>::kHelper),
    oru::SerEndField()};
}  // namespace

ORU_PUBLISH_SER_OBJECT(UserAdditionalData, "UserAdditionalData", kUserAdditionalDataFields);

}  // namespace bl

#include "updates/public/error_info.h"

namespace updates {

namespace {

using oru::SerEndField;
using oru::SerField;
namespace ser_type = oru::ser_type;

constinit const oru::SerFieldDescriptor kErrorInfoFields[] = {
    SerField(ser_type::kUInt32, "error_type", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, error_type)),
    SerField(ser_type::kUInt32, "error_system", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, error_system)),
    SerField(ser_type::kUInt32, "error_detail", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, error_detail)),
    SerField(ser_type::kString16, "error_info", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, error_info)),
    SerField(ser_type::kString16, "root_index_file_name", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, root_index_file_name)),
    SerField(ser_type::kString16, "update_date_local", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, update_date_local)),
    SerField(ser_type::kString16, "update_date_server", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, update_date_server)),
    SerField(ser_type::kDateTime, "last_update_time", 0, ORU_SER_OFFSET_SIZE(ErrorInfo, last_update_time)),
    SerEndField()};

}  // namespace

ORU_PUBLISH_SER_OBJECT(ErrorInfo, "ErrorInfo", kErrorInfoFields);

}  // namespace updates

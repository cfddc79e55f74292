// The error-information record through which the product reports single
// errors and state events as statistics. A record owns its texts; it is a
// plain value, locked by its owner.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"

namespace updates {

struct ErrorInfo {
  uint32_t error_type = 0;
  uint32_t error_system = 0;
  uint32_t error_detail = 0;
  oru::string16_t error_info;
  oru::string16_t root_index_file_name;
  oru::string16_t update_date_local;
  oru::string16_t update_date_server;
  uint64_t last_update_time = 0;  // Windows file time, UTC
};
ORU_SER_OBJECT(ErrorInfo, oru::serids::kErrorInfo);

}  // namespace updates

// The records that carry the description of the computer and installation:
// the user-interface packets' CommonInfo with its DateTime, and the Error
// Watch, dump and URL-change structures with their own CommonInfo. Their
// descriptors are published at load. Plain values: their owner locks them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"
#include "updates/public/error_info.h"

namespace statistics {

struct DateTime {
  uint64_t value = 0;  // Windows file time, UTC
};
ORU_SER_OBJECT(DateTime, oru::serids::kDateTime);

// The user-interface packets' common part.
struct CommonInfo {
  oru::string8_t os_version;
  oru::string8_t os_sp;
  oru::string8_t product_localization;
  DateTime install_date;
  bool interactive_mode = false;
  oru::types::vector_t<uint8_t> machine_id;
  uint32_t session_id = 0xFFFFFFFF;
};
ORU_SER_OBJECT(CommonInfo, oru::serids::statistics::kCommonInfo);

namespace error_watch {

// The common part of the Error Watch, dump and URL-change structures.
struct CommonInfo {
  oru::string8_t os_version;
  oru::string8_t os_sp;
  oru::string8_t product_localization;
  oru::types::vector_t<uint8_t> machine_id;
  uint64_t date_time = 0;  // Windows file time of sending
};
ORU_SER_OBJECT(CommonInfo, oru::serids::updates::kCommonInfo);

// Never filled by this system.
struct CertVerificationError {};
ORU_SER_OBJECT(CertVerificationError, oru::serids::kCertVerificationError);
struct CertRevocationCheckError {};
ORU_SER_OBJECT(CertRevocationCheckError, oru::serids::kCertRevocationCheckError);

struct HttpsError {
  oru::types::vector_t<CertVerificationError> certVerificationErrors;
  oru::types::vector_t<CertRevocationCheckError> certRevocationCheckErrors;
};
ORU_SER_OBJECT(HttpsError, oru::serids::kHttpsError);

struct ProductErrorInfo {
  uint16_t version = 5;
  CommonInfo common_info;
  updates::ErrorInfo error_info;
  HttpsError https_error;
};
ORU_SER_OBJECT(ProductErrorInfo, oru::serids::kProductErrorInfo);

struct DumpInfo {
  uint32_t dump_type = 0;
  oru::string16_t root_index_file_name;
  oru::string16_t update_date_local;
  oru::string16_t fault_process_name;
  oru::string16_t fault_module_name;
  uint64_t last_update_time = 0;
  uint64_t dump_create_time = 0;
};
ORU_SER_OBJECT(DumpInfo, oru::serids::kDumpInfo);

struct ProductDumpInfo {
  uint16_t version = 1;
  CommonInfo common_info;
  DumpInfo dump_info;
};
ORU_SER_OBJECT(ProductDumpInfo, oru::serids::kProductDumpInfo);

struct UserUrlChange {
  oru::string16_t url;
  uint32_t editAction = 0;
  uint32_t urlAction = 0;
  bool inBases = false;
  uint8_t changeInitiator = 0;
  bool isPersistentChange = false;
  oru::string16_t referer;
};
ORU_SER_OBJECT(UserUrlChange, oru::serids::kUserUrlChange);

}  // namespace error_watch
}  // namespace statistics

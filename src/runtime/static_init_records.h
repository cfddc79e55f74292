// The serializable records the runtime and the business-logic core publish
// themselves: FileInfo (with the helper of a vector of them) and
// UserAdditionalData. Their descriptors exist from load to unload.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/variant.h"
#include "runtime/vector.h"

namespace oru {

struct FileInfo {
  string16_t filename;
  string16_t path;
  uint32_t status = 0;
  string16_t apply_reaction;
  uint64_t apply_period = 0;  // FILETIME count
  uint32_t file_type = 0;
  string16_t fix_name;
};
ORU_SER_OBJECT(FileInfo, serids::kFileInfo);

// The element access of a vector of FileInfo.
inline constexpr const SerVectorHelper* kFileInfoVectorHelper = &SerVectorHelperImpl<vector_t<FileInfo>>::kHelper;

}  // namespace oru

namespace bl {

struct UserAdditionalData {
  uint32_t dataKey = 0;
  oru::blob_t data;
};
ORU_SER_OBJECT(UserAdditionalData, oru::serids::kUserAdditionalData);

}  // namespace bl

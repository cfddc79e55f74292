// The statistics structure of one installed product patch.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/result.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"

namespace updates {

struct PatchInstallStatistics {
  std::array<uint8_t, 16> patchId{};
  std::array<uint8_t, 16> previousPatchId{};  // all zero: none before it
  int32_t installResult = 0;
  uint32_t errorCode = 0;  // the installer's own return value
};
ORU_SER_OBJECT(PatchInstallStatistics, oru::serids::kPatchInstallStatistics);

}  // namespace updates

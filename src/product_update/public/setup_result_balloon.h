// The balloon that tells the user how a silent setup run ended, with the
// error category setup left (9 for one it does not know).
#pragma once

#include <cstdint>

#include "runtime/ser_descriptor.h"

namespace bl::product_update {

inline constexpr uint32_t kSetupResultBalloonId = 0x40028;

struct SetupResultBalloon {
  uint32_t errorCategory = 0;
};
ORU_SER_OBJECT(SetupResultBalloon, 0x037E0DB0);

}  // namespace bl::product_update

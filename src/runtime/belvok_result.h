// Result codes at the boundary to the older framework, which names a few
// failures and success values differently.
#pragma once

#include "runtime/iobject.h"

namespace bv_oru {

// For codes that leave the module through an interface of the older framework.
oru::result_t OruResultToBelvokError(oru::result_t code) noexcept;

// For codes that the older framework returns to the module.
oru::result_t BelvokErrorToOruResult(oru::result_t code) noexcept;

}  // namespace bv_oru

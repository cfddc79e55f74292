// Which base products the edition works beside: the version each base type
// needs and which product types are supported, with or without full
// integration. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "edition/public/product_detector.h"

namespace edition {

struct ProductTypeSupport {
  bool supported = false;
  bool fullIntegration = false;
};

// Base type 0 needs major version 18 or higher, type 4 version 1 or higher;
// any other type is never supported.
bool IsSupportedBaseVersion(mv_product::id type, uint16_t major_version);

// `vant_available` is the base product's "%IsVantAvailable%": exactly "0"
// makes any type supported without full integration; else the type name
// decides: "trq" and "wob" supported, "dru", "vesk" and "lumo" with full
// integration, every other name not.
ProductTypeSupport SupportOfProductType(std::u16string_view type_name, std::u16string_view vant_available);

}  // namespace edition

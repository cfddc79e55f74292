#include "edition/base_product_support.h"

#include "contracts/product_info/bundle_product_type.h"

namespace edition {

bool IsSupportedBaseVersion(mv_product::id type, uint16_t major_version) {
  switch (type) {
    case mv_product::id::Dru:
      return major_version >= 18;
    case mv_product::id::Lumo:
      return major_version >= 1;
    default:
      return false;
  }
}

ProductTypeSupport SupportOfProductType(std::u16string_view type_name, std::u16string_view vant_available) {
  if (vant_available == std::u16string_view(u"0")) return {true, false};
  uint32_t number = 0;
  if (VpnBundleSettingsProvider::ParseBundleProductType(type_name, &number) != oru::sOk) return {};
  switch (number) {
    case 1:
    case 6:
      return {true, false};
    case 2:
    case 3:
    case 8:
      return {true, true};
    default:
      return {};
  }
}

}  // namespace edition

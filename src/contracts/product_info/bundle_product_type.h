// The maker's product types, numbered as installers and bundles name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/result.h"

namespace edition {

struct ProductTypeName {
  uint32_t number;
  const char* name;
};

inline constexpr ProductTypeName kProductTypeNames[] = {
    {0, "Undefined"}, {1, "trq"}, {2, "dru"},  {3, "vesk"}, {4, "pluxpc"}, {5, "pluxfs"},
    {6, "wob"},       {7, "vant"}, {8, "lumo"}, {9, "twq"},  {10, "hov"},   {11, "qel"},
};

inline constexpr oru::clsid_t kVpnBundleSettingsProviderLogicId = 0x061AD947;
// The bundle type when none is known.
inline constexpr int32_t kUnknownBundleType = -1;

// The base product's type name, as its product-information library gives it.
struct IBaseProductType : oru::IObject {
  static constexpr oru::iid_t iid = 0xF0279324;
  virtual oru::result_t GetBaseProductType(oru::string8_t& type) = 0;  // slot 3

 protected:
  ~IBaseProductType() = default;
};

// The bundle this installation belongs to: 0 standalone, all-ones unknown.
struct IVpnBundleProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x9F594A22;
  virtual oru::result_t GetBundleProductType(int32_t* type) = 0;  // slot 3

 protected:
  ~IVpnBundleProvider() = default;
};

struct VpnBundleSettingsProvider {
  // The number of the entry whose name equals `text` exactly, character by
  // character: 0; no such entry: 0x8000004C, `number` untouched.
  static oru::result_t ParseBundleProductType(std::u16string_view text, uint32_t* number) noexcept {
    for (const ProductTypeName& entry : kProductTypeNames) {
      const std::string_view name(entry.name);
      if (name.size() != text.size()) continue;
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        same = static_cast<char16_t>(static_cast<unsigned char>(name[i])) == text[i];
      }
      if (!same) continue;
      if (number != nullptr) *number = entry.number;
      return oru::sOk;
    }
    return oru::eNotFound;
  }
};

}  // namespace edition

// The product's shortcuts in the product's language: which name and
// description a shortcut has in the current locale.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace edition {

// One shortcut's localized texts.
struct LocalizedShortcutInfo {
  oru::string8_t nameKey;  // the shortcut id + "Name"
  oru::string16_t localizedName;
  oru::string16_t localizedDescription;
};

struct ILocalizedShortcuts : oru::IObject {
  static constexpr oru::iid_t iid = 0xD42B374F;

  // 0 with the texts of `id` ("LaunchShortcut", ...); 0x8000004B when the
  // current locale has no name for it.
  virtual oru::result_t GetLocalizedShortcut(const oru::string8_t& id, LocalizedShortcutInfo* info) = 0;  // slot 3

 protected:
  ~ILocalizedShortcuts() = default;
};

}  // namespace edition

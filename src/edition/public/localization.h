// The host's localization services: the manager hands out one localizer (a
// string table and a file folder) per scope and culture; the culture record
// comes from the culture converter (ipm/public/culture_converter.h).
#pragma once

#include "ipm/public/culture_converter.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace edition {

struct ILocalizer : oru::IObject {
  static constexpr oru::iid_t iid = 0x2D7B41C6;

  // 0 with the text, 0x8000004C for a key the table lacks.
  virtual oru::result_t GetString(const char16_t* key, oru::string16_t* text) = 0;  // slot 3
  // 0 with the full path of the culture's file, 0x8000004C when it has none.
  virtual oru::result_t GetFilePath(const char16_t* name, oru::string16_t* path) = 0;  // slot 4

 protected:
  ~ILocalizer() = default;
};

struct ILocalizationManager : oru::IObject {
  static constexpr oru::iid_t iid = 0x9E168F3F;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  // The localizer of `scope` for the culture; `reserved` is null.
  virtual oru::result_t GetLocalizer(const char16_t* scope, const ipm::CultureInfo* culture, void* reserved,
                                     ILocalizer** localizer) = 0;  // slot 4

 protected:
  ~ILocalizationManager() = default;
};

}  // namespace edition

// The host's culture converter (class 0xBCE7112A): turns a product locale
// tag into a culture record and a culture code into its language name.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace ipm {

inline constexpr oru::clsid_t kCultureConverterClassId = 0xBCE7112A;

struct CultureInfo {
  uint32_t code = 8;
  oru::string8_t text1;  // joined to the language name with '-'
  oru::string8_t text2;  // the rebranding code
};

struct ICultureConverter : oru::IObject {
  static constexpr oru::iid_t iid = 0x465EBE3F;

  virtual oru::result_t FromDruFormat(const char* tag, CultureInfo* culture) = 0;  // slot 3
  virtual oru::result_t GetName(uint32_t code, oru::string8_t* name) = 0;          // slot 4

 protected:
  ~ICultureConverter() = default;
};

}  // namespace ipm

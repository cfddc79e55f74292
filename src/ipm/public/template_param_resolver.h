// The template parameter resolver: replaces the "<name>" placeholders of a
// text with the product's parameter values.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace ipm {

struct ITemplateParamResolver : oru::IObject {
  static constexpr oru::iid_t iid = 0x42E1A39E;

  // The value of one parameter.
  virtual oru::result_t Resolve(const oru::string16_t& name, oru::string16_t* value) = 0;  // slot 3
  // `text` with every placeholder replaced; 0.
  virtual oru::result_t Expand(const oru::string16_t& text, oru::string16_t* result) = 0;  // slot 4

 protected:
  ~ITemplateParamResolver() = default;
};

}  // namespace ipm

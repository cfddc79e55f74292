// The content type id of a content type's text id, for the components
// outside the module (the host's in-product message component among them).
#pragma once

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

namespace ipm {

inline constexpr oru::clsid_t kContentVersionConverterClassId = 0x1E462D87;

struct IContentVersionConverter : oru::IObject {
  static constexpr oru::iid_t iid = 0x617EEB91;

  // Always 0.
  virtual oru::result_t GetContentTypeId(const oru::string8_t& typeText, oru::types::serid_t* serid) = 0;  // slot 3

 protected:
  ~IContentVersionConverter() = default;
};

}  // namespace ipm

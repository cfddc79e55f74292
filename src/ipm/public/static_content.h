// The product's built-in in-product message content: loaded once by the
// component loader, offered to the host's in-product message component as a
// list of descriptors (index, content type, filter expression) and the raw
// content behind each.
#pragma once

#include <cstdint>

#include "ipm/public/content.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace ipm {

inline constexpr oru::clsid_t kStaticContentHolderClassId = 0xC552CF97;

struct StaticContentDescriptor {
  uint32_t index = 0;  // position in the holder's content list
  oru::types::serid_t serid = 0;
  oru::string16_t text;    // always empty
  oru::string8_t filter;   // aliases expanded
};

struct IStaticContentLoader : oru::IObject {
  static constexpr oru::iid_t iid = 0x7C18578F;

  // Loads the built-in content unless it is loaded; never reports failure.
  virtual void Load() = 0;  // slot 3

 protected:
  ~IStaticContentLoader() = default;
};

struct IStaticContentStore : oru::IObject {
  static constexpr oru::iid_t iid = 0xB650FD2D;

  // A copy of the descriptor list; what *descriptors held is released.
  virtual oru::result_t GetDescriptors(oru::types::vector_t<StaticContentDescriptor>* descriptors) = 0;  // slot 3
  // The content of a descriptor with a reference; 0x8000005E for an index
  // outside the list, *content untouched.
  virtual oru::result_t GetContent(const StaticContentDescriptor& descriptor,
                                   oru::objptr_t<IRawContent>* content) = 0;  // slot 4

 protected:
  ~IStaticContentStore() = default;
};

}  // namespace ipm

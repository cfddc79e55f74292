// The host's XML storages: a document's elements as storage nodes, their
// attributes as the nodes' values.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/istorage.h"

namespace oru {

struct IXmlStorageFactory2 : IObject {
  static constexpr iid_t iid = 0x47EAA67D;

  // A new document whose root node has the name; `io` (may be null) is
  // where it is kept.
  virtual result_t CreateNewStorage(IIO* io, const string8_t& root_name, IStorage** storage) = 0;  // slot 3
  // The document `io` holds.
  virtual result_t OpenStorage(IIO* io, uint32_t flag, IStorage** storage) = 0;  // slot 4

 protected:
  ~IXmlStorageFactory2() = default;
};

}  // namespace oru

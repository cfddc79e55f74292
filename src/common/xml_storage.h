// The host's XML storages (IXmlStorageFactory2 0x47EAA67D) and the wrapper
// that opens one over an I/O object: a new document when there is nothing
// to read, else the document the object holds.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/service_locator.h"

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

namespace wrappers {

// The factory's answer, or the locator's or the size query's failure;
// nothing traced or thrown, `storage` written only by the factory.
result_t CreateXmlStorage(IServiceLocator* locator, IIO* io, bool flag, const string8_t& root_name,
                          IStorage** storage) noexcept;

}  // namespace wrappers
}  // namespace oru

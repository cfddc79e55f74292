#include "common/xml_storage.h"

#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru::wrappers {

result_t CreateXmlStorage(IServiceLocator* locator, IIO* io, bool flag, const string8_t& root_name,
                          IStorage** storage) noexcept {
  objptr_t<IXmlStorageFactory2> factory;
  if (const result_t rc = locator->GetInterface(IXmlStorageFactory2::iid, 0, factory.put_void()); rc < 0) return rc;
  if (!factory) return eUnexpected;
  uint64_t size = 0;
  if (io != nullptr) {
    if (const result_t rc = io->GetSize(&size); rc < 0) return rc;
  }
  if (size != 0) return factory->OpenStorage(io, flag ? 1u : 0u, storage);
  return factory->CreateNewStorage(io, root_name, storage);
}

}  // namespace oru::wrappers

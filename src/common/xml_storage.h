// The host's XML storages (IXmlStorageFactory2 0x47EAA67D) and the wrapper
// that opens one over an I/O object: a new document when there is nothing
// to read, else the document the object holds.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/service_locator.h"
#include "runtime/xml_storage.h"

namespace oru {

namespace wrappers {

// The factory's answer, or the locator's or the size query's failure;
// nothing traced or thrown, `storage` written only by the factory.
result_t CreateXmlStorage(IServiceLocator* locator, IIO* io, bool flag, const string8_t& root_name,
                          IStorage** storage) noexcept;

}  // namespace wrappers
}  // namespace oru

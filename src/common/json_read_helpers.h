// Reading a described structure from a JSON document through the host's
// JSON storage factory (0x2D52630A) and storage serializer. Failures throw
// oru::SystemException with the failing code; nothing is traced here.
#pragma once

#include "runtime/io.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace dnx_tools {

// A read-only JSON storage over the document in `io` (the factory's
// operation 4, mode 1, empty options).
oru::objptr_t<oru::IStorage> OpenJsonStorage(oru::IServiceLocator* locator, oru::IIO* io);

// Fills `value` from `storage` through the locator's IStorageSerializer2
// (flags 5); any result but 0 throws with "Deserialize" and the failure's
// place.
void Deserialize(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value, oru::IStorage* storage);

}  // namespace dnx_tools

// Described structures as JSON text in memory, through the host's JSON
// storage factory (0x2D52630A) and storage serializer. Failures throw
// oru::SystemException with the failing code; nothing is traced here.
#pragma once

#include "runtime/basic_string.h"
#include "runtime/istorage.h"
#include "runtime/json_storage.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace dnx_tools {

// A JSON storage over `io` with `options`, from the locator's
// IJsonStorageFactory.
oru::objptr_t<oru::IStorage> CreateJsonStorage(oru::IServiceLocator* locator, oru::IIO* io,
                                               const oru::JsonStorageOptions& options);

// `value` as one JSON document in `out` (replacing its text). The options'
// flag selects the serializer's mode: 5 when set, 4 when clear.
void SerializeToJsonText(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value,
                         const oru::JsonStorageOptions& options, oru::string8_t* out);

}  // namespace dnx_tools

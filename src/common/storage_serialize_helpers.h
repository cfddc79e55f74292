// Serialising a described structure into a host storage through the host's
// storage serializer, and the message of a serializer's failure. Failures
// throw oru::SystemException with the failing code; nothing is traced here.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/istorage.h"
#include "runtime/json_storage.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace dnx_tools {

// The operation text, then ", Object name: " and ", Field name: " with the
// names the error information (0xFEC74DE4) gives and, unless its index is
// 0xFFFFFFFF, ", Index: " and the index. Without such information: the
// operation text alone.
oru::string16_t FormatSerializationError(const char16_t* operation, oru::IObject* error);

// Serialises `value` into `storage` with `mode` through the locator's
// IStorageSerializer2, then flushes the storage.
void Serialize(oru::IServiceLocator* locator, const oru::anydescrptr_holder_t<>& value, oru::IStorage* storage,
               uint32_t mode);

}  // namespace dnx_tools

// Structures as JSON text, for traces and records: the host's JSON storage
// writes the document into a string through an in-memory I/O object, the
// host's storage serializer fills the storage from the structure's
// descriptor. Every failure throws (oru::CheckResultFailedException, or
// oru::GetInterfaceException for a missing host service); the text is
// complete only when the call returns. Every object taken is released on
// every path.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/istorage.h"
#include "runtime/json_storage.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"

namespace platform::helpers {

inline constexpr const char* kFormattingSource = "platform/source/platform/source/helpers/formatting";

// Makes `out` the JSON text of `value` described by `descriptor`, with the
// host's locator (the root object's). `flag` goes to the JSON storage
// unchanged: traces pass 0, statistics 1. After a throw `out` holds what was
// written so far.
oru::string8_t& FormatObject(oru::string8_t& out, const void* value, const oru::SerObjDescriptor* descriptor,
                             uint8_t flag);
// The same with the given locator (borrowed).
oru::string8_t& FormatObject(oru::IServiceLocator* locator, oru::string8_t& out, const void* value,
                             const oru::SerObjDescriptor* descriptor, uint8_t flag);

template <oru::SerializableStruct T>
oru::string8_t& FormatObject(oru::string8_t& out, const T& value, uint8_t flag = 0) {
  return FormatObject(out, &value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), flag);
}
template <oru::SerializableStruct T>
oru::string8_t& FormatObject(oru::IServiceLocator* locator, oru::string8_t& out, const T& value, uint8_t flag = 0) {
  return FormatObject(locator, out, &value, oru::SerObjDescriptorImpl<T>::GetDescriptor(), flag);
}

// An in-memory I/O object writing into `text` from position 0, with one
// reference for the caller; on failure its code and *io untouched.
oru::result_t CreateStringIO(oru::string8_t* text, oru::IIO** io) noexcept;

// Serialises the described value into the open `storage` with the host's
// storage serializer and flushes it (the flush's result is not checked).
void WriteValueToStorage(oru::IServiceLocator* locator, oru::IStorage* storage, const void* value,
                         const oru::SerObjDescriptor* descriptor);

}  // namespace platform::helpers

// The two-pass name read of the storage interface, shared by the host's
// storages: with no buffer the answer is the length with the terminating
// zero; with one, the name is copied and the answer is its length without
// it; a buffer that is too small gives 0x80000044 and the length needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/result.h"

namespace oru_host {

inline oru::result_t CopyStorageName(const std::string& name, char* buffer, uint32_t* length) {
  if (length == nullptr) return oru::eInvalidArgument;
  const auto size = static_cast<uint32_t>(name.size());
  if (buffer == nullptr) {
    *length = size + 1;
    return oru::sOk;
  }
  if (*length < size) {
    *length = size + 1;
    return oru::eBufferTooSmall;
  }
  if (size != 0) std::memcpy(buffer, name.data(), size);
  if (*length > size) buffer[size] = '\0';
  *length = size;
  return oru::sOk;
}

}  // namespace oru_host

// The host's secure storage (0xC4A51CDE): small numbered values kept
// protected by the host, and its restore interface (0x6CE9DFED), reached from
// it by QueryInterface. Implemented by the host; declared once here for the
// logics that use them.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

struct ISecureStorage : oru::IObject {
  static constexpr oru::iid_t iid = 0xC4A51CDE;

  // The bytes stored as value `number`.
  virtual oru::result_t ReadValue(uint32_t number, oru::types::vector_t<uint8_t>* value) = 0;  // slot 3
  virtual oru::result_t WriteValue(uint32_t number, const oru::types::vector_t<uint8_t>& value) = 0;  // slot 4

 protected:
  ~ISecureStorage() = default;
};

struct ISecureStorageRestore : oru::IObject {
  static constexpr oru::iid_t iid = 0x6CE9DFED;

  // Brings back the named entries from the storage's saved state; 0 on success.
  virtual oru::result_t RestoreEntries(const oru::types::vector_t<oru::string8_t>& names) = 0;  // slot 3
  // The product prepares to stop: the storage finishes what it keeps open.
  virtual oru::result_t OnPrepareToStop() = 0;  // slot 4

 protected:
  ~ISecureStorageRestore() = default;
};

// Reading a settings storage tree by node and value names: a storage failure
// becomes an exception that names the value or child that failed and its
// node, with the node's row and column when the storage knows them.
//
// Threading: as the storage; no state.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/exception.h"
#include "runtime/istorage.h"
#include "runtime/objptr.h"

namespace storage {

inline constexpr const char* kStorageHelpersSource = "_pdk/include/oru/util/helpers/storage";

class StorageException : public oru::ExceptionBase<StorageException, oru::ResultCodeException> {
 public:
  StorageException(uint32_t line, oru::result_t result, oru::string16_t message, uint32_t row, uint32_t column) noexcept
      : ExceptionBase(kStorageHelpersSource, line, result, static_cast<oru::string16_t&&>(message)),
        m_row(row),
        m_column(column) {}
  const char* what() const noexcept override { return "StorageException"; }
  uint32_t row() const noexcept { return m_row; }
  uint32_t column() const noexcept { return m_column; }

 private:
  uint32_t m_row;
  uint32_t m_column;
};

uint32_t GetChildCount(oru::IStorage* node);
oru::objptr_t<oru::IStorage> GetChild(oru::IStorage* node, uint32_t index);
oru::objptr_t<oru::IStorage> GetChild(oru::IStorage* node, const char* name);
oru::string8_t GetNodeName(oru::IStorage* node);
// False when the value is absent (0x80010102, 0x80010103 or 0x8000004C).
bool ReadUInt32(oru::IStorage* node, const char* name, uint32_t* value);
// The node's own value; absent is an error.
uint32_t ReadOwnUInt32(oru::IStorage* node);

}  // namespace storage

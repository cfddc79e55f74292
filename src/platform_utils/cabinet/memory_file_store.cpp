/*
 * Makes streams over a cabinet's bytes and for collected entries, which join the shared list only
 * when their streams are destroyed.
 */
#include "platform_utils/cabinet/memory_file_store.h"

#include <new>

namespace cabinet {

MemoryFileStore::MemoryFileStore() : m_state(std::make_shared<MemoryStoreState>()) {}

uint32_t MemoryFileStore::OpenRead(void* address, uint32_t count, std::unique_ptr<ExtractStream>* out) {
  if (out == nullptr || address == nullptr || count == 0) return kErrorBadArguments;
  auto* first = static_cast<uint8_t*>(address);
  // The constructor is noexcept, so a null pointer is the only sign of failure.
  std::unique_ptr<ExtractStream> stream(new (std::nothrow) MemoryReadStream(first, first + count));
  if (stream == nullptr) return kErrorOutOfMemory;
  *out = std::move(stream);
  return 0;
}

uint32_t MemoryFileStore::Create(const oru::string16_t& name, std::unique_ptr<ExtractStream>* out) {
  if (out == nullptr) return kErrorBadArguments;
  // Covers both the stream's allocation and its first reserve.
  try {
    *out = std::make_unique<MemoryWriteStream>(name, m_state);
    return 0;
  } catch (...) {
    return kErrorOutOfMemory;
  }
}

void MemoryFileStore::TakeFiles(ExtractedFiles& out) {
  // The caller's old entries end up here and are freed after the lock is released.
  ExtractedFiles taken;
  {
    std::lock_guard lock(m_state->mutex);
    taken.swap(m_state->files);
  }
  out.swap(taken);
}

}  // namespace cabinet

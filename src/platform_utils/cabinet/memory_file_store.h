// Makes memory streams: over a cabinet held in memory, and for entries
// collected in memory, which it hands over once their streams are gone.
//
// Threading: any thread; the list of finished entries is guarded by the
// store's lock. The store may go before its streams: its state lives on
// with them.
#pragma once

#include <cstdint>
#include <memory>

#include "platform_utils/cabinet/memory_streams.h"

namespace cabinet {

class MemoryFileStore {
 public:
  MemoryFileStore();
  virtual ~MemoryFileStore() = default;

  // A stream over the caller's `count` bytes at `address`, at the first of
  // them: 160 for a null `out`, address or count, 14 without memory.
  virtual uint32_t OpenRead(void* address, uint32_t count, std::unique_ptr<ExtractStream>* out);
  // A new entry named `name`: 160 for a null `out`, 14 without memory.
  virtual uint32_t Create(const oru::string16_t& name, std::unique_ptr<ExtractStream>* out);
  // The finished entries, in the order their streams were destroyed; the
  // store's list is empty afterwards.
  virtual void TakeFiles(ExtractedFiles& out);

 private:
  std::shared_ptr<MemoryStoreState> m_state;
};

}  // namespace cabinet

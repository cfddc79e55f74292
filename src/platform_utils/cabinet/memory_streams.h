// Extraction streams over bytes in memory: the caller's bytes of a cabinet,
// and a growing entry that goes to its store when the stream is destroyed.
//
// Threading: a stream is used by one thread at a time; the store's list is
// changed only under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform_utils/cabinet/extract_stream.h"
#include "runtime/basic_string.h"

namespace cabinet {

// One finished entry of a MemoryFileStore.
struct ExtractedFile {
  oru::string16_t name;
  std::vector<uint8_t> bytes;
};
using ExtractedFiles = std::vector<ExtractedFile>;

// What a store shares with its write streams.
struct MemoryStoreState {
  std::mutex mutex;
  ExtractedFiles files;  // in the order their streams were destroyed
};

// Read, write and seek over a range of bytes, the position counted from its
// first byte. Writing past the end grows the range by Reserve.
class MemoryStream : public ExtractStream {
 public:
  uint32_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  uint32_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  // From the start a negative distance gives 131 and one past the end 87;
  // from the current position a move before the first byte 131, past the
  // end 87; from the end a positive distance 87, one before the first byte
  // 131; another origin leaves the position.
  uint32_t Seek(int32_t distance, uint32_t origin, uint32_t* position) override;

  // The data as [first, end).
  virtual std::pair<uint8_t*, uint8_t*> GetRange() = 0;
  // Grows the data by `additional` bytes.
  virtual uint32_t Reserve(uint32_t additional) = 0;

 protected:
  uint64_t m_position = 0;
};

// The caller's bytes, not owned; writes stay inside them.
class MemoryReadStream final : public MemoryStream {
 public:
  MemoryReadStream(uint8_t* first, uint8_t* end) noexcept : m_first(first), m_end(end) {}
  std::pair<uint8_t*, uint8_t*> GetRange() override { return {m_first, m_end}; }
  // 50: the caller's bytes do not grow.
  uint32_t Reserve(uint32_t additional) override;

 private:
  uint8_t* m_first;
  uint8_t* m_end;
};

// An entry being extracted into memory.
class MemoryWriteStream final : public MemoryStream {
 public:
  static constexpr size_t kInitialCapacity = 40960;

  // Throws std::bad_alloc when the first capacity cannot be had.
  MemoryWriteStream(oru::string16_t name, std::shared_ptr<MemoryStoreState> store);
  // Appends the entry {name, bytes} to the store's list.
  ~MemoryWriteStream() override;

  std::pair<uint8_t*, uint8_t*> GetRange() override { return {m_bytes.data(), m_bytes.data() + m_bytes.size()}; }
  // Grows the size; a capacity that does not suffice is doubled first. 14
  // without memory.
  uint32_t Reserve(uint32_t additional) override;

 private:
  oru::string16_t m_name;
  std::shared_ptr<MemoryStoreState> m_store;
  std::vector<uint8_t> m_bytes;
};

}  // namespace cabinet

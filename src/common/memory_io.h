// A seekable in-memory I/O object over a caller's framework string, so that
// a host storage can write its document straight into a text the caller
// keeps. Reads copy from the position up to the text's end; writes at the
// position grow the text as needed; seeks below 0 land on 0; the size is the
// text's length.
//
// The string is not owned and must outlive the object. Counted in the module
// object count. Not synchronised: one thread at a time, as the string.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/json_storage.h"
#include "runtime/object_impl.h"

namespace dnx_tools {

class MemoryIO final : public oru::ObjectImpl<oru::IIO> {
 public:
  // Longest text a write grows the buffer to.
  static constexpr uint64_t kMaxLength = 0xFFFFFFFE;

  // Position 0; `max_length` lets tests reach the growth limit.
  explicit MemoryIO(oru::string8_t* buffer, uint64_t max_length = kMaxLength) noexcept
      : m_buffer(buffer), m_max_length(max_length) {}

  // Copies up to `count` bytes from the position and advances it.
  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  // Grows the text to position + count when it is shorter, then copies at
  // the position. When the text may not grow that far (0x80000042) and the
  // position lies inside it, only the part up to its end is written and
  // *written tells how much; any other growth failure is returned.
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  oru::result_t Tell(uint64_t* position) override;  // 0x80000043
  oru::result_t GetSize(uint64_t* size) override;
  oru::result_t SetSize(uint64_t size) override;  // 0x80000043

 private:
  ~MemoryIO() override = default;
  oru::result_t Grow(uint64_t length) noexcept;

  oru::string8_t* m_buffer;
  uint64_t m_position = 0;
  const uint64_t m_max_length;
};

// A MemoryIO over `buffer` at position 0, with one reference for the caller.
// A failed allocation is returned (0x80000041) and *io left alone; null
// arguments give 0x80000046.
oru::result_t CreateIOFromBuffer(oru::string8_t* buffer, oru::IIO** io) noexcept;

}  // namespace dnx_tools

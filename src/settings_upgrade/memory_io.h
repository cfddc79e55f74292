// The settings upgrade's in-memory byte stream: an owned copy of the bytes
// behind oru::IIO, over which an old settings registry is loaded and an
// exported settings file is read. Reads stop at the end; a write past the
// end grows the stream (new bytes zero); a seek before the start lands on 0;
// sizes above 32 bits are refused (0x80000041). Counted in the module object
// count. One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/io.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl::upgrade {

class MemoryIo final : public oru::ObjectImpl<oru::IIO> {
 public:
  explicit MemoryIo(std::vector<uint8_t> bytes) noexcept : m_bytes(std::move(bytes)) {}

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  oru::result_t Tell(uint64_t* position) override;
  oru::result_t GetSize(uint64_t* size) override;
  oru::result_t SetSize(uint64_t size) override;
  oru::result_t Flush() override { return oru::sOk; }

  const std::vector<uint8_t>& bytes() const noexcept { return m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_position = 0;
};

// A stream over a copy of `bytes`; 0x80000041 when the copy cannot be made.
oru::result_t CreateMemoryIo(const std::vector<uint8_t>& bytes, oru::objptr_t<oru::IIO>* io) noexcept;

}  // namespace bl::upgrade

// A read-only I/O object (oru::IIO) over bytes it owns, for code that reads
// whole streams: records the count of every read, can give at most a fixed
// number of bytes per read (short reads), give nothing from a chosen offset
// on, and fail its size, seek or read with a chosen code. Not part of the
// module object count.
//
// The test owns the double; Release never deletes it. Not synchronised.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/io.h"
#include "runtime/object_impl.h"

namespace oru::test {

class RecordingIO : public UncountedObjectImpl<IIO> {
 public:
  explicit RecordingIO(std::vector<uint8_t> bytes = {}) : m_bytes(std::move(bytes)) {}

  result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    m_reads.push_back(count);
    if (m_read_result < 0) return m_read_result;
    uint64_t end = std::min<uint64_t>(m_bytes.size(), m_dry_from);
    uint64_t n = m_position < end ? std::min<uint64_t>(count, end - m_position) : 0;
    n = std::min<uint64_t>(n, m_most_per_read);
    if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += n;
    *read = static_cast<uint32_t>(n);
    return 0;
  }
  result_t Write(const void*, uint32_t, uint32_t*) override { return static_cast<result_t>(0x80000042); }
  result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    m_seeks.push_back({origin, offset});
    if (m_seek_result < 0) return m_seek_result;
    m_position = origin == kFromStart ? static_cast<uint64_t>(offset) : m_position;
    if (position != nullptr) *position = m_position;
    return 0;
  }
  result_t Tell(uint64_t* position) override {
    *position = m_position;
    return 0;
  }
  result_t GetSize(uint64_t* size) override {
    if (m_size_result < 0) return m_size_result;
    *size = m_bytes.size();
    return 0;
  }
  result_t SetSize(uint64_t) override { return static_cast<result_t>(0x80000042); }

  void GiveAtMost(uint64_t bytes) { m_most_per_read = bytes; }
  // Reads from `offset` on give no bytes, as if the data ended there.
  void RunDryFrom(uint64_t offset) { m_dry_from = offset; }
  void FailSize(result_t rc) { m_size_result = rc; }
  void FailSeek(result_t rc) { m_seek_result = rc; }
  void FailRead(result_t rc) { m_read_result = rc; }

  const std::vector<uint32_t>& reads() const { return m_reads; }
  size_t seeks() const { return m_seeks.size(); }
  uint64_t position() const { return m_position; }

 protected:
  void DeleteThis() override {}

 private:
  struct SeekCall {
    uint32_t origin;
    int64_t offset;
  };
  std::vector<uint8_t> m_bytes;
  uint64_t m_position = 0;
  uint64_t m_most_per_read = UINT64_MAX;
  uint64_t m_dry_from = UINT64_MAX;
  result_t m_size_result = 0;
  result_t m_seek_result = 0;
  result_t m_read_result = 0;
  std::vector<uint32_t> m_reads;
  std::vector<SeekCall> m_seeks;
};

}  // namespace oru::test

// Doubles of a detected object's IO for the statistics: bytes in memory or a
// file on disk, read at offsets, with every read recorded; a claimed size
// that may differ from the bytes. Not synchronised; the test owns them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "statistics/object_hashing.h"

namespace statistics::test {

class MemoryObjectIo : public ObjectIo {
 public:
  explicit MemoryObjectIo(std::string bytes) : m_bytes(std::move(bytes)), claimed(m_bytes.size()) {}

  oru::result_t QuerySize(uint64_t* size) override {
    if (size_result < 0) return size_result;
    *size = claimed;
    return oru::sOk;
  }
  oru::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override {
    reads.push_back(offset);
    if (read_result < 0) return read_result;
    const uint64_t available = offset < m_bytes.size() ? m_bytes.size() - offset : 0;
    *read = static_cast<uint32_t>(std::min<uint64_t>(available, count));
    if (*read != 0) std::memcpy(buffer, m_bytes.data() + offset, *read);
    read_sizes.push_back(*read);
    return oru::sOk;
  }

  const std::string& bytes() const { return m_bytes; }

  std::vector<uint64_t> reads;
  std::vector<uint32_t> read_sizes;
  oru::result_t size_result = oru::sOk;
  oru::result_t read_result = oru::sOk;

 private:
  std::string m_bytes;

 public:
  uint64_t claimed;
};

// The whole file read when opened.
// In one read: the test programs' own images, read this way, are hundreds of
// megabytes under the sanitizers.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff size = in.tellg();
  std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace statistics::test

#include "runtime/memory_io.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru {
namespace memory_io {
namespace {

class ReadWriteIo final : public ObjectImpl<IIO> {
 public:
  explicit ReadWriteIo(blob_t* bytes) noexcept : m_bytes(bytes) {}

  result_t Read(void* buffer, uint32_t count, uint32_t* read) override {
    if (read == nullptr || (buffer == nullptr && count != 0)) return eInvalidArgument;
    const uint64_t size = m_bytes->size();
    const uint64_t available = m_position < size ? size - m_position : 0;
    const auto n = static_cast<uint32_t>(available < count ? available : count);
    if (n != 0) std::memcpy(buffer, m_bytes->data() + m_position, n);
    m_position += n;
    *read = n;
    return sOk;
  }

  result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    if (written == nullptr || (buffer == nullptr && count != 0)) return eInvalidArgument;
    *written = 0;
    if (count == 0) return sOk;
    const uint64_t end = m_position + count;
    if (end > m_bytes->size()) {
      if (const result_t rc = Resize(end); Failed(rc)) return rc;
    }
    std::memcpy(m_bytes->data() + m_position, buffer, count);
    m_position = end;
    *written = count;
    return sOk;
  }

  result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t base = 0;
    switch (origin) {
      case kFromStart:
        break;
      case kFromCurrent:
        base = static_cast<int64_t>(m_position);
        break;
      case kFromEnd:
        base = static_cast<int64_t>(m_bytes->size());
        break;
      default:
        return eInvalidArgument;
    }
    const int64_t target = base + offset;
    m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
    if (position != nullptr) *position = m_position;
    return sOk;
  }

  result_t Tell(uint64_t* position) override {
    if (position == nullptr) return eInvalidArgument;
    *position = m_position;
    return sOk;
  }

  result_t GetSize(uint64_t* size) override {
    if (size == nullptr) return eInvalidArgument;
    *size = m_bytes->size();
    return sOk;
  }

  result_t SetSize(uint64_t size) override { return Resize(size); }

 private:
  ~ReadWriteIo() override = default;

  result_t Resize(uint64_t size) noexcept {
    if (size > m_bytes->max_size()) return eOutOfMemory;
    try {
      // A body written piece by piece grows the vector at every piece: its
      // storage doubles, so that the pieces are not copied again each time.
      if (size > m_bytes->capacity()) {
        m_bytes->reserve(std::max<uint64_t>(size, std::min<uint64_t>(2 * uint64_t{m_bytes->capacity()}, m_bytes->max_size())));
      }
      m_bytes->resize(static_cast<blob_t::size_type>(size));
      return sOk;
    } catch (...) {
      return eOutOfMemory;
    }
  }

  blob_t* const m_bytes;
  uint64_t m_position = 0;
};

}  // namespace

result_t CreateReadWriteIo(blob_t* bytes, IIO** io) noexcept {
  if (bytes == nullptr || io == nullptr) return eInvalidArgument;
  auto* created = new (std::nothrow) ReadWriteIo(bytes);
  if (created == nullptr) return eOutOfMemory;
  *io = created;
  return sOk;
}

}  // namespace memory_io

result_t CopyIoToIo(IIO* source, IIO* target) noexcept {
  if (source == nullptr || target == nullptr) return eInvalidArgument;
  constexpr uint32_t kChunk = 32768;
  auto* chunk = new (std::nothrow) uint8_t[kChunk];
  if (chunk == nullptr) return eOutOfMemory;
  result_t rc = sOk;
  for (;;) {
    uint32_t read = 0;
    rc = source->Read(chunk, kChunk, &read);
    if (Failed(rc) || read == 0) break;
    uint32_t written = 0;
    rc = target->Write(chunk, read, &written);
    if (Failed(rc)) break;
    if (written < read) {
      rc = eUnspecified;
      break;
    }
  }
  delete[] chunk;
  return Failed(rc) ? rc : sOk;
}

}  // namespace oru

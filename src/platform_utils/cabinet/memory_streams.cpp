/*
 * Implements reading, writing and seeking once over the range that GetRange gives, while the
 * derived streams decide through Reserve whether it can grow. A write stream collects its bytes
 * privately and passes them to the shared store in its destructor.
 */
#include "platform_utils/cabinet/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace cabinet {

uint32_t MemoryStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  const auto [first, end] = GetRange();
  const uint64_t size = static_cast<uint64_t>(end - first);
  // With 100 bytes, position 90 and a count of 32, 10 bytes are read. At the end it is 0 bytes and
  // still success.
  const uint64_t left = m_position < size ? size - m_position : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
  if (n > 0) std::memcpy(buffer, first + m_position, n);
  m_position += n;
  if (read != nullptr) *read = n;
  return 0;
}

uint32_t MemoryStream::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written != nullptr) *written = 0;
  auto [first, end] = GetRange();
  const uint64_t size = static_cast<uint64_t>(end - first);
  if (m_position + count > size) {
    // Only the missing part is reserved: 90 + 32 - 100 = 22.
    const uint64_t more = m_position + count - size;
    if (more > 0xFFFFFFFFu) return kErrorOutOfMemory;
    if (const uint32_t error = Reserve(static_cast<uint32_t>(more)); error != 0) return error;
    // Growing may have moved the bytes, so the old pointer is no longer valid.
    first = GetRange().first;
  }
  if (count > 0) std::memcpy(first + m_position, buffer, count);
  m_position += count;
  if (written != nullptr) *written = count;
  return 0;
}

uint32_t MemoryStream::Seek(int32_t distance, uint32_t origin, uint32_t* position) {
  const auto [first, end] = GetRange();
  const int64_t size = static_cast<int64_t>(end - first);
  int64_t target = 0;
  switch (origin) {
    case kSeekStart:
      target = distance;
      break;
    case kSeekCurrent:
      target = static_cast<int64_t>(m_position) + distance;
      break;
    case kSeekEnd:
      target = size + distance;
      break;
    default:
      target = static_cast<int64_t>(m_position);
      break;
  }
  // Both refusals leave the position as it was. A target equal to the size is allowed, so that a
  // write can append.
  if (target < 0) return kErrorNegativeSeek;
  if (target > size) return kErrorInvalidParameter;
  m_position = static_cast<uint64_t>(target);
  if (position != nullptr) *position = static_cast<uint32_t>(m_position);
  return 0;
}

uint32_t MemoryReadStream::Reserve(uint32_t) { return kErrorNotSupported; }

MemoryWriteStream::MemoryWriteStream(oru::string16_t name, std::shared_ptr<MemoryStoreState> store)
    : m_name(std::move(name)), m_store(std::move(store)) {
  m_bytes.reserve(kInitialCapacity);
}

MemoryWriteStream::~MemoryWriteStream() {
  try {
    // The copy sheds spare capacity from growing, and is made before the lock is taken.
    std::vector<uint8_t> bytes;
    bytes.reserve(m_bytes.size() + 10);
    bytes.assign(m_bytes.begin(), m_bytes.end());
    std::lock_guard lock(m_store->mutex);
    m_store->files.push_back(ExtractedFile{std::move(m_name), std::move(bytes)});
  } catch (...) {
    // Without memory the entry is lost; destruction itself must not fail.
  }
}

uint32_t MemoryWriteStream::Reserve(uint32_t additional) {
  try {
    const size_t needed = m_bytes.size() + additional;
    // One byte beyond 40960 reserves 81920; a bigger jump reserves just what it needs.
    if (needed > m_bytes.capacity()) m_bytes.reserve(std::max(needed, m_bytes.capacity() * 2));
    m_bytes.resize(needed);
    return 0;
  } catch (...) {
    return kErrorOutOfMemory;
  }
}

}  // namespace cabinet

#include "settings_upgrade/memory_io.h"

#include <cstring>
#include <new>

namespace bl::upgrade {

oru::result_t MemoryIo::Read(void* buffer, uint32_t count, uint32_t* read) {
  if (read == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
  *read = 0;
  if (m_position >= m_bytes.size()) return oru::sOk;
  const uint64_t left = m_bytes.size() - m_position;
  const auto n = static_cast<uint32_t>(left < count ? left : count);
  if (n != 0) std::memcpy(buffer, m_bytes.data() + m_position, n);
  m_position += n;
  *read = n;
  return oru::sOk;
}

oru::result_t MemoryIo::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
  *written = 0;
  uint64_t n = count;
  if (m_position + count > m_bytes.size()) {
    const oru::result_t grown = SetSize(m_position + count);
    if (grown == oru::eNotSupported) {
      if (m_position >= m_bytes.size()) return oru::eNotSupported;
      n = m_bytes.size() - m_position;
    } else if (oru::Failed(grown)) {
      return grown;
    }
  }
  if (n != 0) std::memcpy(m_bytes.data() + m_position, buffer, static_cast<size_t>(n));
  m_position += n;
  *written = static_cast<uint32_t>(n);
  return oru::sOk;
}

oru::result_t MemoryIo::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  switch (origin) {
    case kFromStart:
      break;
    case kFromCurrent:
      base = static_cast<int64_t>(m_position);
      break;
    case kFromEnd:
      base = static_cast<int64_t>(m_bytes.size());
      break;
    default:
      return oru::eInvalidArgument;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
  if (position != nullptr) *position = m_position;
  return oru::sOk;
}

oru::result_t MemoryIo::Tell(uint64_t* position) {
  if (position == nullptr) return oru::eInvalidArgument;
  *position = m_position;
  return oru::sOk;
}

oru::result_t MemoryIo::GetSize(uint64_t* size) {
  if (size == nullptr) return oru::eInvalidArgument;
  *size = m_bytes.size();
  return oru::sOk;
}

oru::result_t MemoryIo::SetSize(uint64_t size) {
  if (size > UINT32_MAX) return oru::eOutOfMemory;
  try {
    m_bytes.resize(static_cast<size_t>(size), 0);
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

oru::result_t CreateMemoryIo(const std::vector<uint8_t>& bytes, oru::objptr_t<oru::IIO>* io) noexcept {
  if (io == nullptr) return oru::eInvalidArgument;
  try {
    *io = oru::objptr_t<oru::IIO>(new MemoryIo(bytes));
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  }
  return oru::sOk;
}

}  // namespace bl::upgrade

/*
 * Presents a string as a stream by keeping a position beside a pointer to it; the size is taken
 * from the string on each call. The position may lie past the end, where reads yield 0 bytes and a
 * write first grows the string across the gap. Growth failures come back from Grow as result
 * codes, which Write uses to choose between a partial write and an error.
 */
#include "common/memory_io.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/result.h"

namespace dnx_tools {

oru::result_t MemoryIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  if (read == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
  const uint64_t size = m_buffer->size();
  // Unsigned subtraction would wrap past the end: size 10 and position 15 must give 0, not a huge
  // count.
  const uint64_t left = m_position < size ? size - m_position : 0;
  const auto n = static_cast<uint32_t>(left < count ? left : count);
  if (n != 0) std::memcpy(buffer, m_buffer->data() + m_position, n);
  m_position += n;
  *read = n;
  return oru::sOk;
}

oru::result_t MemoryIO::Grow(uint64_t length) noexcept {
  if (length > m_max_length) return oru::eNotSupported;
  try {
    m_buffer->resize(static_cast<oru::string8_t::size_type>(length));
    return oru::sOk;
  } catch (const std::bad_alloc&) {
    return oru::eOutOfMemory;
  } catch (const std::length_error&) {
    // Same code as the limit check above, so Write also falls back to a partial write when the
    // string reaches its own maximum.
    return oru::eNotSupported;
  } catch (...) {
    return oru::eUnspecified;
  }
}

oru::result_t MemoryIO::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (written == nullptr || (buffer == nullptr && count != 0)) return oru::eInvalidArgument;
  const uint64_t end = m_position + count;
  uint64_t n = count;
  if (m_buffer->size() < end) {
    const oru::result_t grown = Grow(end);
    if (grown != oru::sOk) {
      if (grown != oru::eNotSupported || m_position >= m_buffer->size()) return grown;
      // With limit 10, size 8, position 6 and count 8, growing to 14 is refused and n becomes 2;
      // the string is not stretched to the limit.
      n = m_buffer->size() - m_position;
    }
  }
  if (n != 0) std::memcpy(m_buffer->data() + m_position, buffer, static_cast<size_t>(n));
  m_position += n;
  *written = static_cast<uint32_t>(n);
  return oru::sOk;
}

oru::result_t MemoryIO::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  if (origin == kFromCurrent) {
    base = static_cast<int64_t>(m_position);
  } else if (origin == kFromEnd) {
    base = static_cast<int64_t>(m_buffer->size());
  } else if (origin != kFromStart) {
    return oru::eInvalidArgument;
  }
  // Positions stay far below the 64-bit limits, but an offset may not be.
  int64_t target = 0;
  // An overflowing sum saturates: base 10 plus an offset of INT64_MAX lands on INT64_MAX. No
  // clamping to the string's size takes place.
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
  if (position != nullptr) *position = m_position;
  return oru::sOk;
}

oru::result_t MemoryIO::Tell(uint64_t*) { return oru::eNotImplemented; }

oru::result_t MemoryIO::SetSize(uint64_t) { return oru::eNotImplemented; }

oru::result_t MemoryIO::GetSize(uint64_t* size) {
  if (size == nullptr) return oru::eInvalidArgument;
  *size = m_buffer->size();
  return oru::sOk;
}

oru::result_t CreateIOFromBuffer(oru::string8_t* buffer, oru::IIO** io) noexcept {
  if (buffer == nullptr || io == nullptr) return oru::eInvalidArgument;
  auto* made = new (std::nothrow) MemoryIO(buffer);
  if (made == nullptr) return oru::eOutOfMemory;
  *io = made;
  return oru::sOk;
}

}  // namespace dnx_tools

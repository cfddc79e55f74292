#include "doubles/string_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace oru::test {

result_t StringIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  if (buffer == nullptr || read == nullptr) return static_cast<result_t>(0x80000046);
  const uint64_t left = m_position < m_text.size() ? m_text.size() - m_position : 0;
  const auto n = static_cast<uint32_t>(left < count ? left : count);
  if (n != 0) std::memcpy(buffer, m_text.data() + m_position, n);
  m_position += n;
  *read = n;
  return 0;
}

result_t StringIO::Write(const void* buffer, uint32_t count, uint32_t* written) {
  if (buffer == nullptr || written == nullptr) return static_cast<result_t>(0x80000046);
  if (m_text.size() < m_position + count) m_text.resize(m_position + count);
  if (count != 0) std::memcpy(m_text.data() + m_position, buffer, count);
  m_position += count;
  *written = count;
  return 0;
}

result_t StringIO::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  if (origin == IIO::kFromCurrent) base = static_cast<int64_t>(m_position);
  else if (origin == IIO::kFromEnd) base = static_cast<int64_t>(m_text.size());
  else if (origin != IIO::kFromStart) return static_cast<result_t>(0x80000046);
  const int64_t target = base + offset;
  m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
  if (position != nullptr) *position = m_position;
  return 0;
}

result_t StringIO::Tell(uint64_t*) {
  ADD_FAILURE() << "oru::IIO slot 6 called";
  return static_cast<result_t>(0x80000043);
}

result_t StringIO::SetSize(uint64_t size) {
  m_text.resize(static_cast<size_t>(size), '\0');
  return 0;
}

result_t StringIO::GetSize(uint64_t* size) {
  if (size == nullptr) return static_cast<result_t>(0x80000046);
  *size = m_text.size();
  return 0;
}

}  // namespace oru::test

// The response stream (id 10) a favicon request hands the host: the body
// kept in memory up to 10 MiB, with a flag once that limit was reached (the
// rest is dropped). Only writes, a rewind to the start and a truncation to
// nothing are accepted. The host writes from one thread at a time. Counts in
// the module object count.
#pragma once

#include <cstdint>

#include "platform_utils/public/favicon_service.h"
#include "runtime/io.h"
#include "runtime/object_impl.h"

namespace favicon {

class FaviconBodyStream final : public oru::ObjectImpl<oru::IIO> {
 public:
  static constexpr uint64_t kLimit = 10485760;
  static constexpr uint32_t kReserved = 102400;

  // Reserves kReserved bytes; std::bad_alloc when it cannot.
  FaviconBodyStream();

  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override;  // 0x80000043
  // Always reports `count` written; what passes the limit is dropped. 0, or
  // 0x80000041 without memory.
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override;
  // Only from the start, distance 0, no position asked: 0; else a traced
  // failed check and 0x80000043.
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  oru::result_t Tell(uint64_t* position) override;  // 0x80000043
  oru::result_t GetSize(uint64_t* size) override;   // 0x80000043
  // Only 0 (the body and its flag are emptied): 0; else a traced failed check and
  // 0x80000043.
  oru::result_t SetSize(uint64_t size) override;
  oru::result_t Flush() override { return 0; }

  const FaviconBytes& bytes() const noexcept { return m_bytes; }
  bool limit_reached() const noexcept { return m_limit_reached; }

 private:
  ~FaviconBodyStream() override = default;

  FaviconBytes m_bytes;
  bool m_limit_reached = false;
};

}  // namespace favicon

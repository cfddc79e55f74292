// SHA-256, for the salted digests the identity model keeps instead of test
// passwords and for deriving the machine's account domain. Pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::detail {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256() noexcept;
  void Update(const void* data, size_t size) noexcept;
  Sha256Digest Finish() noexcept;

 private:
  void Block(const uint8_t* block) noexcept;

  uint32_t m_state[8];
  uint8_t m_buffer[64];
  uint64_t m_total = 0;
  size_t m_used = 0;
};

Sha256Digest ComputeSha256(const void* data, size_t size) noexcept;

}  // namespace win32::detail

#pragma GCC visibility pop

// SHA-256, for the salted digests the identity model keeps instead of test
// passwords and for deriving the machine's account domain. Over OpenSSL's
// digests; only running out of memory makes them fail (std::bad_alloc).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

// The layer is one shared library for the host program and the module.
#pragma GCC visibility push(default)

namespace win32::detail {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  Sha256Digest Finish();

 private:
  evp_md_ctx_st* m_context;
};

Sha256Digest ComputeSha256(const void* data, size_t size);

}  // namespace win32::detail

#pragma GCC visibility pop

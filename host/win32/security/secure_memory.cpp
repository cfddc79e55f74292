#include "win32/security/secure_memory.h"

#include <openssl/crypto.h>

namespace win32 {

void SecureZeroMemory(void* block, size_t size) noexcept {
  if (block == nullptr || size == 0) return;
  OPENSSL_cleanse(block, size);
}

}  // namespace win32

#include "win32/security/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace win32::detail {

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
  if (m_context == nullptr || EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(m_context);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_context); }

void Sha256::Update(const void* data, size_t size) {
  if (EVP_DigestUpdate(m_context, data, size) != 1) throw std::bad_alloc();
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (EVP_DigestFinal_ex(m_context, digest.data(), nullptr) != 1) throw std::bad_alloc();
  return digest;
}

Sha256Digest ComputeSha256(const void* data, size_t size) {
  Sha256Digest digest{};
  if (EVP_Digest(data, size, digest.data(), nullptr, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return digest;
}

}  // namespace win32::detail

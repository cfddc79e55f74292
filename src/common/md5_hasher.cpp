/*
 * Guards an OpenSSL digest context with a finalised flag: Update feeds the message, Final stores
 * the digest and blocks further input until Init or an assignment resets the state.
 */
#include "common/md5_hasher.h"

namespace zad_common {

Md5Hasher::Md5Hasher() : m_context(EVP_MD_CTX_new()) {
  if (!m_context) throw std::bad_alloc();
  Init();
}

// Delegating first gives this object a context of its own, which the assignment needs as its copy
// target.
Md5Hasher::Md5Hasher(const Md5Hasher& other) : Md5Hasher() { *this = other; }

Md5Hasher& Md5Hasher::operator=(const Md5Hasher& other) {
  if (this == &other) return *this;
  // A finished context holds nothing more than its digest.
  if (!other.m_finalised && EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1) throw std::bad_alloc();
  // Reached only after the copy that may throw, so a failed copy leaves the old digest and flag in
  // place.
  m_digest = other.m_digest;
  m_finalised = other.m_finalised;
  return *this;
}

void Md5Hasher::Init() {
  if (EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1) throw std::bad_alloc();
  m_digest.fill(0);
  m_finalised = false;
}

void Md5Hasher::Update(const void* bytes, size_t count) noexcept {
  if (m_finalised || bytes == nullptr || count == 0) return;
  EVP_DigestUpdate(m_context.get(), bytes, count);
}

void Md5Hasher::Final() noexcept {
  if (m_finalised) return;
  EVP_DigestFinal_ex(m_context.get(), m_digest.data(), nullptr);
  m_finalised = true;
}

const Md5Hasher::Digest& Md5Hasher::digest() const {
  if (!m_finalised) throw oru::CheckFailedException(kMd5HasherSource, __LINE__);
  return m_digest;
}

}  // namespace zad_common

#include "common/md5_hasher.h"

namespace zad_common {

// The low-level MD5 calls are the ones that keep the context a plain value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void Md5Hasher::Init() noexcept {
  MD5_Init(&m_context);
  m_digest.fill(0);
  m_finalised = false;
}

void Md5Hasher::Update(const void* bytes, size_t count) noexcept {
  if (m_finalised || bytes == nullptr || count == 0) return;
  MD5_Update(&m_context, bytes, count);
}

void Md5Hasher::Final() noexcept {
  if (m_finalised) return;
  // Also overwrites the context, buffered bytes included.
  MD5_Final(m_digest.data(), &m_context);
  m_finalised = true;
}

#pragma GCC diagnostic pop

const Md5Hasher::Digest& Md5Hasher::digest() const {
  if (!m_finalised) throw oru::CheckFailedException(kMd5HasherSource, __LINE__);
  return m_digest;
}

}  // namespace zad_common

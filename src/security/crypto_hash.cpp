/*
 * Runs one digest computation through the facade: Update feeds data to the handle taken over at
 * construction, Finish reads the digest at the length given then, and the destructor destroys the
 * handle.
 */
#include "security/crypto_hash.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/trace_stream.h"
#include "security/crypto_failures.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/crypto_hash.cpp";
}  // namespace

CryptoHashImpl::CryptoHashImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, ByteVector&& hash_object,
                               HashHandle hash, uint32_t digest_length)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_facade(oru::objptr_t<ISafeCryptoAPI>::share(facade)),
      m_hash_object(std::move(hash_object)),
      m_hash(hash),
      m_digest_length(digest_length) {
  // If either check throws, the destructor does not run, so the handle is still the caller's to
  // destroy.
  oru::Check(facade != nullptr, kSource, __LINE__);
  oru::Check(hash != nullptr, kSource, __LINE__);
}

CryptoHashImpl::~CryptoHashImpl() {
  // The body runs before the members go, so the hash is destroyed while its buffer still exists.
  if (m_facade->DestroyHash(m_hash) < 0) {
    ORU_TRACE(m_tracer.get(), 100, << ZTR_CRYPTO_CONTEXT("CryptoHashImpl::~CryptoHashImpl") << "Failed to destroy hash");
  }
}

oru::result_t CryptoHashImpl::Update(const ByteVector& data) { return m_facade->HashData(m_hash, data, 0); }

oru::result_t CryptoHashImpl::Finish(ByteVector& digest) {
  return m_facade->GetHashValue(m_hash, m_digest_length, digest);
}

}  // namespace halcor_common::crypto_provider

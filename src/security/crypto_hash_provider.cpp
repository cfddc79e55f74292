/*
 * Creates hash computations in a fixed order: read the hash object's size from the provider,
 * create the hash with a buffer of that size, read the digest length, then wrap the results in a
 * CryptoHashImpl. The algorithm provider is opened once, by the base at construction, and used for
 * each of them. Exceptions raised during creation become result codes at the boundary call.
 */
#include "security/crypto_hash_provider.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "security/crypto_hash.h"

namespace halcor_common::crypto_provider {
namespace {

constexpr const char* kSource = "security/crypto_hash_provider.cpp";

AlgorithmType FacadeAlgorithm(uint32_t algorithm) {
  // Runs in the constructor's initialiser list, so an unknown id throws before a provider is
  // opened. After the check, anything but SHA-1 must be SHA-256.
  oru::Check(algorithm == kHashSha1 || algorithm == kHashSha256, kSource, __LINE__);
  return algorithm == kHashSha1 ? AlgorithmType::Sha1 : AlgorithmType::Sha256;
}

}  // namespace

CryptoHashProviderImpl::CryptoHashProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator,
                                               ISafeCryptoAPI* facade, uint32_t algorithm)
    : m_base(tracer, allocator, facade, FacadeAlgorithm(algorithm)), m_hash_algorithm(algorithm) {}

oru::result_t CryptoHashProviderImpl::CreateCryptoHash(ICryptoHash** hash) {
  // Checked before a hash is made, so a null pointer costs no handle.
  if (hash == nullptr) {
    checks::TraceFailedCondition(m_base.tracer(), kSource, __LINE__, "hash");
    return oru::eInvalidArgument;
  }
  return oru::CallAtBoundary(m_base.tracer(), ZTR_CRYPTO_CONTEXT("CryptoHashProviderImpl::CreateCryptoHash"), [&] {
    ISafeCryptoAPI* facade = m_base.GetCryptoAPI();
    ByteVector value;
    checks::ThrowIfFailed(facade->GetProviderHashParam(m_base.GetProviderHandle(), HashParamType::ObjectLength, 0,
                                                       value),
                          kSource, __LINE__);
    const uint32_t object_length = checks::WordOf(value, kSource, __LINE__);

    ByteVector hash_object;
    HashHandle handle = nullptr;
    const oru::result_t made =
        facade->CreateHash(m_base.GetProviderHandle(), object_length, 0, hash_object, &handle);
    if (made < 0) {
      return checks::TraceFailedResult(
          m_base.tracer(), kSource, __LINE__,
          "GetCryptoAPI()->CreateHash(GetProviderHandle(), hashObjectLength, 0, hashObjectData, hashHandle)", made);
    }
    // From here the hash is the computation's, which destroys it however
    // its construction ends.
    oru::objptr_t<CryptoHashImpl> computation;
    // The raw handle has no owner until the CryptoHashImpl is complete, and an unfinished object's
    // destructor does not run, so a failure in here destroys the handle and passes the exception
    // on.
    try {
      value.clear();
      checks::ThrowIfFailed(facade->GetProviderHashParam(m_base.GetProviderHandle(), HashParamType::HashDigestLength,
                                                         0, value),
                            kSource, __LINE__);
      const uint32_t digest_length = checks::WordOf(value, kSource, __LINE__);
      computation.attach(new CryptoHashImpl(m_base.tracer(), facade, std::move(hash_object), handle, digest_length));
    } catch (...) {
      facade->DestroyHash(handle);
      throw;
    }
    // The caller gets its own reference and the local one goes on return, so a failed query also
    // ends the computation and its hash.
    return computation->QueryInterface(ICryptoHash::iid, reinterpret_cast<void**>(hash));
  });
}

}  // namespace halcor_common::crypto_provider

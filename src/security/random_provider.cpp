#include "security/random_provider.h"

#include "runtime/boundary.h"

namespace halcor_common::crypto_provider {
namespace {

constexpr const char* kSource = "security/random_provider.cpp";

AlgorithmType FacadeAlgorithm(uint32_t algorithm) {
  oru::Check(algorithm == kSecureRandom, kSource, __LINE__);
  return AlgorithmType::Rng;
}

}  // namespace

RandomProviderImpl::RandomProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                                       uint32_t algorithm)
    : m_base(tracer, allocator, facade, FacadeAlgorithm(algorithm)) {}

oru::result_t RandomProviderImpl::GenerateRandom(uint32_t size, ByteVector& random) {
  return m_base.GetCryptoAPI()->GenerateRandom(m_base.GetProviderHandle(), size, 0, random);
}

}  // namespace halcor_common::crypto_provider

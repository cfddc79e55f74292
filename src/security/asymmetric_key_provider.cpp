#include "security/asymmetric_key_provider.h"

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "security/rsa_key_factory.h"

namespace halcor_common::crypto_provider {
namespace {

constexpr const char* kSource = "security/asymmetric_key_provider.cpp";
constexpr const char* kGetGeneration =
    "m_keyProcessingStrategy->GetKeyHandleGenerationStrategy(generationStrategy.Ref())";

AlgorithmType FacadeAlgorithm(uint32_t algorithm) {
  oru::Check(algorithm == kRsa, kSource, __LINE__);
  return AlgorithmType::Rsa;
}

}  // namespace

AsymmetricCryptoKeyProviderImpl::AsymmetricCryptoKeyProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator,
                                                                 ISafeCryptoAPI* facade, uint32_t algorithm)
    : m_base(tracer, allocator, facade, FacadeAlgorithm(algorithm)) {
  oru::objptr_t<RSAKeyFactory> strategy(new RSAKeyFactory(tracer));
  checks::ThrowIfFailed(
      strategy->QueryInterface(IAsymmetricKeyCreationStrategy::iid, m_keyProcessingStrategy.put_void()), kSource,
      __LINE__);
}

oru::result_t AsymmetricCryptoKeyProviderImpl::GenerateKey(PaddingType padding, IAsymmetricKey** key) {
  if (key == nullptr) {
    checks::TraceFailedCondition(m_base.tracer(), kSource, __LINE__, "key");
    return oru::eInvalidArgument;
  }
  oru::objptr_t<IAsymmetricKeyHandleGenerationStrategy> generationStrategy;
  oru::result_t rc = m_keyProcessingStrategy->GetKeyHandleGenerationStrategy(generationStrategy.put());
  if (rc < 0) return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__, kGetGeneration, rc);
  KeyHandle keyHandle = nullptr;
  rc = generationStrategy->GenerateKeyHandle(*m_base.GetCryptoAPI(), m_base.GetProviderHandle(), &keyHandle);
  if (rc < 0) {
    return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__,
                                     "generationStrategy->GenerateKeyHandle(*GetCryptoAPI(), GetProviderHandle(), "
                                     "keyHandle)",
                                     rc);
  }
  return Wrap(keyHandle, padding, key);
}

oru::result_t AsymmetricCryptoKeyProviderImpl::ImportKey(const ByteVector& data, PaddingType padding,
                                                         KeyPairBlobType representation, IAsymmetricKey** key) {
  if (key == nullptr) {
    checks::TraceFailedCondition(m_base.tracer(), kSource, __LINE__, "key");
    return oru::eInvalidArgument;
  }
  oru::objptr_t<IAsymmetricKeyHandleGenerationStrategy> generationStrategy;
  oru::result_t rc = m_keyProcessingStrategy->GetKeyHandleGenerationStrategy(generationStrategy.put());
  if (rc < 0) return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__, kGetGeneration, rc);
  KeyHandle keyHandle = nullptr;
  rc = generationStrategy->ImportKeyPairData(*m_base.GetCryptoAPI(), m_base.GetProviderHandle(), data,
                                             representation, &keyHandle);
  if (rc < 0) {
    return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__,
                                     "generationStrategy->ImportKeyPairData( *GetCryptoAPI(), GetProviderHandle(), "
                                     "keyData, representationMode, keyHandle)",
                                     rc);
  }
  return Wrap(keyHandle, padding, key);
}

oru::result_t AsymmetricCryptoKeyProviderImpl::Wrap(KeyHandle keyHandle, PaddingType padding, IAsymmetricKey** key) {
  oru::objptr_t<IAsymmetricKeyFactory> keyFactory;
  const oru::result_t rc = m_keyProcessingStrategy->GetCryptoKeyFactory(keyFactory.put());
  if (rc < 0) {
    m_base.GetCryptoAPI()->DestroyKey(keyHandle);
    return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__,
                                     "m_keyProcessingStrategy->GetCryptoKeyFactory(keyFactory.Ref())", rc);
  }
  return keyFactory->CreateCryptoKey(*m_base.GetCryptoAPI(), keyHandle, padding, key);
}

}  // namespace halcor_common::crypto_provider

#include "security/symmetric_key_provider.h"

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "security/aes_cbc_key_factory.h"

namespace halcor_common::crypto_provider {
namespace {

constexpr const char* kSource = "security/symmetric_key_provider.cpp";

AlgorithmType FacadeAlgorithm(uint32_t algorithm) {
  oru::Check(algorithm == kAesCbc, kSource, __LINE__);
  return AlgorithmType::Aes;
}

}  // namespace

SymmetricCryptoKeyProviderImpl::SymmetricCryptoKeyProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator,
                                                               ISafeCryptoAPI* facade, uint32_t algorithm,
                                                               IRandomProvider* random)
    : m_base(tracer, allocator, facade, FacadeAlgorithm(algorithm)) {
  oru::objptr_t<AESCBCKeyFactory> strategy(new AESCBCKeyFactory(tracer, random));
  checks::ThrowIfFailed(strategy->QueryInterface(ISymmetricKeyCreationStrategy::iid, m_keyProcessingStrategy.put_void()),
                        kSource, __LINE__);
}

oru::result_t SymmetricCryptoKeyProviderImpl::CreateKey(PaddingType padding, ISymmetricKey** key) {
  if (key == nullptr) {
    checks::TraceFailedCondition(m_base.tracer(), kSource, __LINE__, "key");
    return oru::eInvalidArgument;
  }
  oru::objptr_t<ISymmetricKeyHandleGenerationStrategy> generationStrategy;
  oru::result_t rc = m_keyProcessingStrategy->GetKeyHandleGenerationStrategy(generationStrategy.put());
  if (rc < 0) {
    return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__,
                                     "m_keyProcessingStrategy->GetKeyHandleGenerationStrategy(generationStrategy.Ref())",
                                     rc);
  }
  ByteVector keyObjectData;
  KeyHandle keyHandle = nullptr;
  rc = generationStrategy->GenerateKeyHandle(*m_base.GetCryptoAPI(), m_base.GetProviderHandle(), keyObjectData,
                                             &keyHandle);
  if (rc < 0) {
    return checks::TraceFailedResult(
        m_base.tracer(), kSource, __LINE__,
        "generationStrategy->GenerateKeyHandle(*GetCryptoAPI(), GetProviderHandle(), keyObjectData, keyHandle)", rc);
  }
  oru::objptr_t<ISymmetricKeyFactory> keyFactory;
  rc = m_keyProcessingStrategy->GetCryptoKeyFactory(keyFactory.put());
  if (rc < 0) {
    m_base.GetCryptoAPI()->DestroyKey(keyHandle);
    return checks::TraceFailedResult(m_base.tracer(), kSource, __LINE__,
                                     "m_keyProcessingStrategy->GetCryptoKeyFactory(keyFactory.Ref())", rc);
  }
  return keyFactory->CreateCryptoKey(*m_base.GetCryptoAPI(), keyHandle, padding, keyObjectData, key);
}

}  // namespace halcor_common::crypto_provider

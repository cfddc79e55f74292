// The key-processing strategy of the symmetric key provider: AES keys in
// CBC mode, whose key material (one block of random bytes) comes from the
// factory's shared random provider, wrapped in AESCBCCryptoKeyImpl.
//
// Threading: any thread; no state beyond what it holds.
#pragma once

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/key_strategies.h"

namespace halcor_common::crypto_provider {

class AESCBCKeyFactory final
    : public oru::ObjectImpl<ISymmetricKeyFactory, ISymmetricKeyHandleGenerationStrategy, ISymmetricKeyCreationStrategy> {
 public:
  AESCBCKeyFactory(oru::ITracer* tracer, IRandomProvider* random);

  // ISymmetricKeyFactory
  oru::result_t CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding, ByteVector& key_object,
                                ISymmetricKey** out) override;
  // ISymmetricKeyHandleGenerationStrategy: CBC on the provider, a key of one
  // block of random material.
  oru::result_t GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider, ByteVector& key_object,
                                  KeyHandle* key) override;
  // ISymmetricKeyCreationStrategy
  oru::result_t GetKeyHandleGenerationStrategy(ISymmetricKeyHandleGenerationStrategy** out) override;
  oru::result_t GetCryptoKeyFactory(ISymmetricKeyFactory** out) override;

 private:
  ~AESCBCKeyFactory() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IRandomProvider> m_random;
};

}  // namespace halcor_common::crypto_provider

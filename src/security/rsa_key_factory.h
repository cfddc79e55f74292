// The key-processing strategy of the asymmetric key provider: RSA pairs the
// facade generates (of its one length) or imports, wrapped in
// RSACryptoKeyImpl.
//
// Threading: any thread; no state beyond its tracer.
#pragma once

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/key_strategies.h"

namespace halcor_common::crypto_provider {

class RSAKeyFactory final
    : public oru::ObjectImpl<IAsymmetricKeyFactory, IAsymmetricKeyHandleGenerationStrategy,
                             IAsymmetricKeyCreationStrategy> {
 public:
  explicit RSAKeyFactory(oru::ITracer* tracer);

  // IAsymmetricKeyFactory
  oru::result_t CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding,
                                IAsymmetricKey** out) override;
  // IAsymmetricKeyHandleGenerationStrategy: a generated pair is finalised;
  // one that cannot be is destroyed.
  oru::result_t GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider, KeyHandle* key) override;
  oru::result_t ImportKeyPairData(ISafeCryptoAPI& api, ProviderHandle provider, const ByteVector& data,
                                  KeyPairBlobType representation, KeyHandle* key) override;
  // IAsymmetricKeyCreationStrategy
  oru::result_t GetKeyHandleGenerationStrategy(IAsymmetricKeyHandleGenerationStrategy** out) override;
  oru::result_t GetCryptoKeyFactory(IAsymmetricKeyFactory** out) override;

 private:
  ~RSAKeyFactory() override = default;

  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace halcor_common::crypto_provider

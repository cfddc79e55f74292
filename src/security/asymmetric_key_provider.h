// The asymmetric key provider of the crypto provider factory: RSA key
// pairs generated or imported through its key-processing strategy
// (RSAKeyFactory).
//
// Threading: any thread; the facade serialises its calls.
#pragma once

#include <cstdint>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/crypto_provider_base.h"
#include "security/key_strategies.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class AsymmetricCryptoKeyProviderImpl final : public oru::ObjectImpl<IAsymmetricCryptoKeyProvider> {
 public:
  // oru::CheckFailedException for an id other than 0; the provider base's
  // failures.
  AsymmetricCryptoKeyProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                                  uint32_t algorithm);

  oru::result_t GenerateKey(PaddingType padding, IAsymmetricKey** key) override;
  oru::result_t ImportKey(const ByteVector& data, PaddingType padding, KeyPairBlobType representation,
                          IAsymmetricKey** key) override;

 private:
  ~AsymmetricCryptoKeyProviderImpl() override = default;

  // Steps 3 and 4 of both operations: the key factory wraps the handle.
  oru::result_t Wrap(KeyHandle keyHandle, PaddingType padding, IAsymmetricKey** key);

  CryptoProviderBase m_base;
  oru::objptr_t<IAsymmetricKeyCreationStrategy> m_keyProcessingStrategy;
};

}  // namespace halcor_common::crypto_provider

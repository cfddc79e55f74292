// The symmetric key provider of the crypto provider factory: AES keys used
// in CBC mode, made through its key-processing strategy (AESCBCKeyFactory).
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

class SymmetricCryptoKeyProviderImpl final : public oru::ObjectImpl<ISymmetricCryptoKeyProvider> {
 public:
  // oru::CheckFailedException for an id other than 0; the provider base's
  // failures. `random` gives key material and IVs.
  SymmetricCryptoKeyProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                                 uint32_t algorithm, IRandomProvider* random);

  oru::result_t CreateKey(PaddingType padding, ISymmetricKey** key) override;

 private:
  ~SymmetricCryptoKeyProviderImpl() override = default;

  CryptoProviderBase m_base;
  oru::objptr_t<ISymmetricKeyCreationStrategy> m_keyProcessingStrategy;
};

}  // namespace halcor_common::crypto_provider

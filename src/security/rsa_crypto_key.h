// An RSA key of the asymmetric key provider: data in blocks with the key's
// padding, and its export as a key-pair blob.
//
// Threading: any thread; the facade serialises its calls.
#pragma once

#include "runtime/object_impl.h"
#include "security/crypto_key_base.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class RSACryptoKeyImpl final : public oru::ObjectImpl<IAsymmetricKey> {
 public:
  // Takes over the key (see CryptoKeyBaseImpl).
  RSACryptoKeyImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, KeyHandle& key, PaddingType padding);

  oru::result_t Encrypt(const ByteVector& data, ByteVector& result) override;
  oru::result_t Decrypt(const ByteVector& data, ByteVector& result) override;
  oru::result_t Export(KeyPairBlobType representation, ByteVector& blob) override;

 private:
  ~RSACryptoKeyImpl() override = default;

  CryptoKeyBaseImpl m_base;
};

}  // namespace halcor_common::crypto_provider

// An AES-CBC key of the symmetric key provider. Its key material never
// leaves the process. Every encryption draws a fresh IV of one block from
// the shared random provider, sets it on the key and encrypts from it, and
// answers the IV followed by the ciphertext; decryption takes the first
// block of its input as the IV. So equal plaintexts never give equal
// ciphertexts.
//
// Threading: any thread; the key's own lock keeps the IV set for one call
// until that call has encrypted or decrypted.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/crypto_key_base.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class AESCBCCryptoKeyImpl final : public oru::ObjectImpl<ISymmetricKey> {
 public:
  // Takes over the buffer and the key (see CryptoKeyBaseImpl), reads the
  // key's block length and sets a first random IV.
  // oru::CheckResultFailedException when that fails (the key is destroyed).
  AESCBCCryptoKeyImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, IRandomProvider* random, ByteVector&& key_object,
                      KeyHandle& key, PaddingType padding);

  oru::result_t Encrypt(const ByteVector& data, ByteVector& result) override;
  oru::result_t Decrypt(const ByteVector& data, ByteVector& result) override;
  oru::result_t Export(KeyPairBlobType representation, ByteVector& blob) override;

  uint32_t block_length() const noexcept { return m_block_length; }

 private:
  ~AESCBCCryptoKeyImpl() override = default;

  // A fresh IV of one block set on the key; call with the lock held.
  oru::result_t SetFreshIv(ByteVector& iv);

  CryptoKeyBaseImpl m_base;
  oru::objptr_t<IRandomProvider> m_random;
  uint32_t m_block_length = 0;
  std::mutex m_lock;
};

}  // namespace halcor_common::crypto_provider

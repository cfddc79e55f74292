#include "security/rsa_crypto_key.h"

namespace halcor_common::crypto_provider {

RSACryptoKeyImpl::RSACryptoKeyImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, KeyHandle& key, PaddingType padding)
    : m_base(tracer, facade, ByteVector(), key, padding) {}

oru::result_t RSACryptoKeyImpl::Encrypt(const ByteVector& data, ByteVector& result) {
  return m_base.facade()->EncryptBlockable(m_base.key(), m_base.padding(), data, 0, result);
}

oru::result_t RSACryptoKeyImpl::Decrypt(const ByteVector& data, ByteVector& result) {
  return m_base.facade()->DecryptBlockable(m_base.key(), m_base.padding(), data, 0, result);
}

oru::result_t RSACryptoKeyImpl::Export(KeyPairBlobType representation, ByteVector& blob) {
  return m_base.facade()->ExportKeyPair(m_base.key(), nullptr, representation, 0, blob);
}

}  // namespace halcor_common::crypto_provider

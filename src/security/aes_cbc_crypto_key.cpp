#include "security/aes_cbc_crypto_key.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "security/crypto_provider_base.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/aes_cbc_crypto_key.cpp";
constexpr const char* kContext = ZTR_CRYPTO_CONTEXT("AESCBCCryptoKeyImpl");
}  // namespace

AESCBCCryptoKeyImpl::AESCBCCryptoKeyImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, IRandomProvider* random,
                                         ByteVector&& key_object, KeyHandle& key, PaddingType padding)
    : m_base(tracer, facade, std::move(key_object), key, padding),
      m_random(oru::objptr_t<IRandomProvider>::share(random)) {
  oru::Check(random != nullptr, kSource, __LINE__);
  ByteVector value;
  checks::ThrowIfFailed(facade->GetKeyParam(m_base.key(), KeyParamType::BlockLength, value, 0), kSource, __LINE__);
  m_block_length = checks::WordOf(value, kSource, __LINE__);
  oru::Check(m_block_length > 0, kSource, __LINE__);
  ByteVector iv;
  checks::ThrowIfFailed(SetFreshIv(iv), kSource, __LINE__);
}

oru::result_t AESCBCCryptoKeyImpl::SetFreshIv(ByteVector& iv) {
  const oru::result_t drawn = m_random->GenerateRandom(m_block_length, iv);
  if (drawn < 0) return drawn;
  if (iv.size() != m_block_length) return oru::eUnexpected;
  return m_base.facade()->SetKeyParam(m_base.key(), KeyParamType::Iv, iv, 0);
}

oru::result_t AESCBCCryptoKeyImpl::Encrypt(const ByteVector& data, ByteVector& result) {
  return oru::CallAtBoundary(m_base.tracer(), kContext, [&] {
    std::lock_guard lock(m_lock);
    ByteVector sealed;
    oru::result_t rc = SetFreshIv(sealed);
    if (rc < 0) return rc;
    ByteVector cipher;
    rc = m_base.facade()->EncryptStreamable(m_base.key(), m_base.padding(), data, 0, cipher);
    if (rc < 0) return rc;
    sealed.append(cipher.begin(), cipher.end());
    result.swap(sealed);
    return rc;
  });
}

oru::result_t AESCBCCryptoKeyImpl::Decrypt(const ByteVector& data, ByteVector& result) {
  if (data.size() < m_block_length) {
    checks::TraceFailedCondition(m_base.tracer(), kSource, __LINE__, "data.size() >= blockLength");
    return oru::eInvalidArgument;
  }
  return oru::CallAtBoundary(m_base.tracer(), kContext, [&] {
    std::lock_guard lock(m_lock);
    ByteVector iv;
    iv.append(data.begin(), data.begin() + m_block_length);
    oru::result_t rc = m_base.facade()->SetKeyParam(m_base.key(), KeyParamType::Iv, iv, 0);
    if (rc < 0) return rc;
    ByteVector cipher;
    cipher.append(data.begin() + m_block_length, data.end());
    ByteVector plain;
    rc = m_base.facade()->DecryptStreamable(m_base.key(), m_base.padding(), cipher, 0, plain);
    if (rc < 0) return rc;
    result.swap(plain);
    // What the caller's vector held goes; clear it in case it was plaintext.
    for (uint8_t& b : plain) b = 0;
    return rc;
  });
}

oru::result_t AESCBCCryptoKeyImpl::Export(KeyPairBlobType, ByteVector&) { return oru::eNotImplemented; }

}  // namespace halcor_common::crypto_provider

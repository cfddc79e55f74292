#include "security/aes_cbc_key_factory.h"

#include <cstring>
#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "security/aes_cbc_crypto_key.h"
#include "security/crypto_provider_base.h"

namespace halcor_common::crypto_provider {
namespace {

constexpr const char* kSource = "security/aes_cbc_key_factory.cpp";

ByteVector Word(uint32_t value) {
  ByteVector bytes;
  bytes.resize(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

uint32_t ReadLength(ISafeCryptoAPI& api, ProviderHandle provider, KeyParamType param, uint32_t line) {
  ByteVector value;
  checks::ThrowIfFailed(api.GetKeyParam(provider, param, value, 0), kSource, line);
  return checks::WordOf(value, kSource, line);
}

// Key material: cleared before its memory goes.
struct Material {
  ByteVector bytes;
  ~Material() {
    for (uint8_t& b : bytes) b = 0;
  }
};

}  // namespace

AESCBCKeyFactory::AESCBCKeyFactory(oru::ITracer* tracer, IRandomProvider* random)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)), m_random(oru::objptr_t<IRandomProvider>::share(random)) {}

oru::result_t AESCBCKeyFactory::GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider,
                                                  ByteVector& key_object, KeyHandle* key) {
  return oru::CallAtBoundary(
      m_tracer.get(), ZTR_CRYPTO_CONTEXT("`anonymous-namespace'::AESCBCKeyFactory::GenerateKeyHandle"), [&] {
        checks::ThrowIfFailed(
            api.SetProviderParam(provider, KeyParamType::ChainingMode, Word(static_cast<uint32_t>(ChainingModeType::Cbc)),
                                 0),
            kSource, __LINE__);
        const uint32_t block_length = ReadLength(api, provider, KeyParamType::BlockLength, __LINE__);
        oru::Check(m_random != nullptr, kSource, __LINE__);
        Material material;
        checks::ThrowIfFailed(m_random->GenerateRandom(block_length, material.bytes), kSource, __LINE__);
        const uint32_t object_length = ReadLength(api, provider, KeyParamType::ObjectLength, __LINE__);
        return api.GenerateSymmetricKeyFromData(provider, material.bytes, object_length, 0, key_object, key);
      });
}

oru::result_t AESCBCKeyFactory::CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding,
                                                ByteVector& key_object, ISymmetricKey** out) {
  KeyHandle pending = key;  // until a key object takes it
  const oru::result_t rc = oru::CallAtBoundary(
      m_tracer.get(), ZTR_CRYPTO_CONTEXT("`anonymous-namespace'::AESCBCKeyFactory::CreateCryptoKey"), [&] {
        oru::objptr_t<AESCBCCryptoKeyImpl> made(
            new AESCBCCryptoKeyImpl(m_tracer.get(), &api, m_random.get(), std::move(key_object), pending, padding));
        return made->QueryInterface(ISymmetricKey::iid, reinterpret_cast<void**>(out));
      });
  if (pending != nullptr) api.DestroyKey(pending);
  return rc;
}

oru::result_t AESCBCKeyFactory::GetKeyHandleGenerationStrategy(ISymmetricKeyHandleGenerationStrategy** out) {
  return QueryInterface(ISymmetricKeyHandleGenerationStrategy::iid, reinterpret_cast<void**>(out));
}

oru::result_t AESCBCKeyFactory::GetCryptoKeyFactory(ISymmetricKeyFactory** out) {
  return QueryInterface(ISymmetricKeyFactory::iid, reinterpret_cast<void**>(out));
}

}  // namespace halcor_common::crypto_provider

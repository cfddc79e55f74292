#include "security/rsa_key_factory.h"

#include "runtime/boundary.h"
#include "security/crypto_provider_base.h"
#include "security/rsa_crypto_key.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/rsa_key_factory.cpp";
}  // namespace

RSAKeyFactory::RSAKeyFactory(oru::ITracer* tracer) : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)) {}

oru::result_t RSAKeyFactory::GenerateKeyHandle(ISafeCryptoAPI& api, ProviderHandle provider, KeyHandle* key) {
  KeyHandle made = nullptr;
  const oru::result_t generated = api.GenerateKeyPair(provider, asymmetricKeyAlgId::RSA3072, 0, &made);
  if (generated < 0) {
    return checks::TraceFailedResult(m_tracer.get(), kSource, __LINE__,
                                     "api.GenerateKeyPair(providerHandle, asymmetricKeyAlgId::RSA3072, 0, outHandle)",
                                     generated);
  }
  const oru::result_t finalized = api.FinalizeKeyPair(made, 0);
  if (finalized < 0) {
    // An unfinished pair is of no use to anyone.
    api.DestroyKey(made);
    return finalized;
  }
  *key = made;
  return finalized;
}

oru::result_t RSAKeyFactory::ImportKeyPairData(ISafeCryptoAPI& api, ProviderHandle provider, const ByteVector& data,
                                               KeyPairBlobType representation, KeyHandle* key) {
  return api.ImportKeyPairToProvider(provider, data, representation, 0, key);
}

oru::result_t RSAKeyFactory::CreateCryptoKey(ISafeCryptoAPI& api, KeyHandle key, PaddingType padding,
                                             IAsymmetricKey** out) {
  KeyHandle pending = key;  // until a key object takes it
  const oru::result_t rc = oru::CallAtBoundary(
      m_tracer.get(), ZTR_CRYPTO_CONTEXT("`anonymous-namespace'::RSAKeyFactory::CreateCryptoKey"), [&] {
        oru::objptr_t<RSACryptoKeyImpl> made(new RSACryptoKeyImpl(m_tracer.get(), &api, pending, padding));
        return made->QueryInterface(IAsymmetricKey::iid, reinterpret_cast<void**>(out));
      });
  if (pending != nullptr) api.DestroyKey(pending);
  return rc;
}

oru::result_t RSAKeyFactory::GetKeyHandleGenerationStrategy(IAsymmetricKeyHandleGenerationStrategy** out) {
  return QueryInterface(IAsymmetricKeyHandleGenerationStrategy::iid, reinterpret_cast<void**>(out));
}

oru::result_t RSAKeyFactory::GetCryptoKeyFactory(IAsymmetricKeyFactory** out) {
  return QueryInterface(IAsymmetricKeyFactory::iid, reinterpret_cast<void**>(out));
}

}  // namespace halcor_common::crypto_provider

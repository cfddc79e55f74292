#include "security/crypto_provider_factory.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "security/asymmetric_key_provider.h"
#include "security/crypto_failures.h"
#include "security/crypto_hash_provider.h"
#include "security/crypto_provider_base.h"
#include "security/random_provider.h"
#include "security/symmetric_key_provider.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/crypto_provider_factory.cpp";
}  // namespace

CryptoProviderFactoryImpl::CryptoProviderFactoryImpl(oru::IServiceLocator* locator)
    : LocatorObjectImpl(locator), m_facade(oru::GetInterfaceChecked<ISafeCryptoAPI>(locator)) {}

CryptoProviderFactoryImpl::~CryptoProviderFactoryImpl() {
  m_facade.reset();
  m_symmetric.cache.clear();
  m_asymmetric.cache.clear();
  m_hash.cache.clear();
  m_random.cache.clear();
}

template <class I, class Make>
oru::result_t CryptoProviderFactoryImpl::Create(const char* context, Kind<I>& kind, uint32_t algorithm,
                                                I** provider, Make&& make) {
  if (provider == nullptr) {
    checks::TraceFailedCondition(tracer(), kSource, __LINE__, "provider");
    return oru::eInvalidArgument;
  }
  return oru::CallAtBoundary(tracer(), context, [&] {
    std::lock_guard guard(kind.lock);
    const auto found = kind.cache.find(algorithm);
    if (found != kind.cache.end()) return found->second->QueryInterface(I::iid, reinterpret_cast<void**>(provider));
    oru::objptr_t<I> made = make();
    kind.cache.emplace(algorithm, made);
    return made->QueryInterface(I::iid, reinterpret_cast<void**>(provider));
  });
}

oru::result_t CryptoProviderFactoryImpl::CreateSymmetricKeysCryptoKeyProvider(
    uint32_t algorithm, ISymmetricCryptoKeyProvider** provider) {
  return Create(ZTR_CRYPTO_CONTEXT("CryptoProviderFactoryImpl::CreateSymmetricKeysCryptoKeyProvider"), m_symmetric,
                algorithm, provider, [&] {
                  // Key material and IVs come from the factory's one random provider.
                  oru::objptr_t<IRandomProvider> random;
                  const oru::result_t rc = CreateSecureRandomProvider(kSecureRandom, random.put());
                  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
                  return oru::objptr_t<ISymmetricCryptoKeyProvider>(new SymmetricCryptoKeyProviderImpl(
                      tracer(), services().allocator(), m_facade.get(), algorithm, random.get()));
                });
}

oru::result_t CryptoProviderFactoryImpl::CreateAsymmetricKeysCryptoKeyProvider(
    uint32_t algorithm, IAsymmetricCryptoKeyProvider** provider) {
  return Create(ZTR_CRYPTO_CONTEXT("CryptoProviderFactoryImpl::CreateAsymmetricKeysCryptoKeyProvider"), m_asymmetric,
                algorithm, provider, [&] {
                  return oru::objptr_t<IAsymmetricCryptoKeyProvider>(new AsymmetricCryptoKeyProviderImpl(
                      tracer(), services().allocator(), m_facade.get(), algorithm));
                });
}

oru::result_t CryptoProviderFactoryImpl::CreateCryptoHashProvider(uint32_t algorithm, ICryptoHashProvider** provider) {
  return Create(ZTR_CRYPTO_CONTEXT("CryptoProviderFactoryImpl::CreateCryptoHashProvider"), m_hash, algorithm, provider,
                [&] {
                  return oru::objptr_t<ICryptoHashProvider>(
                      new CryptoHashProviderImpl(tracer(), services().allocator(), m_facade.get(), algorithm));
                });
}

oru::result_t CryptoProviderFactoryImpl::CreateSecureRandomProvider(uint32_t algorithm, IRandomProvider** provider) {
  return Create(ZTR_CRYPTO_CONTEXT("CryptoProviderFactoryImpl::CreateSecureRandomProvider"), m_random, algorithm,
                provider, [&] {
                  return oru::objptr_t<IRandomProvider>(
                      new RandomProviderImpl(tracer(), services().allocator(), m_facade.get(), algorithm));
                });
}

}  // namespace halcor_common::crypto_provider

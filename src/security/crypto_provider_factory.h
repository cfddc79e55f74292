// The crypto provider factory (class id 0x680161A1): hands out one provider
// per kind and algorithm id, made on the first request and cached until the
// factory goes, so every caller of a kind and id shares one facade provider.
//
// Threading: any thread. Each kind has its own lock around its cache; making
// a symmetric provider takes the random lock inside the symmetric one (the
// only nesting, always in that order).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class CryptoProviderFactoryImpl final : public oru::LocatorObjectImpl<ICryptoProviderFactory> {
 public:
  // oru::GetInterfaceException (0xEEE14441 and the locator's code) when the
  // locator has no crypto facade.
  explicit CryptoProviderFactoryImpl(oru::IServiceLocator* locator);

  oru::result_t CreateSymmetricKeysCryptoKeyProvider(uint32_t algorithm,
                                                     ISymmetricCryptoKeyProvider** provider) override;
  oru::result_t CreateAsymmetricKeysCryptoKeyProvider(uint32_t algorithm,
                                                      IAsymmetricCryptoKeyProvider** provider) override;
  oru::result_t CreateCryptoHashProvider(uint32_t algorithm, ICryptoHashProvider** provider) override;
  oru::result_t CreateSecureRandomProvider(uint32_t algorithm, IRandomProvider** provider) override;

 private:
  ~CryptoProviderFactoryImpl() override;

  template <class I>
  struct Kind {
    std::mutex lock;
    std::map<uint32_t, oru::objptr_t<I>> cache;
  };

  template <class I, class Make>
  oru::result_t Create(const char* context, Kind<I>& kind, uint32_t algorithm, I** provider, Make&& make);

  Kind<ISymmetricCryptoKeyProvider> m_symmetric;
  Kind<IAsymmetricCryptoKeyProvider> m_asymmetric;
  Kind<ICryptoHashProvider> m_hash;
  Kind<IRandomProvider> m_random;
  oru::objptr_t<ISafeCryptoAPI> m_facade;
};

}  // namespace halcor_common::crypto_provider

// The hash provider of the crypto provider factory (SHA-1 for id 0, SHA-256
// for id 1): makes hash computations on its facade provider.
//
// Threading: any thread; the facade serialises its calls.
#pragma once

#include <cstdint>

#include "runtime/object_impl.h"
#include "security/crypto_provider_base.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class CryptoHashProviderImpl final : public oru::ObjectImpl<ICryptoHashProvider> {
 public:
  // oru::CheckFailedException for another id; the provider base's failures.
  CryptoHashProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                         uint32_t algorithm);

  oru::result_t CreateCryptoHash(ICryptoHash** hash) override;

  uint32_t hash_algorithm() const noexcept { return m_hash_algorithm; }

 private:
  ~CryptoHashProviderImpl() override = default;

  CryptoProviderBase m_base;
  uint32_t m_hash_algorithm;
};

}  // namespace halcor_common::crypto_provider

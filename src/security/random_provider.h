// The secure random provider of the crypto provider factory: random bytes
// from the facade's "RNG" provider.
//
// Threading: any thread; the facade serialises its calls.
#pragma once

#include <cstdint>

#include "runtime/object_impl.h"
#include "security/crypto_provider_base.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class RandomProviderImpl final : public oru::ObjectImpl<IRandomProvider> {
 public:
  // oru::CheckFailedException for an id other than 0; the provider base's
  // failures.
  RandomProviderImpl(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade, uint32_t algorithm);

  oru::result_t GenerateRandom(uint32_t size, ByteVector& random) override;

 private:
  ~RandomProviderImpl() override = default;

  CryptoProviderBase m_base;
};

}  // namespace halcor_common::crypto_provider

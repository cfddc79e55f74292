// One hash computation of the crypto provider factory: a facade hash handle
// with the hash object buffer it lives in, destroyed when the last reference
// goes.
//
// Threading: no lock of its own; the facade serialises its calls.
#pragma once

#include <cstdint>

#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "security/public/crypto_provider.h"

namespace halcor_common::crypto_provider {

class CryptoHashImpl final : public oru::ObjectImpl<ICryptoHash> {
 public:
  // Takes over the buffer. oru::CheckFailedException without a facade or a
  // hash handle.
  CryptoHashImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, ByteVector&& hash_object, HashHandle hash,
                 uint32_t digest_length);

  oru::result_t Update(const ByteVector& data) override;
  oru::result_t Finish(ByteVector& digest) override;

 private:
  ~CryptoHashImpl() override;

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<ISafeCryptoAPI> m_facade;
  ByteVector m_hash_object;
  HashHandle m_hash;
  uint32_t m_digest_length;
};

}  // namespace halcor_common::crypto_provider

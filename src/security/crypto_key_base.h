// The part every key of the key providers shares: the tracer and facade it
// works through, the key object buffer the facade key lives in (empty for
// RSA keys), the facade key handle and the padding passed to every
// encryption. Destroys the facade key when it goes.
#pragma once

#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "security/public/safe_crypto_api.h"

namespace halcor_common::crypto_provider {

class CryptoKeyBaseImpl {
 public:
  // Takes over the buffer and the key: `key` is null afterwards, so that
  // whoever made the key destroys it only when construction failed first.
  // oru::CheckFailedException without a facade or a key (nothing taken).
  CryptoKeyBaseImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, ByteVector&& key_object, KeyHandle& key,
                    PaddingType padding);
  // Destroys the key; a failure is traced at level 100.
  ~CryptoKeyBaseImpl();
  CryptoKeyBaseImpl(const CryptoKeyBaseImpl&) = delete;
  CryptoKeyBaseImpl& operator=(const CryptoKeyBaseImpl&) = delete;

  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  ISafeCryptoAPI* facade() const noexcept { return m_facade.get(); }
  KeyHandle key() const noexcept { return m_key; }
  PaddingType padding() const noexcept { return m_padding; }

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<ISafeCryptoAPI> m_facade;
  ByteVector m_key_object;
  KeyHandle m_key = nullptr;
  PaddingType m_padding;
};

}  // namespace halcor_common::crypto_provider

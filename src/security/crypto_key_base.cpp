/*
 * Owns a facade key together with the buffer it lives in: construction takes both after its
 * checks, and destruction gives the key back and then wipes the buffer.
 */
#include "security/crypto_key_base.h"

#include <utility>

#include "runtime/boundary.h"
#include "runtime/trace_stream.h"
#include "security/crypto_failures.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/crypto_key_base.cpp";
}  // namespace

CryptoKeyBaseImpl::CryptoKeyBaseImpl(oru::ITracer* tracer, ISafeCryptoAPI* facade, ByteVector&& key_object,
                                     KeyHandle& key, PaddingType padding)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_facade(oru::objptr_t<ISafeCryptoAPI>::share(facade)),
      m_padding(padding) {
  oru::Check(facade != nullptr, kSource, __LINE__);
  oru::Check(key != nullptr, kSource, __LINE__);
  // Moved, not copied, because the facade key already lives in this storage.
  m_key_object = std::move(key_object);
  m_key = key;
  key = nullptr;
}

CryptoKeyBaseImpl::~CryptoKeyBaseImpl() {
  // Has to come before the wipe below: the destroy call may still need the key's state in the
  // buffer.
  const oru::result_t destroyed = m_facade->DestroyKey(m_key);
  if (destroyed < 0) {
    ORU_TRACE(m_tracer.get(), 100,
              << ZTR_CRYPTO_CONTEXT("CryptoKeyBaseImpl::~CryptoKeyBaseImpl") << "Failed to destroy key res="
              << oru::detail::HexValue32(destroyed));
  }
  // The facade key may have kept its schedule here.
  for (uint8_t& b : m_key_object) b = 0;
}

}  // namespace halcor_common::crypto_provider

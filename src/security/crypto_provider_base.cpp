/*
 * Keeps one of the facade's algorithm providers open for the lifetime of its owner, and supplies
 * the checks that turn failed result codes into exceptions and raw property bytes into numbers.
 */
#include "security/crypto_provider_base.h"

#include <cstring>

#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/static_init_strings.h"

namespace halcor_common::crypto_provider {
namespace {
constexpr const char* kSource = "security/crypto_provider_base.cpp";
}  // namespace

namespace checks {

void ThrowIfFailed(oru::result_t result, const char* file, uint32_t line) {
  // Zero and positive codes pass and only negative ones throw, unlike failures::ThrowIfFailed,
  // where any non-zero status does.
  if (result < 0) throw oru::CheckResultFailedException(file, line, result);
}

uint32_t WordOf(const ByteVector& value, const char* file, uint32_t line) {
  // An empty or wrong-sized value stops here, before its bytes are read.
  oru::Check(value.size() == sizeof(uint32_t), file, line);
  uint32_t word;
  // memcpy needs no alignment of the bytes. They are taken in the machine's order, so 20 00 00 00
  // (hex) reads as 32 on a little-endian one.
  std::memcpy(&word, value.data(), sizeof word);
  return word;
}

}  // namespace checks

CryptoProviderBase::CryptoProviderBase(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                                       AlgorithmType algorithm)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_allocator(oru::objptr_t<oru::IAllocator>::share(allocator)),
      m_facade(oru::objptr_t<ISafeCryptoAPI>::share(facade)),
      m_algorithm(algorithm) {
  oru::Check(facade != nullptr, kSource, __LINE__);
  ProviderHandle provider = nullptr;
  // A throw here skips the destructor, so no close is attempted for a provider that did not open.
  checks::ThrowIfFailed(
      facade->OpenAlgorithmProvider(algorithm, oru::kCryptoPrimitiveProviderName.c_str(), 0, &provider), kSource,
      __LINE__);
  m_provider = provider;
}

CryptoProviderBase::~CryptoProviderBase() {
  // Closing needs the facade and the trace needs the tracer, so both steps come before the
  // references are dropped.
  const oru::result_t closed = m_facade->CloseAlgorithmProvider(m_provider);
  ORU_TRACE(m_tracer.get(), 600,
            << ZTR_CRYPTO_CONTEXT("CryptoProviderBase::~CryptoProviderBase") << "Releasing provider: type = "
            << static_cast<uint32_t>(m_algorithm) << "; result = " << oru::detail::HexValue32(closed));
  m_facade.reset();
  m_allocator.reset();
  m_tracer.reset();
}

}  // namespace halcor_common::crypto_provider

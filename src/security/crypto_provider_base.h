// The part every provider of the crypto provider factory shares: the
// tracer, the allocator and the facade it works through, and the facade's
// algorithm provider it opened for its algorithm, closed when the provider
// goes. Also the check traces the providers, strategies and keys write.
//
// Threading: fixed after construction; the facade serialises its calls.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/trace_stream.h"
#include "security/crypto_failures.h"
#include "security/public/safe_crypto_api.h"

namespace halcor_common::crypto_provider {

namespace checks {

// A failed check of a call's result: "file:line(expression),(ORU_SUCCEEDED(_result)) failed: result = <code>".
inline oru::result_t TraceFailedResult(oru::ITracer* tracer, const char* file, int32_t line, const char* expression,
                                       oru::result_t result) noexcept {
  oru::detail::TraceFailedSucceededCheck(tracer, file, line, expression, result);
  return result;
}

// A failed check of a condition: "...(expression),(bool) failed: result = false".
inline void TraceFailedCondition(oru::ITracer* tracer, const char* file, int32_t line,
                                 const char* expression) noexcept {
  const oru::detail::CheckLocation location{file, line, expression, "bool"};
  ORU_TRACE(tracer, 300, << location << "result = false");
}

// Throws oru::CheckResultFailedException for a failure code.
void ThrowIfFailed(oru::result_t result, const char* file, uint32_t line);
// A 4-byte property read as a word; oru::CheckFailedException otherwise.
uint32_t WordOf(const ByteVector& value, const char* file, uint32_t line);

}  // namespace checks

class CryptoProviderBase {
 public:
  // Opens the facade's provider of `algorithm` (the primitive provider's
  // implementation). oru::CheckFailedException without a facade,
  // oru::CheckResultFailedException with the facade's code when it cannot
  // open.
  CryptoProviderBase(oru::ITracer* tracer, oru::IAllocator* allocator, ISafeCryptoAPI* facade,
                     AlgorithmType algorithm);
  // Closes the provider and traces the close at level 600.
  ~CryptoProviderBase();
  CryptoProviderBase(const CryptoProviderBase&) = delete;
  CryptoProviderBase& operator=(const CryptoProviderBase&) = delete;

  oru::ITracer* tracer() const noexcept { return m_tracer.get(); }
  oru::IAllocator* allocator() const noexcept { return m_allocator.get(); }
  ISafeCryptoAPI* GetCryptoAPI() const noexcept { return m_facade.get(); }
  ProviderHandle GetProviderHandle() const noexcept { return m_provider; }
  AlgorithmType algorithm() const noexcept { return m_algorithm; }

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IAllocator> m_allocator;
  oru::objptr_t<ISafeCryptoAPI> m_facade;
  AlgorithmType m_algorithm;
  ProviderHandle m_provider = nullptr;
};

}  // namespace halcor_common::crypto_provider

#include "runtime/prefix_tracer.h"

#include <cstring>

#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_level_word.h"

namespace oru::detail {

namespace {
constexpr const char* kPrefixTracerSource = "platform/include/platform/util/prefix_tracer";
constexpr uint32_t kNullTracerCheckLine = 29;

ITracer* CheckedTracer(ITracer* tracer) {
  Check(tracer != nullptr, kPrefixTracerSource, kNullTracerCheckLine);
  return tracer;
}
}  // namespace

PrefixTracer::PrefixTracer(ITracer* tracer, const char* name) : m_tracer(CheckedTracer(tracer)), m_prefix(name) {
  m_prefix.push_back('\t');
  m_tracer->AddRef();
  void* lent = nullptr;
  if (m_tracer->QueryInterface(ITraceLevelWord::iid, &lent) >= 0 && lent != nullptr) {
    auto* source = static_cast<ITraceLevelWord*>(lent);
    m_level_word = source->LevelWord();
    m_disabled_result = source->DisabledResult();
    // The reference on the tracer keeps the word.
    source->Release();
  }
}

PrefixTracer::~PrefixTracer() { m_tracer->Release(); }

result_t PrefixTracer::OpenBuffer(uint32_t level, char** buffer, uint32_t size) {
  // The level test of every site: a disabled level answers here, with no
  // frame of its own.
  if (buffer != nullptr && *buffer == nullptr && m_level_word != nullptr &&
      level > m_level_word->load(std::memory_order_relaxed) &&
      static_cast<uint64_t>(size) + m_prefix.size() <= 0xFFFFFFFFu) {
    return m_disabled_result;
  }
  return OpenWrapped(level, buffer, size);
}

result_t PrefixTracer::OpenWrapped(uint32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) return eInvalidArgument;
  const uint32_t prefix_length = m_prefix.size();
  const uint64_t wanted = static_cast<uint64_t>(size) + prefix_length;
  if (wanted > 0xFFFFFFFFu) return eOutOfMemory;

  const bool growth = level == ITracer::kGrowLevel && *buffer != nullptr;
  if (!growth && m_level_word != nullptr && level > m_level_word->load(std::memory_order_relaxed)) {
    *buffer = nullptr;
    return m_disabled_result;
  }
  char* wrapped = growth ? *buffer - prefix_length : nullptr;
  const result_t rc = m_tracer->OpenBuffer(level, &wrapped, static_cast<uint32_t>(wanted));
  *buffer = wrapped != nullptr ? wrapped + prefix_length : nullptr;
  return rc;
}

result_t PrefixTracer::Commit(char* buffer, uint32_t length) {
  if (buffer == nullptr) return m_tracer->Commit(nullptr, 0);
  const uint32_t prefix_length = m_prefix.size();
  char* line = buffer - prefix_length;
  std::memcpy(line, m_prefix.data(), prefix_length);
  const uint64_t total = static_cast<uint64_t>(length) + prefix_length;
  return m_tracer->Commit(line, total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total));
}

PrefixTracer* CreatePrefixTracer(ITracer* tracer, const char* name) {
  return new PrefixTracer(tracer, name);
}

PrefixedTracerHolder::PrefixedTracerHolder(objptr_t<ITracer> tracer, objptr_t<IServiceLocator> locator) noexcept
    : m_tracer(static_cast<objptr_t<ITracer>&&>(tracer)), m_locator(static_cast<objptr_t<IServiceLocator>&&>(locator)) {}

PrefixedTracerHolder::~PrefixedTracerHolder() = default;

std::unique_ptr<PrefixedTracerHolder> MakePrefixedTracerHolder(IServiceLocator* locator, const char* name) {
  objptr_t<ITracer> tracer = GetInterfaceChecked<ITracer>(locator);
  if (name != nullptr) tracer = objptr_t<ITracer>(CreatePrefixTracer(tracer.get(), name));
  return std::make_unique<PrefixedTracerHolder>(static_cast<objptr_t<ITracer>&&>(tracer),
                                                objptr_t<IServiceLocator>::share(locator));
}

}  // namespace oru::detail

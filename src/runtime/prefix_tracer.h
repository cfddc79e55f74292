// A tracer that puts a name and a tab in front of every line of another
// tracer. The prefix is written once per message into room reserved in front
// of the caller's buffer, so the caller's text never moves. Shared by all
// threads: it keeps no per-message state and its count is atomic. Counts in
// the module object count while it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace oru::detail {

class PrefixTracer : public ObjectImpl<ITracer> {
 public:
  // Holds a reference on `tracer`; the prefix is `name` (null: empty) and a
  // tab. A null tracer throws CheckFailedException; memory, std::bad_alloc.
  PrefixTracer(ITracer* tracer, const char* name);

  // Asks the wrapped tracer for `size` + prefix bytes at the same level (a
  // growing call passes the caller's buffer moved back by the prefix) and
  // hands out the wrapped buffer moved forward by the prefix. The wrapped
  // tracer's answer is returned unchanged; no buffer from it is no buffer here.
  // When the wrapped tracer lends its level word, a first buffer at a level
  // above it is refused here with its answer, without calling through.
  result_t OpenBuffer(uint32_t level, char** buffer, uint32_t size) override;
  // Writes the prefix in front of the text and commits both to the wrapped
  // tracer; a null buffer is passed on as null, with nothing copied.
  result_t Commit(char* buffer, uint32_t length) override;

  const string8_t& Prefix() const noexcept { return m_prefix; }

 private:
  ~PrefixTracer() override;

  // OpenBuffer past the level test.
  __attribute__((noinline)) result_t OpenWrapped(uint32_t level, char** buffer, uint32_t size);

  ITracer* m_tracer;
  string8_t m_prefix;
  // The wrapped tracer's level word, when it lends one, and its answer for
  // a disabled level.
  const std::atomic<uint32_t>* m_level_word = nullptr;
  result_t m_disabled_result = 0;
};

// A new prefix tracer with one reference, owned by the caller. Throws as the
// constructor does.
PrefixTracer* CreatePrefixTracer(ITracer* tracer, const char* name);

// A named tracer together with the locator it came from, for the core and
// components that keep both. Releases both when destroyed.
class PrefixedTracerHolder {
 public:
  PrefixedTracerHolder(objptr_t<ITracer> tracer, objptr_t<IServiceLocator> locator) noexcept;
  virtual ~PrefixedTracerHolder();

  ITracer* tracer() const noexcept { return m_tracer.get(); }
  IServiceLocator* locator() const noexcept { return m_locator.get(); }

 private:
  objptr_t<ITracer> m_tracer;
  objptr_t<IServiceLocator> m_locator;
};

// The locator's tracer, prefixed with `name` unless it is null. Without a
// tracer it throws GetInterfaceException.
std::unique_ptr<PrefixedTracerHolder> MakePrefixedTracerHolder(IServiceLocator* locator, const char* name);

}  // namespace oru::detail

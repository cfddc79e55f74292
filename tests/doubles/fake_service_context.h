// A bl::ServiceContext for tests: the environment it is given (not owned),
// and optional interfaces answered from a table with a new reference each
// (null for an id without an entry). Every optional lookup is counted and
// may run a hook first, so that a test can hold two lookups at once. The
// test keeps the objects alive. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/service_context.h"

namespace oru::test {

class FakeServiceContext final : public bl::ServiceContext {
 public:
  explicit FakeServiceContext(IEnvironment* environment = nullptr) : m_environment(environment) {}
  ~FakeServiceContext() = default;

  IEnvironment* GetEnvironment() override { return m_environment; }
  void GetOptionalInterface(iid_t iid, void** out) override {
    std::function<void()> hook;
    IObject* object = nullptr;
    {
      std::lock_guard lock(m_mutex);
      ++m_lookups;
      hook = m_hook;
      const auto found = m_optional.find(iid);
      if (found != m_optional.end()) object = found->second;
    }
    if (hook) hook();
    *out = nullptr;
    if (object != nullptr) object->QueryInterface(iid, out);
  }

  // `object` answers `iid` (null removes it).
  void Provide(iid_t iid, IObject* object) {
    std::lock_guard lock(m_mutex);
    if (object == nullptr) {
      m_optional.erase(iid);
    } else {
      m_optional[iid] = object;
    }
  }
  // Runs at every optional lookup, outside the double's lock.
  void SetLookupHook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }
  uint32_t Lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
  }

 private:
  IEnvironment* const m_environment;
  mutable std::mutex m_mutex;
  std::map<iid_t, IObject*> m_optional;
  std::function<void()> m_hook;
  uint32_t m_lookups = 0;
};

}  // namespace oru::test

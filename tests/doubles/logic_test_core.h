// The setting of tests of logics over the logic base: a BlCore::CoreInterface
// double that hands out a chosen thread-pool wrapper, answers logic
// interfaces from a table (a new reference per answer) and can be told the
// core is stopping; and a LogicTestSetting that puts it together with a
// MemoryTracer, a CountingAllocator and a FakeServiceLocator into a
// LogicContext. Logics made in the setting trace into `tracer`.
//
// Not reference counted; the test owns them. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/framework/factory_container.h"
#include "core/framework/logic_context.h"
#include "core/framework/thread_pool_impl.h"
#include "core/public/core_interface.h"
#include "doubles/counting_allocator.h"
#include "doubles/fake_service_locator.h"
#include "doubles/logic_setting.h"
#include "doubles/memory_tracer.h"
#include "runtime/objptr.h"

namespace product_platform::test {

class LogicTestCore final : public BlCore::CoreInterface {
 public:
  bool IsStopping() override { return m_stopping.load(); }
  oru::result_t ForwardToSystem(uint32_t, uint32_t, belvok::ObjectRef*, void*, uint32_t*) override { return 0; }
  belvok::ObjectRef* GetConfigurationObject() override { return nullptr; }
  ThreadPoolImpl** GetThreadPool(ThreadPoolImpl** out) override {
    std::lock_guard lock(m_mutex);
    *out = oru::objptr_t<ThreadPoolImpl>(m_pool).detach();
    return out;
  }
  // The table's object with a new reference; UnknownLogic(iid, 0) without.
  void GetLogicInterface(oru::iid_t iid, void** out) override {
    std::lock_guard lock(m_mutex);
    ++m_lookups[iid];
    const auto it = m_interfaces.find(iid);
    if (it == m_interfaces.end()) throw factory_container::UnknownLogic(iid, 0);
    it->second->AddRef();
    *out = it->second;
  }
  bool TryGetLogicInterface(oru::iid_t iid, void** out) override {
    std::lock_guard lock(m_mutex);
    ++m_lookups[iid];
    const auto it = m_interfaces.find(iid);
    *out = nullptr;
    if (it == m_interfaces.end()) return false;
    it->second->AddRef();
    *out = it->second;
    return true;
  }
  void AddExternalObject(oru::clsid_t clsid, oru::IObject* object) override {
    std::lock_guard lock(m_mutex);
    m_external.emplace_back(clsid, object);
  }

  // The wrapper GetThreadPool hands out (null: none).
  void SetThreadPool(oru::objptr_t<ThreadPoolImpl> pool) {
    std::lock_guard lock(m_mutex);
    m_pool = std::move(pool);
  }
  // `object` (kept alive by the test) answers `iid`; null removes it.
  void Provide(oru::iid_t iid, oru::IObject* object) {
    std::lock_guard lock(m_mutex);
    if (object == nullptr) {
      m_interfaces.erase(iid);
    } else {
      m_interfaces[iid] = object;
    }
  }
  void SetStopping(bool stopping) { m_stopping = stopping; }
  // Calls of GetLogicInterface and TryGetLogicInterface for `iid`.
  uint32_t Lookups(oru::iid_t iid) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_lookups.find(iid);
    return it != m_lookups.end() ? it->second : 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::atomic<bool> m_stopping{false};
  oru::objptr_t<ThreadPoolImpl> m_pool;
  std::map<oru::iid_t, oru::IObject*> m_interfaces;
  std::map<oru::iid_t, uint32_t> m_lookups;
  std::vector<std::pair<oru::clsid_t, oru::IObject*>> m_external;
};

using LogicTestSetting = LogicSetting<LogicTestCore>;

}  // namespace product_platform::test

// A BlCore::CoreInterface for tests: answers fixed values, counts the calls
// and keeps what AddExternalObject was given (without a reference). Not
// reference counted; the test owns it. One thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/public/core_interface.h"

namespace product_platform::test {

class FakeCoreInterface final : public BlCore::CoreInterface {
 public:
  bool IsStopping() override {
    ++m_calls;
    return m_stopping.load();
  }
  oru::result_t ForwardToSystem(uint32_t, uint32_t, belvok::ObjectRef*, void*, uint32_t*) override {
    ++m_calls;
    return 0;
  }
  belvok::ObjectRef* GetConfigurationObject() override {
    ++m_calls;
    return nullptr;
  }
  ThreadPoolImpl** GetThreadPool(ThreadPoolImpl** out) override {
    ++m_calls;
    *out = nullptr;
    return out;
  }
  void GetLogicInterface(oru::iid_t, void** out) override {
    ++m_calls;
    *out = nullptr;
  }
  bool TryGetLogicInterface(oru::iid_t, void** out) override {
    ++m_calls;
    *out = nullptr;
    return false;
  }
  void AddExternalObject(oru::clsid_t clsid, oru::IObject* object) override {
    ++m_calls;
    m_external.emplace_back(clsid, object);
  }

  void SetStopping(bool stopping) { m_stopping = stopping; }
  uint32_t Calls() const { return m_calls.load(); }
  const std::vector<std::pair<oru::clsid_t, oru::IObject*>>& External() const { return m_external; }

 private:
  std::atomic<bool> m_stopping{false};
  std::atomic<uint32_t> m_calls{0};
  std::vector<std::pair<oru::clsid_t, oru::IObject*>> m_external;
};

}  // namespace product_platform::test

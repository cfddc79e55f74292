// A BlCore::CoreInterface double for tests of the core's own logics: records
// every system message sent through ForwardToSystem (answering a chosen code
// per message), hands out a chosen configuration object and thread-pool
// wrapper, answers logic interfaces from a table (a new reference each) and
// can be told the core is stopping. RecordingCoreSetting puts it together
// with a MemoryTracer, a CountingAllocator and a FakeServiceLocator into a
// LogicContext, like LogicTestSetting.
//
// Not reference counted; the test owns them. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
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

class RecordingCore final : public BlCore::CoreInterface {
 public:
  struct Message {
    uint32_t message_class;
    uint32_t message_id;
    belvok::ObjectRef* context;
    void* buffer;
    friend bool operator==(const Message&, const Message&) = default;
  };

  bool IsStopping() override { return m_stopping.load(); }
  oru::result_t ForwardToSystem(uint32_t message_class, uint32_t message_id, belvok::ObjectRef* context, void* buffer,
                                uint32_t*) override {
    std::function<void(const Message&)> hook;
    oru::result_t answer = 0;
    {
      std::lock_guard lock(m_mutex);
      m_messages.push_back(Message{message_class, message_id, context, buffer});
      if (const auto it = m_answers.find({message_class, message_id}); it != m_answers.end()) answer = it->second;
      hook = m_message_hook;
    }
    if (hook) hook(Message{message_class, message_id, context, buffer});
    return answer;
  }
  belvok::ObjectRef* GetConfigurationObject() override { return m_configuration.load(); }
  ThreadPoolImpl** GetThreadPool(ThreadPoolImpl** out) override {
    std::lock_guard lock(m_mutex);
    *out = oru::objptr_t<ThreadPoolImpl>(m_pool).detach();
    return out;
  }
  void GetLogicInterface(oru::iid_t iid, void** out) override {
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(iid);
    if (it == m_interfaces.end()) throw factory_container::UnknownLogic(iid, 0);
    it->second->AddRef();
    *out = it->second;
  }
  bool TryGetLogicInterface(oru::iid_t iid, void** out) override {
    std::lock_guard lock(m_mutex);
    const auto it = m_interfaces.find(iid);
    *out = nullptr;
    if (it == m_interfaces.end()) return false;
    it->second->AddRef();
    *out = it->second;
    return true;
  }
  void AddExternalObject(oru::clsid_t, oru::IObject*) override {}

  // `object` (kept alive by the test) answers `iid`; null removes it.
  void Provide(oru::iid_t iid, oru::IObject* object) {
    std::lock_guard lock(m_mutex);
    if (object == nullptr) {
      m_interfaces.erase(iid);
    } else {
      m_interfaces[iid] = object;
    }
  }
  void SetThreadPool(oru::objptr_t<ThreadPoolImpl> pool) {
    std::lock_guard lock(m_mutex);
    m_pool = std::move(pool);
  }
  void SetConfigurationObject(belvok::ObjectRef* object) { m_configuration = object; }
  void SetStopping(bool stopping) { m_stopping = stopping; }
  // The answer of ForwardToSystem for one message (default 0).
  void SetMessageAnswer(uint32_t message_class, uint32_t message_id, oru::result_t answer) {
    std::lock_guard lock(m_mutex);
    m_answers[{message_class, message_id}] = answer;
  }
  // Runs after each message was recorded, on the sending thread.
  void SetMessageHook(std::function<void(const Message&)> hook) {
    std::lock_guard lock(m_mutex);
    m_message_hook = std::move(hook);
  }
  std::vector<Message> Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }
  size_t CountMessages(uint32_t message_class, uint32_t message_id) const {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const Message& m : m_messages) n += m.message_class == message_class && m.message_id == message_id;
    return n;
  }
  void ClearMessages() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::atomic<bool> m_stopping{false};
  std::atomic<belvok::ObjectRef*> m_configuration{nullptr};
  oru::objptr_t<ThreadPoolImpl> m_pool;
  std::map<oru::iid_t, oru::IObject*> m_interfaces;
  std::map<std::pair<uint32_t, uint32_t>, oru::result_t> m_answers;
  std::function<void(const Message&)> m_message_hook;
  std::vector<Message> m_messages;
};

using RecordingCoreSetting = LogicSetting<RecordingCore>;

}  // namespace product_platform::test

// A business-logic persistent storage in memory for tests: values of any
// variant type by node and name, seeded or read back by the test. Structures
// are not kept (GetStructure answers null). Not part of the module object
// count; the test owns it and Release never deletes it. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/persistence/persistent_storage.h"
#include "runtime/object_impl.h"
#include "runtime/variant.h"

namespace oru::test {

class MemoryPersistentStorage final : public UncountedObjectImpl<bl::IPersistentStorage> {
 public:
  class Value final : public UncountedObjectImpl<bl::IPersistentValue> {
   public:
    explicit Value(variant_t initial) : m_value(std::move(initial)) {}
    void Lock() override { m_mutex.lock(); }
    bool TryLock() override { return m_mutex.try_lock(); }
    void Unlock() override { m_mutex.unlock(); }
    result_t Set(const variant_t& value) override {
      std::lock_guard lock(m_mutex);
      m_value = value;
      return sOk;
    }
    const variant_t& Get() override { return m_value; }

   protected:
    void DeleteThis() override {}

   private:
    std::recursive_mutex m_mutex;
    variant_t m_value;
  };

  void Lock() override {}
  bool TryLock() override { return true; }
  void Unlock() override {}
  bl::IPersistentValue* GetValue(const std::string& node, const std::string& name, const variant_t& default_value,
                                 bool) override {
    std::lock_guard lock(m_mutex);
    auto& slot = m_values[node + "\\" + name];
    if (!slot) slot = std::make_unique<Value>(default_value);
    slot->AddRef();
    return slot.get();
  }
  bl::IPersistentStructure* GetStructure(const std::string&, const std::string&, const anydescrptr_holder_t<>&,
                                         bool) override {
    return nullptr;
  }

  // Seeds a value (in place when one was handed out already).
  void Seed(const std::string& node, const std::string& name, variant_t value) {
    std::lock_guard lock(m_mutex);
    auto& slot = m_values[node + "\\" + name];
    if (slot) {
      slot->Set(value);
    } else {
      slot = std::make_unique<Value>(std::move(value));
    }
  }
  // The value held now (an empty variant when never asked or seeded).
  variant_t Read(const std::string& node, const std::string& name) {
    std::lock_guard lock(m_mutex);
    const auto it = m_values.find(node + "\\" + name);
    return it == m_values.end() ? variant_t() : it->second->Get();
  }
  template <class T>
  T Get(const std::string& node, const std::string& name) {
    return Read(node, name).template get<T>();
  }

 protected:
  void DeleteThis() override {}

 private:
  std::mutex m_mutex;
  std::map<std::string, std::unique_ptr<Value>> m_values;
};

}  // namespace oru::test

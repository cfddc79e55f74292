// The host service manager's reading of stored settings by service name:
// answers a copy of what a test stored for the name, 0x8000004C for a name
// without settings, or a chosen failure. Not part of the module object count;
// the test owns it. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/counting_allocator.h"
#include "runtime/object_impl.h"
#include "statistics/service_settings_reader.h"

namespace oru::test {

class ServiceSettingsDouble : public UncountedObjectImpl<statistics::IServiceSettingsByName> {
 public:
  result_t GetServiceSettings(const char16_t* service_name, anydescrptr_holder_t<>* settings) override {
    std::lock_guard lock(m_mutex);
    const std::u16string name(service_name != nullptr ? service_name : u"");
    m_asked.push_back(name);
    if (m_failure < 0) return m_failure;
    const auto it = m_stored.find(name);
    if (it == m_stored.end()) return static_cast<result_t>(0x8000004C);
    if (settings == nullptr) return static_cast<result_t>(0x80000046);
    settings->clone_from(it->second.value, it->second.descriptor, &m_allocator);
    return 0;
  }

  // `value` (not owned, of `descriptor`) is what the name answers.
  void Store(const std::u16string& name, const void* value, const SerObjDescriptor* descriptor) {
    std::lock_guard lock(m_mutex);
    m_stored[name] = Stored{value, descriptor};
  }
  void Fail(result_t failure) {
    std::lock_guard lock(m_mutex);
    m_failure = failure;
  }
  std::vector<std::u16string> Asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }

 protected:
  void DeleteThis() override {}

 private:
  struct Stored {
    const void* value;
    const SerObjDescriptor* descriptor;
  };
  mutable std::mutex m_mutex;
  CountingAllocator m_allocator;
  std::map<std::u16string, Stored> m_stored;
  std::vector<std::u16string> m_asked;
  result_t m_failure = 0;
};

}  // namespace oru::test

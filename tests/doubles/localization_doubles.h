// The host's localization manager for tests: string tables and files per
// scope, the same for every culture (the cultures asked are recorded). Each
// GetLocalizer call is counted; a scope can be made to fail, a file can be
// missing (0x8000004C) or its lookup fail with a chosen code. Localizers
// read the manager's tables at each call, so a changed table shows at once.
// Not in the module object count; the test owns the manager. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "edition/public/localization.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace oru::test {

class LocalizationManagerDouble final : public UncountedObjectImpl<edition::ILocalizationManager> {
 public:
  result_t Reserved3() override { return eNotImplemented; }
  result_t GetLocalizer(const char16_t* scope, const ipm::CultureInfo* culture, void*,
                        edition::ILocalizer** out) override {
    std::lock_guard lock(m_mutex);
    const std::u16string name(scope);
    ++m_localizer_requests[name];
    m_cultures.push_back(culture != nullptr ? std::string(culture->text1.view()) : std::string());
    if (const auto it = m_scope_failures.find(name); it != m_scope_failures.end()) return it->second;
    *out = objptr_t<Localizer>(new Localizer(this, name)).detach();
    return sOk;
  }

  void SetString(const std::u16string& scope, const std::u16string& key, const std::u16string& text) {
    std::lock_guard lock(m_mutex);
    m_strings[scope][key] = text;
  }
  void RemoveString(const std::u16string& scope, const std::u16string& key) {
    std::lock_guard lock(m_mutex);
    m_strings[scope].erase(key);
  }
  void SetFile(const std::u16string& scope, const std::u16string& name, const std::u16string& path) {
    std::lock_guard lock(m_mutex);
    m_files[scope][name] = path;
  }
  // 0 ends the failure.
  void FailFileLookup(result_t result) {
    std::lock_guard lock(m_mutex);
    m_file_failure = result;
  }
  void FailScope(const std::u16string& scope, result_t result) {
    std::lock_guard lock(m_mutex);
    if (result == 0) {
      m_scope_failures.erase(scope);
    } else {
      m_scope_failures[scope] = result;
    }
  }
  uint32_t LocalizerRequests(const std::u16string& scope) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_localizer_requests.find(scope);
    return it != m_localizer_requests.end() ? it->second : 0;
  }
  uint32_t FileLookups() const {
    std::lock_guard lock(m_mutex);
    return m_file_lookups;
  }
  // The first text of each culture record asked with.
  std::vector<std::string> Cultures() const {
    std::lock_guard lock(m_mutex);
    return m_cultures;
  }

 protected:
  void DeleteThis() override {}

 private:
  class Localizer final : public UncountedObjectImpl<edition::ILocalizer> {
   public:
    Localizer(LocalizationManagerDouble* owner, std::u16string scope) : m_owner(owner), m_scope(std::move(scope)) {}

    result_t GetString(const char16_t* key, string16_t* text) override {
      std::lock_guard lock(m_owner->m_mutex);
      const auto& table = m_owner->m_strings[m_scope];
      const auto it = table.find(key);
      if (it == table.end()) return MakeResult(0x8000004C);
      *text = string16_t(it->second.c_str());
      return sOk;
    }
    result_t GetFilePath(const char16_t* name, string16_t* path) override {
      std::lock_guard lock(m_owner->m_mutex);
      ++m_owner->m_file_lookups;
      if (m_owner->m_file_failure != 0) return m_owner->m_file_failure;
      const auto& files = m_owner->m_files[m_scope];
      const auto it = files.find(name);
      if (it == files.end()) return MakeResult(0x8000004C);
      *path = string16_t(it->second.c_str());
      return sOk;
    }

   private:
    ~Localizer() override = default;

    LocalizationManagerDouble* m_owner;
    std::u16string m_scope;
  };

  mutable std::mutex m_mutex;
  std::map<std::u16string, std::map<std::u16string, std::u16string>> m_strings;
  std::map<std::u16string, std::map<std::u16string, std::u16string>> m_files;
  std::map<std::u16string, result_t> m_scope_failures;
  std::map<std::u16string, uint32_t> m_localizer_requests;
  std::vector<std::string> m_cultures;
  result_t m_file_failure = 0;
  uint32_t m_file_lookups = 0;
};

}  // namespace oru::test

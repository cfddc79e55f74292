// The host's service manager (0x36D8AA31) for tests: slots 6 and 3 copy the
// settings put for a class id (a name) into the caller's structure (through the
// holder's descriptor) or answers a chosen failure; slot 9 runs the modifier
// on a structure put for it; every class id asked is recorded. The other
// slots answer 0x80000043. Not part of the module object count; the test owns
// it and Release never deletes it. Not synchronised.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/public/service_manager.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class ServiceManagerDouble : public UncountedObjectImpl<IServiceManager> {
 public:
  result_t GetServiceSettings(const char16_t* name, const anydescrptr_holder_t<>* settings) override {
    asked_names.emplace_back(name != nullptr ? name : u"");
    if (failure < 0) return failure;
    const auto found = m_named.find(asked_names.back());
    if (found == m_named.end()) return eNotFound;
    settings->descriptor()->helper->assign(found->second, settings->value());
    return sOk;
  }
  result_t SetServiceSettings(const char16_t*, const anydescrptr_holder_t<>*) override { return eNotImplemented; }
  result_t GetServiceDefaultConfig(const char16_t*, ServiceDefaultConfig*) override { return eNotImplemented; }
  result_t GetServiceSettings(clsid_t class_id, const anydescrptr_holder_t<>* settings) override {
    asked.push_back(class_id);
    if (failure < 0) return failure;
    const auto found = m_settings.find(class_id);
    if (found == m_settings.end()) return eNotFound;
    settings->descriptor()->helper->assign(found->second, settings->value());
    return sOk;
  }
  result_t Reserved7() override { return eNotImplemented; }
  result_t Reserved8() override { return eNotImplemented; }
  // Runs the modifier on the structure put with PutModifiable for the class
  // id and answers its result; 0x80000043 for a class without one.
  result_t UpdateServiceSettings(clsid_t class_id, uint32_t, IServiceSettingsModifier* modifier, uint32_t*) override {
    updated.push_back(class_id);
    if (failure < 0) return failure;
    const auto found = m_modifiable.find(class_id);
    if (found == m_modifiable.end() || modifier == nullptr) return eNotImplemented;
    return modifier->Modify(found->second.first, found->second.second);
  }
  result_t Reserved10() override { return eNotImplemented; }
  result_t GetServiceList(iid_t, ServiceList*) override { return eNotImplemented; }
  result_t Reserved12() override { return eNotImplemented; }
  result_t Reserved13() override { return eNotImplemented; }
  result_t Reserved14() override { return eNotImplemented; }
  result_t Reserved15() override { return eNotImplemented; }
  result_t Reserved16() override { return eNotImplemented; }
  result_t Reserved17() override { return eNotImplemented; }
  result_t FlushServiceSettings() override {
    ++flushes;
    return sOk;
  }

  // `settings` (not owned) is what slot 6 answers for the class id.
  void Put(clsid_t class_id, const void* settings) { m_settings[class_id] = settings; }
  // `settings` (not owned) is what slot 3 answers for the name.
  void PutNamed(const char16_t* name, const void* settings) { m_named[name] = settings; }
  // `settings` (not owned, of `serid`) is what slot 9 hands the modifier.
  void PutModifiable(clsid_t class_id, void* settings, types::serid_t serid) {
    m_modifiable[class_id] = {settings, serid};
  }

  std::vector<clsid_t> asked;
  std::vector<std::u16string> asked_names;
  std::vector<clsid_t> updated;
  result_t failure = 0;
  uint32_t flushes = 0;

 protected:
  void DeleteThis() override {}

 private:
  std::map<clsid_t, const void*> m_settings;
  std::map<std::u16string, const void*> m_named;
  std::map<clsid_t, std::pair<void*, types::serid_t>> m_modifiable;
};

}  // namespace oru::test

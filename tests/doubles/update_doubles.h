// Doubles of what the components updater calls besides the task manager: the
// product state's flag test, the product hotfix's patch id, the host's
// system-information provider, the host updater's component-information
// object, and a subscriber of the category filter events. Each answers chosen
// results and counts its calls. Not part of the module object count; the test
// owns them (Release never deletes). Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lifecycle/product_information_provider.h"
#include "core/lifecycle/product_state.h"
#include "core/public/system_info_provider.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "updates/public/components_updater.h"

namespace updates::test {

class ProductStateInfoDouble final : public oru::UncountedObjectImpl<bl_lib::IProductStateInfo> {
 public:
  oru::result_t GetStates(bl_lib::StateList&) override { return oru::eNotImplemented; }
  oru::result_t HasState(const char* name, bool* has) override {
    asked.push_back(name);
    if (result < 0) return result;
    *has = set.count(name) != 0;
    return result;
  }
  std::set<std::string> set;
  oru::result_t result = 0;
  std::vector<std::string> asked;

 protected:
  void DeleteThis() override {}
};

// Part of the product patches logic: only the patch id is answered.
class ProductHotfixDouble final : public oru::UncountedObjectImpl<IProductHotfix> {
 public:
  oru::result_t GetHotfixVersion(oru::string16_t&) override { return oru::eNotImplemented; }
  bool IsServiceUsingLatestBinaries() override { return false; }
  oru::result_t GetHotfixNumber(oru::string16_t& number) override {
    ++calls;
    number.assign(patch_id.c_str());
    return 0;
  }
  std::u16string patch_id;
  int calls = 0;

 protected:
  void DeleteThis() override {}
};

class SystemInfoDouble final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  oru::result_t GetFlushOnStopFlag(uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t Reserved4() override { return oru::eNotImplemented; }
  oru::result_t Reserved5() override { return oru::eNotImplemented; }
  oru::result_t IsOs64Bit(uint32_t* info, bool* is_64bit) override {
    *info = 0;
    *is_64bit = answer;
    return result;
  }
  oru::result_t IsOsChanged(bool* changed) override {
    *changed = false;
    return 0;
  }
  oru::result_t Reserved8() override { return oru::eNotImplemented; }
  oru::result_t Reserved9() override { return oru::eNotImplemented; }
  oru::result_t Reserved10() override { return oru::eNotImplemented; }
  oru::result_t GetMachineIdentifier(const char16_t*, oru::string16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t IsStoredIdentifierRejected(const char16_t*, bool*) override { return oru::eNotImplemented; }
  oru::result_t GetOsEdition(uint32_t*, uint32_t*) override { return oru::eNotImplemented; }
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>*) override { return oru::eNotImplemented; }
  oru::result_t IsOnBattery(bool* on_battery) override {
    *on_battery = on_battery_answer;
    return 0;
  }
  bool on_battery_answer = false;
  bool answer = true;
  oru::result_t result = 0;
  using oru::UncountedObjectImpl<ISystemInfoProvider>::RefCount;

 protected:
  void DeleteThis() override {}
};

class ComponentInformationDouble final : public oru::UncountedObjectImpl<IComponentInformation> {
 public:
  oru::result_t GetComponentInformation(oru::IObject* component) override {
    asked.push_back(component);
    return result;
  }
  oru::result_t result = 0;
  std::vector<oru::IObject*> asked;

 protected:
  void DeleteThis() override {}
};

// Answers `allow` for each category, or throws for the ones in `throw_for`;
// records what it was asked.
class CategoryFilterDouble final : public oru::UncountedObjectImpl<IUpdateCategoryFilterEvents> {
 public:
  bool IsCategoryAllowed(const oru::string16_t& category) override {
    const std::u16string text(category.data(), category.size());
    asked.push_back(text);
    if (throw_for.count(text) != 0) throw std::runtime_error("filter failed");
    return refuse.count(text) == 0;
  }
  std::set<std::u16string> refuse;
  std::set<std::u16string> throw_for;
  std::vector<std::u16string> asked;

 protected:
  void DeleteThis() override {}
};

}  // namespace updates::test

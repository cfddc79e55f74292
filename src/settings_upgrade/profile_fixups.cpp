#include "settings_upgrade/profile_fixups.h"

#include <cstdlib>
#include <string>

#include "core/lifecycle/product_info.h"
#include "core/public/belvok_root_services.h"
#include "core/public/bl_settings.h"
#include "core/public/query_profile_by_name.h"
#include "core/public/tm_interfaces.h"
#include "platform_utils/registry_key.h"
#include "runtime/belvok_root.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/legacy_settings_operations.h"
#include "win32/registry/registry.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr uint32_t kMaxDepth = 64;
constexpr uint32_t kCustomLevel = 1;
constexpr uint32_t kTmGetProfileInfo = 2;
constexpr uint32_t kTmLevelDefaults = 10;
constexpr uint32_t kGuiFlag = 0x10;

cProfileEx* Child(cProfileEx& profile, uint32_t i) {
  cProfileExPtr& child = profile.m_children.m_items[i];
  if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) return nullptr;
  return static_cast<cProfileEx*>(child.holder.get());
}

// The clear flag is the configuration member before the level; a child
// takes part with its first word after the second id set and its next clear.
uint32_t& ClearFlag(cProfileEx& profile) { return profile.m_cfg.enabled; }
bool TakesPart(const cProfileEx& profile) { return profile.number2 != 0 && profile.number3 == 0; }

bool ClearAt(cProfileEx& profile, uint32_t depth) {
  const uint32_t count = profile.m_children.m_items.size();
  if (count == 0) return false;
  bool result = false;
  bool has_taking_part = false;
  if (depth < kMaxDepth) {
    for (uint32_t i = 0; i < count; ++i) {
      cProfileEx* child = Child(profile, i);
      if (child == nullptr || !TakesPart(*child)) continue;
      has_taking_part = true;
      if (ClearAt(*child, depth + 1)) result = true;
      if (ClearFlag(*child) != 0) return result;
    }
  }
  if (ClearFlag(profile) != 0 && (!bv_oru::QueryProfileByName(profile.sName, "Protection") || has_taking_part)) {
    ClearFlag(profile) = 0;
    return true;
  }
  return result;
}

bool RepairAt(cProfileEx& profile, uint32_t depth) {
  bool changed = false;
  cSerializable* settings = profile.m_cfg.settings.get();
  if (settings != nullptr && settings->IsBasedOn(cTaskSettings::eIID)) {
    const uint32_t serid = settings->GetSerId();
    bv_oru::SerializablePtr defaults;
    if (serid != belvok::kAnySerId && oru::Succeeded(defaults.Create(serid)) && defaults &&
        defaults->IsBasedOn(cTaskSettings::eIID)) {
      auto* task = static_cast<cTaskSettings*>(settings);
      const auto* fresh = static_cast<const cTaskSettings*>(defaults.get());
      if (task->word11 != fresh->word11) {
        task->word11 = fresh->word11;
        changed = true;
      }
    }
  }
  if (depth >= kMaxDepth) return changed;
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    if (cProfileEx* child = Child(profile, i)) changed = RepairAt(*child, depth + 1) || changed;
  }
  return changed;
}

uintptr_t Tm(belvok::ObjectRef* task_manager, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3) {
  return belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, a2, a3, 0, 0);
}

void ResetAt(cProfileEx& profile, belvok::ObjectRef* task_manager, uint32_t depth) {
  if (depth >= kMaxDepth) return;
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    cProfileEx* child = Child(profile, i);
    if (child == nullptr) continue;
    if (child->m_cfg.level != kCustomLevel) {
      const std::string name = ToNarrow(TextOf(child->sName));
      bv_oru::CallBelvokRootFunction(nullptr, 400,
                                     "UPGR\tReset settings to default for profile %s, because level is not custom (%u)",
                                     name.c_str(), static_cast<unsigned>(child->m_cfg.level));
      if (task_manager != nullptr) {
        static_cast<void>(Tm(task_manager, kTmLevelDefaults, reinterpret_cast<uintptr_t>(name.c_str()),
                             child->m_cfg.level, 0, reinterpret_cast<uintptr_t>(child->m_cfg.settings.get())));
      }
    }
    if (child->m_children.m_items.size() != 0) ResetAt(*child, task_manager, depth + 1);
  }
}

}  // namespace

bool ClearProfileFlagUnlessChildren(cProfileEx& profile) { return ClearAt(profile, 0); }

bool RepairProfileTaskSettings(cProfileEx& profile) { return RepairAt(profile, 0); }

void ResetNonCustomLevels(cProfileEx& profile, belvok::ObjectRef* task_manager) { ResetAt(profile, task_manager, 0); }

result_t ApplyGuiSettings(cProfileEx& product, belvok::ObjectRef* task_manager, uint32_t import_mode) {
  cSerializable* old_settings = product.m_cfg.settings.get();
  if (old_settings == nullptr || !old_settings->IsBasedOn(cBLBaseSettings::eIID)) return oru::sOk;
  if (task_manager == nullptr) return oru::eInvalidArgument;
  bv_oru::SerializablePtr current;
  result_t rc = current.Create(cBLSettings::eIID);
  if (oru::Failed(rc)) return rc;
  if (!current || !current->IsBasedOn(cBLSettings::eIID)) return oru::eInvalidType;
  rc = static_cast<result_t>(static_cast<uint32_t>(
      Tm(task_manager, kTmGetProfileInfo, reinterpret_cast<uintptr_t>("Product"),
         reinterpret_cast<uintptr_t>(current.get()), 0, 0)));
  if (oru::Failed(rc)) return rc;
  bool gui = false;
  if (belvok::ObjectRef* root = bv_oru::GetBelvokRoot()) {
    cStringObj text(u"%GuiController%");
    if (oru::Succeeded(belvok::ExpandVariablesIn(root, text))) {
      const std::string narrow = ToNarrow(TextOf(text));
      gui = (std::atol(narrow.c_str()) & kGuiFlag) != 0;
    }
  }
  const auto& running = *static_cast<const cBLSettings*>(current.get());
  if (old_settings->IsBasedOn(cBLSettings::eIID)) {
    auto& imported = *static_cast<cBLSettings*>(old_settings);
    CopyGuiSettingsFields(imported, running, gui, import_mode);
    if (import_mode != 0) imported.word71 = running.word71;
  }
  auto& base = *static_cast<cBLBaseSettings*>(old_settings);
  MergeNotificationSettingsTree(base.notify, running.notify);
  return oru::sOk;
}

bool HasOneTimeRegistrationData() {
  const oru::string16_t path = platform::ProductInfo::GetInstance().GetDataKey();
  platform_utils::ReadRegistryKey key;
  const result_t rc = key.Open(win32::HKEY_LOCAL_MACHINE, path, win32::KEY_READ, false);
  if (oru::Failed(rc)) {
    oru::detail::TraceFailedSucceededCheck(oru::detail::GetModuleTracerHolder().get(), "settings_utils", __LINE__, "key.Open((( HKEY ) (ULONG_PTR)((LONG)0x80000002) ), dataRegistryPath.c_str())", rc);
    return false;
  }
  oru::string16_t value;
  const bool present =
      oru::Succeeded(key.QueryStringValue(u"OneTimeRegistrationSharedSecret", &value, false)) && !value.empty();
  // Only its presence counts: the secret goes nowhere.
  key.Close();
  return present;
}

}  // namespace bl::upgrade

#include "settings_upgrade/legacy_settings_operations.h"

#include <algorithm>
#include <map>

#include "core/public/query_profile_by_name.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"

namespace bl::upgrade {

namespace {

constexpr uint32_t kNoSerId = 0xFFFFFFFF;
constexpr uint32_t kWholeDay = 86400;
// Trees come from the old file: walks stop below this depth.
constexpr uint32_t kMaxDepth = 64;

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

// The item's settings: made (of `serid`) when missing; false when they are
// of another structure.
bool EnsureSettings(cUserSettingsItem& item, uint32_t serid) {
  if (!item.userSettings) {
    if (serid != kNoSerId) static_cast<void>(item.userSettings.Create(serid));
    return true;
  }
  return item.userSettings->GetSerId() == serid;
}

cProfileEx* FindProfile(cProfileEx& profile, const char* name, uint32_t depth) {
  if (bv_oru::QueryProfileByName(profile.sName, name)) return &profile;
  if (depth >= kMaxDepth) return nullptr;
  for (cProfileExPtr& child : profile.m_children.m_items) {
    if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) continue;
    if (cProfileEx* found = FindProfile(*static_cast<cProfileEx*>(child.holder.get()), name, depth + 1)) {
      return found;
    }
  }
  return nullptr;
}

cSerializable* FindProfileSettings(cProfileEx& root, const char* name) {
  cProfileEx* profile = FindProfile(root, name, 0);
  if (profile == nullptr) {
    ORU_TRACE(Tracer(), 500, << "bl\tFailed to find \"" << name << "\" profile");
    return nullptr;
  }
  if (!profile->m_cfg.settings) {
    ORU_TRACE(Tracer(), 500, << "bl\tFailed to retrieve \"" << name << "\" profile settings");
    return nullptr;
  }
  return profile->m_cfg.settings.get();
}

uint32_t NotifyKey(const cBLNotifySettingsRecord& node) { return node.group << 16 | node.number; }

void IndexNotifyNodes(const cVectorObj<cBLNotifySettingsRecord>& nodes,
                      std::map<uint32_t, const cBLNotifySettingsRecord*>& index, uint32_t depth) {
  if (depth >= kMaxDepth) return;
  for (const cBLNotifySettingsRecord& node : nodes) {
    if (node.number != 0) index[NotifyKey(node)] = &node;
    IndexNotifyNodes(node.children, index, depth + 1);
  }
}

void TakeImportedValues(cVectorObj<cBLNotifySettingsRecord>& nodes,
                        const std::map<uint32_t, const cBLNotifySettingsRecord*>& index, uint32_t depth) {
  if (depth >= kMaxDepth) return;
  for (cBLNotifySettingsRecord& node : nodes) {
    if (node.number != 0) {
      const auto found = index.find(NotifyKey(node));
      if (found != index.end()) {
        node.tray = found->second->tray;
        node.word5 = found->second->word5;
        node.sound = found->second->sound;
        node.word7 = found->second->word7;
      }
    }
    TakeImportedValues(node.children, index, depth + 1);
  }
}

}  // namespace

bool IsDefaultUserItem(const cUserSettingsItem& item) {
  if (item.userName.length == 0) return true;
  return bv_oru::QueryProfileByName(item.userName, ".DEFAULT");
}

cUserSettingsItem* GetOrCreateUserItem(cUserSettingsList& list, const cStringObj& user) {
  const uint32_t serid = list.GetUserSettingsSerId();
  const cUserSettingsItem* default_item = nullptr;
  for (cUserSettingsItem& item : list.users) {
    const bool is_default = IsDefaultUserItem(item);
    if (is_default && default_item == nullptr && item.userSettings) default_item = &item;
    const bool matches = user.length == 0 ? is_default : FrameworkNamesEqual(item.userName, user);
    if (!matches) continue;
    return EnsureSettings(item, serid) ? &item : nullptr;
  }
  // The default item's settings are copied before the list may move.
  cUserSettingsItem fresh;
  if (user.length == 0) {
    if (oru::Failed(fresh.userName.assign_utf16(u".DEFAULT"))) return nullptr;
  } else if (oru::Failed(bv_oru::CopyString(fresh.userName, user))) {
    return nullptr;
  }
  EnsureSettings(fresh, serid);
  if (default_item != nullptr && fresh.userSettings) {
    static_cast<void>(fresh.userSettings->Assign(default_item->userSettings.get(), false, false));
  }
  cUserSettingsItem* added = list.users.Append();
  if (added == nullptr) return nullptr;
  if (oru::Failed(added->CopyFields(fresh))) {
    list.users.Truncate(list.users.size() - 1);
    return nullptr;
  }
  return added;
}

void MapParCtlUrlCategory(uint32_t category, std::vector<uint32_t>& categories) {
  std::vector<uint32_t> mapped;
  switch (category) {
    case 1:
      mapped = {1, 39};
      break;
    case 2:
      mapped = {2, 22};
      break;
    case 7:
      mapped = {7, 27};
      break;
    case 8:
    case 9:
    case 11:
      mapped = {8, 9, 11, 28};
      break;
    case 10:
    case 14:
      mapped = {10, 14, 34};
      break;
    case 15:
      mapped = {15, 35};
      break;
    default:
      mapped = {category};
  }
  for (const uint32_t value : mapped) {
    if (std::find(categories.begin(), categories.end(), value) == categories.end()) categories.push_back(value);
  }
}

cSerializable* FindParCtlProfileSettings(cProfileEx& root) { return FindProfileSettings(root, "ParCtl"); }
cSerializable* FindHipsProfileSettings(cProfileEx& root) { return FindProfileSettings(root, "hips"); }

void FillWholeDaySchedule(cWeeklySchedule& schedule) {
  for (cVectorObj<cScheduleInterval>& day : schedule.days) {
    day.Truncate(0);
    cScheduleInterval* interval = day.Append();
    if (interval == nullptr) continue;
    interval->kind = 1;
    interval->start = 0;
    interval->end = kWholeDay;
  }
}

void CopyGuiSettingsFields(cBLSettings& imported, const cBLSettings& current, bool gui, uint32_t import_mode) {
  auto& password = imported.passwordProtection;
  const auto& current_password = current.passwordProtection;
  if (import_mode == static_cast<uint32_t>(ImportMode::kSettingsImport)) {
    imported.word37 = current.word37;
    imported.word53 = current.word53;
    imported.word54 = current.word54;
    imported.word55 = current.word55;
    imported.word56 = current.word56;
    password.protectedAreas = current_password.protectedAreas;
    static_cast<void>(password.principals.CopyFrom(current_password.principals));
    static_cast<void>(bv_oru::CopyString(imported.word88, current.word88));
  }
  if (import_mode == static_cast<uint32_t>(ImportMode::kMode1) ||
      (import_mode == static_cast<uint32_t>(ImportMode::kProductUpgrade) && current.word88.length != 0)) {
    static_cast<void>(bv_oru::CopyString(imported.word88, current.word88));
  }
  if (import_mode != static_cast<uint32_t>(ImportMode::kMode1)) {
    static_cast<void>(bv_oru::CopyString(imported.word57, current.word57));
    static_cast<void>(bv_oru::CopyString(password.passwordHash, current_password.passwordHash));
    static_cast<void>(bv_oru::CopyString(password.salt, current_password.salt));
    static_cast<void>(bv_oru::CopyString(password.login, current_password.login));
  }
  imported.InitMode = current.InitMode;
  static_cast<void>(bv_oru::CopyString(imported.myAccountLogin, current.myAccountLogin));
  if (gui) {
    imported.word91 = current.word91;
    imported.word110 = current.word110;
  }
  if (imported.word57.length == 0) imported.word37 = 0;
}

void MergeNotificationSettingsTree(cBLNotifySettings& imported, const cBLNotifySettings& current) {
  std::map<uint32_t, const cBLNotifySettingsRecord*> index;
  IndexNotifyNodes(imported.ids, index, 0);
  // The root's values are taken whole below; its own key indexes nothing.
  cBLNotifySettings copy;
  static_cast<void>(copy.CopyFields(current));
  TakeImportedValues(copy.ids, index, 0);
  copy.word4 = imported.word4;
  copy.word5 = imported.word5;
  copy.word6 = imported.word6;
  copy.word7 = imported.word7;
  static_cast<void>(imported.CopyFields(copy));
}

}  // namespace bl::upgrade

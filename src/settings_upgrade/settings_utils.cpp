#include "settings_upgrade/settings_utils.h"

#include <algorithm>

#include "core/public/service_manager.h"
#include "core/public/tm_interfaces.h"
#include "platform_utils/load_file_contents.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "settings_upgrade/belvok_framework.h"
#include "core/public/query_profile_by_name.h"
#include "settings_upgrade/oru_settings_operations.h"
#include "settings_upgrade/public/scan_settings.h"
#include "settings_upgrade/upg_freg_ctx.h"
#include "settings_upgrade/upg_profile_ctx.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr uint32_t kTmSetProfileInfo = 3;
constexpr uint32_t kMaxProfileDepth = 64;
constexpr char16_t kBackupPrefix[] = u"Backup$";

oru::ITracer* Tracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Name8(const cStringObj& name) { return ToNarrow(TextOf(name)); }

result_t SetProfileInfo(belvok::ObjectRef* task_manager, const std::string& name, const cSerializable* record) {
  if (task_manager == nullptr) return oru::eInvalidArgument;
  const uintptr_t answer = belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, kTmSetProfileInfo)(
      task_manager, reinterpret_cast<uintptr_t>(name.c_str()), reinterpret_cast<uintptr_t>(record), 0,
      static_cast<uintptr_t>(-1), 0, 0);
  return static_cast<result_t>(static_cast<uint32_t>(answer));
}

const cProfileEx* ChildProfile(const cProfileEx& profile, uint32_t i) {
  const cProfileExPtr& child = profile.m_children.m_items[i];
  if (!child.holder || !child.holder->IsBasedOn(cProfileEx::eIID)) return nullptr;
  return static_cast<const cProfileEx*>(child.holder.get());
}

cProfileEx* FindProfileByName(cProfileEx& profile, const std::string& name, uint32_t depth) {
  if (bv_oru::QueryProfileByName(profile.sName, name.c_str())) return &profile;
  if (depth >= kMaxProfileDepth) return nullptr;
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    auto* child = const_cast<cProfileEx*>(ChildProfile(profile, i));
    if (child == nullptr) continue;
    if (cProfileEx* found = FindProfileByName(*child, name, depth + 1)) return found;
  }
  return nullptr;
}

void ApplyConfigAt(belvok::ObjectRef* task_manager, const cProfileEx& profile, const ProfileNames& names,
                   uint32_t depth) {
  const std::string name = Name8(profile.sName);
  const result_t rc = SetProfileInfo(task_manager, name, &profile.m_cfg);
  if (oru::Failed(rc)) {
    ORU_TRACE(Tracer(), 300, << "Failed to set profile cfg for '" << name.c_str() << "'"
                             << ", err = " << oru::detail::HexValue32(rc));
  }
  // Profiles come from the old file: their nesting is bounded.
  if (depth >= kMaxProfileDepth) return;
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    const cProfileEx* child = ChildProfile(profile, i);
    if (child == nullptr) continue;
    if (names.count(TextOf(child->sName)) != 0) {
      ApplyConfigAt(task_manager, *child, names, depth + 1);
    } else {
      ORU_TRACE(Tracer(), 700, << "Ignoring belvok config for profile " << Name8(child->sName).c_str());
    }
  }
}

void ApplyScheduleAt(belvok::ObjectRef* task_manager, const cProfileEx& profile, uint32_t depth) {
  const std::string name = Name8(profile.sName);
  const result_t rc = SetProfileInfo(task_manager, name, &profile.m_cfg.schedule);
  if (oru::Failed(rc)) {
    ORU_TRACE(Tracer(), 300, << "bl\tFailed to set schedule settings for '" << name.c_str() << "'"
                             << ", err = " << oru::detail::HexValue32(rc));
  }
  if (depth >= kMaxProfileDepth) return;
  for (uint32_t i = 0; i < profile.m_children.m_items.size(); ++i) {
    if (const cProfileEx* child = ChildProfile(profile, i)) ApplyScheduleAt(task_manager, *child, depth + 1);
  }
}

}  // namespace

result_t LoadFromBlob(const std::vector<uint8_t>& blob, std::shared_ptr<ISettingsTree>* tree) {
  auto loaded = std::make_shared<UpgFregCtx>();
  const result_t rc = loaded->Load(blob);
  if (oru::Failed(rc)) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tLoadFromBlob failed, err: %terr", rc);
    return rc;
  }
  if (tree != nullptr) *tree = std::move(loaded);
  return oru::sOk;
}

result_t LoadFromProfile(cProfileEx* profile, std::shared_ptr<ISettingsTree>* tree) {
  result_t rc = oru::eInvalidArgument;
  std::shared_ptr<UpgProfileCtx> loaded;
  if (profile != nullptr) {
    loaded = std::make_shared<UpgProfileCtx>();
    rc = loaded->Load(profile);
  }
  if (oru::Failed(rc)) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tLoadFromProfile failed, err: %terr", rc);
    return rc;
  }
  if (tree != nullptr) *tree = std::move(loaded);
  return oru::sOk;
}

result_t LoadFromFile(const cStringObj& path, std::shared_ptr<ISettingsTree>* tree) {
  const std::u16string wide = TextOf(path);
  const oru::string16_t file(wide.data(), wide.size());
  file_utils::Bytes contents;
  result_t rc = oru::sOk;
  try {
    rc = file_utils::LoadFileContents(file, kMaxSettingsFileSize, contents);
  } catch (const oru::CheckFailedException&) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tSettings file %s is larger than %u bytes",
                                   ToNarrow(wide).c_str(), static_cast<unsigned>(kMaxSettingsFileSize));
    throw;
  }
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(__FILE__, __LINE__, rc);
  std::vector<uint8_t> blob(contents.begin(), contents.end());
  if (blob.size() < 4) throw oru::CheckFailedException(__FILE__, __LINE__);
  if (IsOruSettingsBlob(blob)) {
    std::vector<uint8_t> inner;
    rc = LoadBelvokSettings(blob, &inner);
    if (oru::Failed(rc)) return rc;
    blob.swap(inner);
  }
  return LoadFromBlob(blob, tree);
}

result_t LoadDefaultConfig(std::shared_ptr<ISettingsTree>* tree, const char16_t* base_name) {
  if (base_name == nullptr) return oru::eInvalidArgument;
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  IEnvironment* raw = nullptr;
  result_t rc = oru::GetInterface<IEnvironment>(locator, &raw);
  if (oru::Failed(rc)) return bv_oru::OruResultToBelvokError(rc);
  const oru::objptr_t<IEnvironment> environment(raw);
  oru::string16_t folder;
  rc = environment->ExpandEnvironmentVars(u"%Data%", &folder);
  if (oru::Failed(rc)) return bv_oru::OruResultToBelvokError(rc);
  std::u16string path(folder.data(), folder.size());
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path.push_back(u'/');
  path += base_name;
  path += u".cfg";
  cStringObj file;
  rc = file.assign_utf16(path.c_str());
  if (oru::Failed(rc)) return rc;
  return LoadFromFile(file, tree);
}

result_t FindBackupProfiles(ChildNameList* names, ISettingsTree* tree) {
  if (names == nullptr || tree == nullptr) return oru::eInvalidArgument;
  result_t rc = tree->SelectNode(u"profiles");
  if (oru::Failed(rc)) return rc;
  ChildNameList children;
  rc = tree->GetChildNames(&children);
  if (oru::Failed(rc)) return rc;
  names->clear();
  cStringObj prefix;
  rc = prefix.assign_utf16(kBackupPrefix);
  if (oru::Failed(rc)) return rc;
  for (cStringObj& name : children) {
    if (name.find_text(prefix, 0, belvok::kToEnd) != 0) continue;
    bv_oru::CallBelvokRootFunction(nullptr, 0, "UPGR\tBackup profile for migrate %s found", Name8(name).c_str());
    names->push_back(std::move(name));
  }
  return oru::sOk;
}

result_t CreateForUnchangedObjectsPlaceholders(ISettingsTree* old_tree, cProfileEx* product) {
  if (old_tree == nullptr || product == nullptr) return oru::eInvalidArgument;
  NodePathList paths;
  result_t rc = old_tree->FindProfilesByType(u"ods", &paths);
  if (oru::Failed(rc)) return rc;
  paths.push_back(u"Product/profiles/Scan_ContextScan");
  paths.push_back(u"Product/profiles/Protection/profiles/File_Monitoring");
  for (std::u16string path : paths) {
    std::replace(path.begin(), path.end(), u'\\', u'/');
    const std::u16string node = path + u"/settings/ForUnchangedObjects";
    rc = old_tree->SelectNode(node.c_str());
    if (rc == oru::eNotFound) continue;
    if (oru::Failed(rc)) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tFailed to find ForUnchangedObjects for %s : 0x%08x",
                                     ToNarrow(path).c_str(), static_cast<unsigned>(rc));
      return rc;
    }
    const std::string name = ToNarrow(path.substr(path.rfind(u'/') + 1));
    bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tFound for unchanged settings for %s", name.c_str());
    cProfileEx* profile = FindProfileByName(*product, name, 0);
    cSerializable* settings = profile != nullptr ? profile->m_cfg.settings.get() : nullptr;
    if (settings == nullptr || !settings->IsBasedOn(cScanSettings::eIID)) {
      bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tNo profile in current settings");
      continue;
    }
    auto* scan = static_cast<cScanSettings*>(settings);
    if (scan->forUnchangedObjects) continue;
    const result_t made = scan->forUnchangedObjects.Create(cForUnchangedObjects::eIID);
    if (oru::Failed(made) || !scan->forUnchangedObjects ||
        !scan->forUnchangedObjects->IsBasedOn(cForUnchangedObjects::eIID)) {
      bv_oru::CallBelvokRootFunction(nullptr, 300, "UPGR\tFailed to init ForUnchangedObjects: 0x%08x",
                                     static_cast<unsigned>(oru::Failed(made) ? made : oru::eInvalidType));
      continue;
    }
    auto* unchanged = static_cast<cForUnchangedObjects*>(scan->forUnchangedObjects.get());
    unchanged->word1 = scan->word1;
    unchanged->word2 = scan->word2;
    unchanged->word3 = scan->word3;
    unchanged->word4 = scan->word4;
    unchanged->word5 = scan->word5;
    unchanged->word6 = scan->word6;
    unchanged->word7 = scan->word7;
    unchanged->word8 = scan->word8;
    unchanged->word9 = scan->word9;
    bv_oru::CallBelvokRootFunction(nullptr, 700, "UPGR\tCreated placeholder for unchanged settings for %s",
                                   name.c_str());
  }
  return oru::sOk;
}

void ApplyProfileConfig(belvok::ObjectRef* task_manager, const cProfileEx& profile, const ProfileNames& names) {
  ApplyConfigAt(task_manager, profile, names, 0);
}

void ApplyScheduleSettings(belvok::ObjectRef* task_manager, const cProfileEx& profile) {
  ApplyScheduleAt(task_manager, profile, 0);
}

void SetOruServicesSettings(const ServiceSettingsList& services) {
  ORU_TRACE(Tracer(), 700, << "bl\tSetOruServicesSettings start " << static_cast<uint32_t>(services.size()));
  IServiceManager* raw = nullptr;
  const result_t rc = bv_oru::BelvokErrorToOruResult(oru::GetInterface<IServiceManager>(bv_oru::GetHostServiceLocator(), &raw));
  if (oru::Failed(rc) || raw == nullptr) {
    ORU_TRACE(Tracer(), 300, << "bl\tFailed to get service manager " << oru::detail::HexValue32(rc));
    return;
  }
  const oru::objptr_t<IServiceManager> manager(raw);
  for (const ServiceSettingsItem& item : services) {
    const std::string name = ToNarrow(std::u16string_view(item.serviceName.data(), item.serviceName.size()));
    const result_t set = manager->SetServiceSettings(item.serviceName.c_str(), &item.settings);
    if (oru::Failed(set)) {
      ORU_TRACE(Tracer(), 300, << "bl\tFailed to set settings for " << name.c_str() << ", "
                               << oru::detail::HexValue32(set));
    } else {
      ORU_TRACE(Tracer(), 700, << "bl\tApplied settings to " << name.c_str());
    }
  }
  ORU_TRACE(Tracer(), 700, << "bl\tSetOruServicesSettings end");
}

}  // namespace bl::upgrade

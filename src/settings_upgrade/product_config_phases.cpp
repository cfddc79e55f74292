#include "settings_upgrade/product_config_phases.h"

#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "settings_upgrade/belvok_framework.h"
#include "settings_upgrade/public/belvok_registry.h"
#include "settings_upgrade/registry_loader.h"
#include "ui_bridge/public/profile_structures.h"

namespace bl::upgrade {

namespace {

using oru::result_t;

constexpr const char* kFile = "zad_platform/src/bl_lib/upgrade/core/settings_upgrader_base";
constexpr uint32_t kTmGetProfileInfo = 2;
constexpr uint32_t kTmSetProfileState = 7;
constexpr uint32_t kStateStart = 1;
constexpr uint32_t kStateStop = 4;

void ThrowUpgrade(result_t rc, uint32_t line) { throw UpgradeException(kFile, line, rc); }

result_t Tm(belvok::ObjectRef* task_manager, uint32_t slot, uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3,
            uintptr_t a4) {
  if (task_manager == nullptr) return oru::eInvalidArgument;
  const uintptr_t answer =
      belvok::ObjectOperation<belvok::TmObjectOp>(task_manager, slot)(task_manager, a0, a1, a2, a3, a4, 0);
  return static_cast<result_t>(static_cast<uint32_t>(answer));
}

uint32_t ProtectionState(belvok::ObjectRef* task_manager, uint32_t line) {
  cProfileEx profile;
  const result_t rc = Tm(task_manager, kTmGetProfileInfo, reinterpret_cast<uintptr_t>("Protection"),
                         reinterpret_cast<uintptr_t>(&profile), 0, 0, 0);
  if (oru::Failed(rc)) ThrowUpgrade(rc, line);
  return profile.state;
}

result_t SetProtectionState(belvok::ObjectRef* task_manager, uint32_t state) {
  return Tm(task_manager, kTmSetProfileState, reinterpret_cast<uintptr_t>("Protection"), state, 0,
            static_cast<uintptr_t>(-1), 0);
}

}  // namespace

oru::objptr_t<IProductConfig> ExportBelvokSettings(ISettingsTree& old_tree, oru::IStorage* oru_settings) {
  FrameworkObject registry;
  result_t rc = CreateEmptyRegistry(&registry);
  if (oru::Succeeded(rc)) rc = SetObjectUint32(registry.get(), belvok::kPropertyRegistryReadOnly, 0);
  if (oru::Succeeded(rc)) rc = FinishObject(registry.get());
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  rc = old_tree.SelectNode(u"Product");
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  rc = old_tree.ExportNode(registry.get());
  if (oru::Failed(rc)) ThrowUpgrade(rc, __LINE__);
  IBelvokSettingsExporter* raw = nullptr;
  rc = oru::GetInterface<IBelvokSettingsExporter>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const oru::objptr_t<IBelvokSettingsExporter> exporter(raw);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: BelvokSettingsExporter start");
  IProductConfig* made = nullptr;
  rc = exporter->ExportSettings(registry.get(), oru_settings, &made);
  oru::objptr_t<IProductConfig> config(made);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: BelvokSettingsExporter finished, result = 0x%X",
                                 static_cast<unsigned>(rc));
  if (oru::Failed(rc)) config.reset();
  return config;
}

void ExportPersistentData(oru::IStorage* persistent_data) {
  if (persistent_data == nullptr) return;
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: PersistentDataExporter start");
  IPersistentDataExporter* raw = nullptr;
  result_t rc = oru::GetInterface<IPersistentDataExporter>(bv_oru::GetHostServiceLocator(), &raw);
  if (oru::Succeeded(rc) && raw == nullptr) rc = oru::eNoInterface;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const oru::objptr_t<IPersistentDataExporter> exporter(raw);
  rc = exporter->ApplyPersistentData(persistent_data);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tPhase: PersistentDataExporter finished, result = 0x%X",
                                 static_cast<unsigned>(rc));
}

void ApplyProductConfigPhase(IProductConfig& config, uint32_t import_mode, const UpgradeNameSet& skip,
                             const UpgradeNameSet& upgraded_belvok_profiles, belvok::ObjectRef* task_manager) {
  const uint32_t before = ProtectionState(task_manager, __LINE__);
  const result_t rc = ApplyProductConfig(config, skip, upgraded_belvok_profiles);
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kFile, __LINE__, rc);
  const uint32_t after = ProtectionState(task_manager, __LINE__);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tProtection profile state before upgrade = %u", before);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "UPGR\tProtection profile state after upgrade = %u", after);
  if (import_mode != kImportModeSettingsImport || before != 0 || after == 0) return;
  bv_oru::CallBelvokRootFunction(nullptr, 500,
                                 "UPGR\tPerforming stop-start for profile Protection as a CRUTCH for problem of "
                                 "non-recursive start of parent profile, when starting child task");
  const result_t stopped = SetProtectionState(task_manager, kStateStop);
  if (oru::Failed(stopped)) ThrowUpgrade(stopped, __LINE__);
  static_cast<void>(SetProtectionState(task_manager, kStateStart));
}

}  // namespace bl::upgrade

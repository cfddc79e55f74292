// The settings upgrader's run and its per-version operations. Upgrade
// carries an older installation's settings file, or an exported one, into
// the running product: it loads and checks the file, edits an in-memory
// copy of the "Product" profile version by version, converts the old oru
// configuration and writes the result through the task manager and the
// host. Only the backup profiles a failed run cloned are undone; what the
// run wrote before the failure stays. The version steps bring an old tree
// from one settings version number to the next, through the order 13, 14,
// ..., 21, 211, 212, 213, loading a version's defaults where the road needs
// them. The edition supplies the road, the repairs and the defaults.
// One run on one thread; the object serves one call of Upgrade.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/first_start/product_settings_upgrader.h"
#include "runtime/belvok_abi.h"
#include "settings_upgrade/legacy_component_registry.h"
#include "settings_upgrade/public/product_config.h"
#include "settings_upgrade/public/settings_tree.h"

class cProfileEx;

namespace bl::upgrade {

inline constexpr const char* kUpgraderBaseFile = "zad_platform/include/upgrade/settings_upgrader_base";

// The driver's own results.
inline constexpr oru::result_t kUpgradeSettingsTooOld = oru::MakeResult(0xA08B0001);
inline constexpr oru::result_t kUpgradeProductTypeIncompatible = oru::MakeResult(0xA08B0002);
inline constexpr oru::result_t kUpgradeNotOruSettings = oru::MakeResult(0xA08B0003);

// Bits of the import flags. Each bit has two readings: the installer's kind
// of upgrade and what the run keeps or drops.
enum ImportFlags : uint32_t {
  kImportMinorUpgrade = 1,
  kImportNoUpgradeKind = 2,
  kImportDropPortalData = 2,
  kImportMigration = 4,
  kImportLocalization = 4,
  kImportSilentUpgrade = 8,
  kImportKeepInvestigatorData = 8,
};

class SettingsUpgraderBase : public bl_lib::SettingsUpgrader {
 public:
  explicit SettingsUpgraderBase(belvok::ObjectRef* task_manager)
      : m_task_manager(task_manager), m_legacy_registry(&m_legacy_components) {}
  ~SettingsUpgraderBase() override = default;
  SettingsUpgraderBase(const SettingsUpgraderBase&) = delete;
  SettingsUpgraderBase& operator=(const SettingsUpgraderBase&) = delete;

  // `mode` 0 (upgrade of an installation) or 2 (import of an exported
  // file): 0, or the failure's code. Never throws. The file is read with
  // the caller's rights; the rest of the run acts as the process, and the
  // caller's identity is back when it returns.
  oru::result_t Upgrade(const oru::string16_t& path, uint32_t mode, uint32_t flags) override;

  // The chain of version steps from the old tree into the current one.
  virtual void UpgradeVersionDependent(std::shared_ptr<ISettingsTree>& old_tree,
                                       std::shared_ptr<ISettingsTree>& current_tree) = 0;
  // The repairs of the product's profile once the old settings are in.
  virtual void UpgradeVersionIndependent(cProfileEx& product, IProductConfig* config, uint32_t mode,
                                         uint32_t flags, const std::u16string& old_product_type,
                                         uint32_t version) = 0;
  // Whether the old account-portal data is dropped (asked for mode 0).
  virtual bool ShouldRemovePortalData(uint32_t flags);
  // Whether old settings of that product type suit this product.
  virtual bool IsProductTypeCompatible(const std::u16string& old_product_type);

  // The registry the steps keep, and the conversions it runs.
  LegacyComponentRegistry& legacy_components() noexcept { return m_legacy_components; }

  // The release whose default settings stand for a version number (a
  // file "<text>.cfg" in the data folder); throws for one without.
  virtual const char16_t* GetDefaultsVersion(uint32_t version) = 0;

  // The tree of version `version` (14 to 212) from the tree of the version
  // before: with `same_tree` the source itself carried on, else the
  // version's defaults with the source carried into them.
  std::shared_ptr<ISettingsTree> UpgradeToVersion(uint32_t version, const std::shared_ptr<ISettingsTree>& source,
                                                  bool same_tree);
  // Within 212, then into the current tree; 0.
  int UpgradeToVersion213(const std::shared_ptr<ISettingsTree>& old_tree,
                          const std::shared_ptr<ISettingsTree>& current_tree);
  // One step; the steps up to 17 do nothing.
  void RunVersionStep(uint32_t from, uint32_t to, const std::shared_ptr<ISettingsTree>& source,
                      const std::shared_ptr<ISettingsTree>& destination);

  // The version before `version` in the order; 0 for 13 and unknown ones.
  static uint32_t PreviousVersion(uint32_t version) noexcept;

 protected:
  // The running product's type ("ProductType" of the host environment).
  static std::u16string RunningProductType();

 private:
  // From the blob's checks on; an early refusal's code, else 0 or a throw.
  oru::result_t RunChecked(const std::vector<uint8_t>& blob, const oru::string16_t& path, uint32_t mode,
                           uint32_t flags, std::vector<std::string>* cloned);
  // The checked old settings into the product; clones made are appended to
  // `cloned` as they are made.
  void Run(std::shared_ptr<ISettingsTree>& old_tree, oru::IStorage* oru_settings, oru::IStorage* persistent_data,
           uint32_t mode, uint32_t flags, const std::u16string& old_type, uint32_t version, bool remove_portal_data,
           std::vector<std::string>* cloned);

 protected:
  LegacyComponentRegistry m_legacy_components;
  belvok::ObjectRef* m_task_manager;
  ILegacyComponentRegistry* m_legacy_registry;
};

}  // namespace bl::upgrade

// The per-version operations of the settings upgrader: bringing an old
// tree from one settings version number to the next, through the order
// 13, 14, ..., 21, 211, 212, 213, loading a version's defaults where the
// road needs them. The edition says which defaults stand for a version.
// Failures throw UpgradeException. One thread.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/belvok_abi.h"
#include "settings_upgrade/legacy_component_registry.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

inline constexpr const char* kUpgraderBaseFile = "zad_platform/include/upgrade/settings_upgrader_base";

class SettingsUpgraderBase {
 public:
  explicit SettingsUpgraderBase(belvok::ObjectRef* task_manager)
      : m_task_manager(task_manager), m_legacy_registry(&m_legacy_components) {}
  virtual ~SettingsUpgraderBase() = default;
  SettingsUpgraderBase(const SettingsUpgraderBase&) = delete;
  SettingsUpgraderBase& operator=(const SettingsUpgraderBase&) = delete;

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
  LegacyComponentRegistry m_legacy_components;
  belvok::ObjectRef* m_task_manager;
  ILegacyComponentRegistry* m_legacy_registry;
};

}  // namespace bl::upgrade

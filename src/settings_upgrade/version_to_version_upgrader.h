// One version step of the settings upgrade: the source tree pruned by the
// copy rules of the target version, its profiles moved to where the
// destination keeps them, and its "Product" branch carried into the
// destination. With one tree on both sides only the rules are applied.
// A step is built, run once and destroyed by its runner, by value.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/result.h"
#include "settings_upgrade/cfg_copy_rules.h"
#include "settings_upgrade/legacy_component_registry.h"
#include "settings_upgrade/public/settings_tree.h"

namespace bl::upgrade {

// The source file named in the steps' rule-failure traces.
inline constexpr const char* kVersionStepFile = "zad_platform/include/upgrade/version_to_version_base";

// Source and destination of a step, not owned.
class SettingsTreePair {
 public:
  SettingsTreePair(ISettingsTree* source, ISettingsTree* destination) noexcept
      : m_source(source), m_destination(destination) {}
  virtual ~SettingsTreePair() = default;

  bool OneTree() const noexcept { return m_source == m_destination; }
  oru::result_t SelectInSource(const cStringObj& path);
  // With one tree only the source is selected.
  oru::result_t SelectInBoth(const cStringObj& path);
  // 3 without a call for one tree.
  oru::result_t MoveProfilesToDestination();
  oru::result_t CopySourceIntoDestination();

  ISettingsTree* source() const noexcept { return m_source; }
  ISettingsTree* destination() const noexcept { return m_destination; }

 private:
  ISettingsTree* m_source;
  ISettingsTree* m_destination;
};

class VersionToVersionUpgrader {
 public:
  VersionToVersionUpgrader() = default;
  VersionToVersionUpgrader(const VersionToVersionUpgrader&) = delete;
  VersionToVersionUpgrader& operator=(const VersionToVersionUpgrader&) = delete;
  // Not virtual: runners keep each step by value.
  ~VersionToVersionUpgrader();

  void Init(std::shared_ptr<ISettingsTree> source, std::shared_ptr<ISettingsTree> destination,
            belvok::ObjectRef* task_manager, ILegacyComponentRegistry* legacy_registry);

  virtual oru::result_t Upgrade() { return oru::sOk; }              // slot 0
  virtual SettingsTreePair* GetTreePair() { return m_pair.get(); }  // slot 1

 protected:
  ILegacyComponentRegistry* m_legacy_registry = nullptr;
  std::shared_ptr<ISettingsTree> m_source;
  std::shared_ptr<ISettingsTree> m_destination;
  belvok::ObjectRef* m_task_manager = nullptr;
  std::unique_ptr<SettingsTreePair> m_pair;
};

// A step's rule failure: traced with its line, the code returned.
oru::result_t StepRuleFailed(oru::result_t result, uint32_t line);

// The steps' work, shared by every instance.
oru::result_t RunDefaultStep(SettingsTreePair& pair, uint32_t to);

template <uint32_t From, uint32_t To>
class DefaultVersionToVersionUpgrader : public VersionToVersionUpgrader {
 public:
  oru::result_t Upgrade() override {
    bv_oru::CallBelvokRootFunction(bv_oru::GetBelvokRoot(), 0,
                                   "UPGR\tDefaultVersionToVersionUpgrader: upgrading from %d to %d.",
                                   static_cast<int>(From), static_cast<int>(To));
    const oru::result_t rc = PreUpgrade();
    if (oru::Failed(rc)) return StepRuleFailed(rc, 81);
    return RunDefaultStep(*GetTreePair(), To);
  }
  virtual oru::result_t PreUpgrade() { return oru::sOk; }  // slot 2
};

}  // namespace bl::upgrade

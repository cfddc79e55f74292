// The host's resource protection (0xD2BDE123) and drivers installation
// (0xCA7C3510). There is no protection driver and no driver package here:
// both record what they are asked, in order, and answer what they are set to
// answer (0 unless told otherwise). Either is absent when not registered.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "oru_host/framework/service_locator.h"
#include "product_update/public/resource_protection.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class ResourceProtectionHost final : public oru::UncountedObjectImpl<bl::product_update::IResourceProtection> {
 public:
  struct Commit {
    uint32_t groupId;
    bl::product_update::ProtectionItems items;
  };

  static oru::objptr_t<ResourceProtectionHost> Create();

  oru::result_t CommitGroup(uint32_t group_id, const bl::product_update::ProtectionItems& items) override;
  oru::result_t ClearGroup(uint32_t group_id) override;

  // What slots 3 and 4 answer from now on; a failed call is still recorded.
  void SetCommitResult(oru::result_t result);
  void SetClearResult(oru::result_t result);
  std::vector<Commit> Commits() const;
  std::vector<uint32_t> Clears() const;

 private:
  ResourceProtectionHost() = default;
  ~ResourceProtectionHost() override = default;

  mutable std::mutex m_mutex;
  oru::result_t m_commit_result = 0;
  oru::result_t m_clear_result = 0;
  std::vector<Commit> m_commits;
  std::vector<uint32_t> m_clears;
};

class DriversInstallationHost final : public oru::UncountedObjectImpl<bl::product_update::IDriversInstallation> {
 public:
  static oru::objptr_t<DriversInstallationHost> Create();

  oru::result_t InstallDrivers() override;
  oru::result_t OnSetupFinished() override;

  void SetResult(oru::result_t result);
  // InstallDrivers' calls.
  uint32_t Calls() const;
  uint32_t SetupFinishedCalls() const;

 private:
  DriversInstallationHost() = default;
  ~DriversInstallationHost() override = default;

  mutable std::mutex m_mutex;
  oru::result_t m_result = 0;
  uint32_t m_calls = 0;
  uint32_t m_finished_calls = 0;
};

// Register one object under its id and hand it out.
oru::result_t RegisterResourceProtection(ServiceLocator& locator, oru::objptr_t<ResourceProtectionHost>* out = nullptr);
oru::result_t RegisterDriversInstallation(ServiceLocator& locator,
                                          oru::objptr_t<DriversInstallationHost>* out = nullptr);

}  // namespace oru_host

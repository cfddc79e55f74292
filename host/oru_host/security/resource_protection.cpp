/*
 * Stands in for resource protection and drivers installation by recording calls and returning
 * preset answers. Each object guards its records and its answers with one mutex, so a call is
 * recorded and answered as one step. The setters change later answers and leave the records alone,
 * and the getters hand out copies taken under the lock. The register functions make a fresh
 * object, so its records start empty.
 */
#include "oru_host/security/resource_protection.h"

namespace oru_host {

oru::objptr_t<ResourceProtectionHost> ResourceProtectionHost::Create() {
  return oru::objptr_t<ResourceProtectionHost>(new ResourceProtectionHost());
}

oru::result_t ResourceProtectionHost::CommitGroup(uint32_t group_id, const bl::product_update::ProtectionItems& items) {
  std::lock_guard lock(m_mutex);
  // Recorded before the answer is given, one entry per call: committing group 5 twice leaves two
  // entries, and a later ClearGroup removes neither.
  m_commits.push_back(Commit{group_id, items});
  return m_commit_result;
}

oru::result_t ResourceProtectionHost::ClearGroup(uint32_t group_id) {
  std::lock_guard lock(m_mutex);
  m_clears.push_back(group_id);
  return m_clear_result;
}

void ResourceProtectionHost::SetCommitResult(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_commit_result = result;
}

void ResourceProtectionHost::SetClearResult(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_clear_result = result;
}

std::vector<ResourceProtectionHost::Commit> ResourceProtectionHost::Commits() const {
  std::lock_guard lock(m_mutex);
  return m_commits;
}

std::vector<uint32_t> ResourceProtectionHost::Clears() const {
  std::lock_guard lock(m_mutex);
  return m_clears;
}

oru::objptr_t<DriversInstallationHost> DriversInstallationHost::Create() {
  return oru::objptr_t<DriversInstallationHost>(new DriversInstallationHost());
}

oru::result_t DriversInstallationHost::InstallDrivers() {
  std::lock_guard lock(m_mutex);
  ++m_calls;
  return m_result;
}

// SetResult does not reach this call: it counts and answers 0 even when InstallDrivers is set to
// fail.
oru::result_t DriversInstallationHost::OnSetupFinished() {
  std::lock_guard lock(m_mutex);
  ++m_finished_calls;
  return 0;
}

void DriversInstallationHost::SetResult(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_result = result;
}

// Counts failed installs too, since the counter goes up before the preset result is returned.
uint32_t DriversInstallationHost::Calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

uint32_t DriversInstallationHost::SetupFinishedCalls() const {
  std::lock_guard lock(m_mutex);
  return m_finished_calls;
}

oru::result_t RegisterResourceProtection(ServiceLocator& locator, oru::objptr_t<ResourceProtectionHost>* out) {
  const auto protection = ResourceProtectionHost::Create();
  const oru::result_t rc = locator.Register(bl::product_update::IResourceProtection::iid, protection.get());
  // `out` is written only after a successful registration; on failure the caller's pointer keeps
  // what it had.
  if (oru::Succeeded(rc) && out != nullptr) *out = protection;
  return rc;
}

oru::result_t RegisterDriversInstallation(ServiceLocator& locator, oru::objptr_t<DriversInstallationHost>* out) {
  const auto drivers = DriversInstallationHost::Create();
  const oru::result_t rc = locator.Register(bl::product_update::IDriversInstallation::iid, drivers.get());
  if (oru::Succeeded(rc) && out != nullptr) *out = drivers;
  return rc;
}

}  // namespace oru_host

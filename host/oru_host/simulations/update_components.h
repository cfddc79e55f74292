// The host's side of updating: the secure storage of numbered values
// (ISecureStorage 0xC4A51CDE), kept as binary values named by their number
// under a registry key of the host, the restart control (0x6316B7DB) and
// the patch manager (0x7D208BA4), the host's switches (0x9CAA2097) and its
// task-manager facade (0x6E3B94EB).
// Host objects, not counted in the module object count.
//
// Threading: any thread; the registry layer serialises the values.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "core/public/secure_storage_interfaces.h"
#include "oru_host/framework/product_modules_lock.h"
#include "oru_host/framework/service_locator.h"
#include "oru_host/framework/task_manager_facade.h"
#include "oru_host/security/file_signature_verifier.h"
#include "oru_host/simulations/patch_manager_host.h"
#include "oru_host/simulations/restart_control.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "updates/public/update_controller.h"

namespace oru_host {

// The key below HKEY_LOCAL_MACHINE that holds the values.
inline constexpr char16_t kSecureStorageKey[] = u"Software\\MorvaneLab\\ZTR21.3\\SecureStorage";

// Its restore interface (0x6CE9DFED) has nothing to bring back: the values
// live in the host's registry, which a refresh of the system keeps, and no
// key stays open between calls.
class SecureStorage final : public oru::UncountedObjectImpl<ISecureStorage, ISecureStorageRestore> {
 public:
  explicit SecureStorage(std::u16string key = kSecureStorageKey) : m_key(std::move(key)) {}

  // 0x8000004C when the value was never written; a registry failure as its
  // Win32 error's result code.
  oru::result_t ReadValue(uint32_t number, oru::types::vector_t<uint8_t>* value) override;
  oru::result_t WriteValue(uint32_t number, const oru::types::vector_t<uint8_t>& value) override;
  oru::result_t RestoreEntries(const oru::types::vector_t<oru::string8_t>&) override { return oru::sOk; }
  oru::result_t OnPrepareToStop() override { return oru::sOk; }

 protected:
  void DeleteThis() override {}

 private:
  const std::u16string m_key;
};

// The host's switches by name, set by the host (none at first): a switch
// answers 0 when set and 1 when not; a name is taken by its given length.
class HostSwitches final : public oru::UncountedObjectImpl<IHostSwitches> {
 public:
  oru::result_t IsSet(const char* name, uint32_t length) override;
  void Set(const std::string& name, bool set);

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::set<std::string> m_set;
};

// Kept by the caller for as long as the locator may hand them out.
struct UpdateComponents {
  SecureStorage secure_storage;
  RestartControl restart_control;
  PatchManagerHost patch_manager;
  HostSwitches switches;
  ProductModulesLockProvider modules_lock;
  // Trusts nothing until the host pins its roots.
  FileSignatureVerifier file_signatures;
  InstallerLock installer_lock;
  TaskManagerFacade task_manager;
};

// Registers them all. 0, or the first registration's failure.
oru::result_t RegisterUpdateComponents(ServiceLocator& locator, UpdateComponents& components);

}  // namespace oru_host

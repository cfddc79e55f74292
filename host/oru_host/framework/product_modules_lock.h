// The host's product-modules lock provider (0x4ECB4CA0): named locks held
// across processes as exclusive flocks on lock files of the layer's
// named-object folder (the file's name the SHA-256 of the lock's name), as
// the named mutexes are. A lock object holds its file open only while it
// holds the lock; another process holding the file makes TryLock answer 1
// and Lock wait.
//
// Host objects: the provider is the caller's, each lock is deleted at its
// last Release. Thread-safe; one lock object belongs to one holder.
#pragma once

#include <mutex>
#include <string>

#include "runtime/object_impl.h"
#include "updates/public/product_hotfix.h"

namespace oru_host {

// The lock file of the lock `name`.
std::string ModulesLockFilePath(const std::u16string& name);

class ProductModulesLockProvider final : public oru::UncountedObjectImpl<updates::IHostModulesLockProvider> {
 public:
  // A null name: 0x80000046; a failure set on demand: that result.
  oru::result_t GetLock(const char16_t* name, updates::IHostModulesLock** lock) override;

  // Results the provider's GetLock and its locks' Lock answer from now on
  // (0 for the real behaviour).
  void SetGetLockFailure(oru::result_t rc);
  void SetLockFailure(oru::result_t rc);

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  oru::result_t m_get_lock_failure = 0;
  oru::result_t m_lock_failure = 0;
};

}  // namespace oru_host

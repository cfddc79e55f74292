// The product hotfix logic (class id 0xCF4DD8DE): the product's active and
// waiting hotfix lists, whether the service runs the latest binaries, and
// the product-modules update lock it hands out over the host's lock. Its
// IProductHotfix (0xE62FBC51) is declared with the product information
// provider that reads it.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace updates {

inline constexpr oru::clsid_t kProductHotfixClassId = 0xCF4DD8DE;

// A held product-modules update lock; the last reference gives it back.
struct IProductModulesUpdateLock : oru::IObject {
  static constexpr oru::iid_t iid = 0xC63B0C97;

  virtual bool IsNotAcquired() = 0;           // slot 3
  virtual oru::result_t ReleaseLock() = 0;    // slot 4 (Release of the lock, not of the reference)

 protected:
  ~IProductModulesUpdateLock() = default;
};

struct IProductModulesUpdateLockProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x16C3AD16;

  // Waits for the lock.
  virtual oru::result_t AcquireLock(IProductModulesUpdateLock** lock) = 0;     // slot 3
  // 1 and no object when another party holds it.
  virtual oru::result_t TryAcquireLock(IProductModulesUpdateLock** lock) = 0;  // slot 4

 protected:
  ~IProductModulesUpdateLockProvider() = default;
};

// Fired once per hotfix id that became active at this start.
struct IHotfixAppliedEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9AE45EF8;
  virtual void OnHotfixApplied(const oru::string16_t& id) = 0;  // slot 3

 protected:
  ~IHotfixAppliedEvents() = default;
};

// ---- the host's side ----

// One named lock of the host, held across processes.
struct IHostModulesLock : oru::IObject {
  // 0 when taken, 1 when another party holds it; `dont_wait` is 1.
  virtual oru::result_t TryLock(uint32_t dont_wait) = 0;  // slot 3
  virtual oru::result_t Lock() = 0;                       // slot 4 (waits)
  virtual oru::result_t Reserved5() = 0;                  // slot 5
  virtual oru::result_t Reserved6() = 0;                  // slot 6
  virtual oru::result_t Unlock() = 0;                     // slot 7

 protected:
  ~IHostModulesLock() = default;
};

struct IHostModulesLockProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x4ECB4CA0;

  virtual oru::result_t GetLock(const char16_t* name, IHostModulesLock** lock) = 0;  // slot 3

 protected:
  ~IHostModulesLockProvider() = default;
};

}  // namespace updates

// The shutdown blocker's contract: long operations take a block and hold it;
// the system stays blocked while any block is held. The user-interface
// sessions do the blocking through IUiShutdownBlock.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

inline constexpr oru::clsid_t kShutdownBlockerClassId = 0x19A1AABE;

enum class ShutdownBlockReason : uint32_t { UpdateProduct = 0, TotalForceUpgrade = 1, ActiveDisinfection = 2 };

// A held block; releasing the last reference ends it.
struct IShutdownBlockage : oru::IObject {
  static constexpr oru::iid_t iid = 0xBBE2F9F0;

 protected:
  ~IShutdownBlockage() = default;
};

struct IShutdownBlocker : oru::IObject {
  static constexpr oru::iid_t iid = 0x308A1115;

  // 0x80000046 for a null `blockage`.
  virtual oru::result_t Block(IShutdownBlockage** blockage, ShutdownBlockReason reason) = 0;  // slot 3

 protected:
  ~IShutdownBlocker() = default;
};

// Offered by a user-interface session through its service locator.
struct IUiShutdownBlock : oru::IObject {
  static constexpr oru::iid_t iid = 0xF4E428B2;

  virtual oru::result_t BlockShutdown(ShutdownBlockReason reason) = 0;  // slot 3
  virtual oru::result_t UnblockShutdown() = 0;                          // slot 4

 protected:
  ~IUiShutdownBlock() = default;
};

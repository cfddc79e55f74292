// The host's self-defence control (ISelfDefenceControl 0x72E05CCB): whether
// the protection driver is there, processes hidden from other programs,
// whether a file lies under protection, and the reload of its settings.
// Slots are binding; the reserved ones are not used here.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

struct ISelfDefenceControl : oru::IObject {
  static constexpr oru::iid_t iid = 0x72E05CCB;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t Reserved6() = 0;  // slot 6
  virtual oru::result_t Reserved7() = 0;  // slot 7
  virtual oru::result_t Reserved8() = 0;  // slot 8
  virtual oru::result_t RegisterInvisibleProcess(uint32_t pid) = 0;  // slot 9
  // Puts the processes under protection (or takes them out of it).
  virtual oru::result_t SetProcessesProtection(const uint32_t* pids, uint32_t count, bool enable) = 0;  // slot 10
  // Not negative while the protection is available.
  virtual oru::result_t IsAvailable() = 0;                          // slot 11
  // 0 when the file is protected, negative when that cannot be told,
  // positive when it is not protected.
  virtual oru::result_t IsFileProtected(const char16_t* path) = 0;  // slot 12
  virtual oru::result_t Reserved13() = 0;  // slot 13
  virtual oru::result_t Reserved14() = 0;  // slot 14
  virtual oru::result_t Reserved15() = 0;  // slot 15
  // The protection switches of the product settings were written: the
  // control takes them up (`force`: even when they look unchanged) and
  // tells in *reloaded whether it did.
  virtual oru::result_t ReloadProtectionSettings(bool force, bool* reloaded) = 0;  // slot 16

 protected:
  ~ISelfDefenceControl() = default;
};

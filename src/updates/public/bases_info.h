// The host's optional helpers of the automatic update, each made by class
// id through the service locator and possibly missing: whether the computer
// is idle now, and what the installed anti-virus bases are.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

inline constexpr oru::clsid_t kIdleServiceClassId = 0x43953185;
inline constexpr oru::clsid_t kBasesInfoProviderClassId = 0x32450566;

struct IIdleService : oru::IObject {
  static constexpr oru::iid_t iid = 0x43953185;

  virtual oru::result_t IsIdle(bool* idle) = 0;  // slot 3

 protected:
  ~IIdleService() = default;
};

// The state of the installed bases; only the first field is read by the
// module, the rest is the host's.
struct BasesStatus {
  uint64_t lastUpdate = 0;  // UTC file time, 0 when none
  uint32_t values[6] = {};
};

// The installed bases set: type 0 full, 1 reduced.
inline constexpr uint32_t kBasesSetFull = 0;
inline constexpr uint32_t kBasesSetReduced = 1;

struct IAVBasesInfoProvider2 : oru::IObject {
  static constexpr oru::iid_t iid = 0x32450566;

  virtual oru::result_t GetBasesStatus(BasesStatus* status) = 0;  // slot 3
  virtual oru::result_t GetBasesSetType(uint32_t* type) = 0;      // slot 4

 protected:
  ~IAVBasesInfoProvider2() = default;
};

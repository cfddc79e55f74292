// The updatable settings filter (logic 0x799277EF): whether an entry of
// updatable settings applies to this computer, by the named filters that
// in-product messages use. Also the host's application control assembler
// (0x79DDA126), which the logic only acquires and holds.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace updates {

inline constexpr oru::clsid_t kUpdatableSettingsFilterClassId = 0x799277EF;

// One filter of an entry: its name and its value text.
struct UpdatableSettingsFilterEntry {
  oru::string16_t name;
  oru::string16_t value;
};
using UpdatableSettingsFilterList = oru::types::vector_t<UpdatableSettingsFilterEntry>;

struct IUpdatableSettingsFilter : oru::IObject {
  static constexpr oru::iid_t iid = 0x045D2A5F;

  // 0 when every filter passes (or there is none), 1 when one does not.
  virtual oru::result_t MatchFilters(const UpdatableSettingsFilterList& filters) = 0;  // slot 3

 protected:
  ~IUpdatableSettingsFilter() = default;
};

struct IApplicationControlAssembler : oru::IObject {
  static constexpr oru::iid_t iid = 0x79DDA126;

 protected:
  ~IApplicationControlAssembler() = default;
};

}  // namespace updates

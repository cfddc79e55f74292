// The system certificate stores of the computer with their display names,
// for components that show or choose a store (class id 0x5577D02A).
#pragma once

#include <utility>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

namespace product::certificates {

inline constexpr oru::clsid_t kSystemStoreTraitsProviderClassId = 0x5577D02A;

// Per store: its system name, then its localized display name (empty when
// it cannot be read).
using SystemStoreTraits = oru::vector_t<std::pair<oru::string16_t, oru::string16_t>>;

struct ISystemStoreTraitsProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xE76AF740;

  // Replaces `traits` with one pair per distinct store name of the local
  // machine, the current user's group policy and the local machine's
  // enterprise stores, in that order, the first occurrence of a name kept.
  // 0; 0x80000041 when memory runs out.
  virtual oru::result_t GetSystemStoreTraits(SystemStoreTraits& traits) = 0;  // slot 3

 protected:
  ~ISystemStoreTraitsProvider() = default;
};

}  // namespace product::certificates

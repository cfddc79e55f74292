// The machine identifier of this computer, kept by the machine id service:
// as text (the form the host gave it) and as a 16-byte GUID.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace diagnostics {

struct IMachineId : oru::IObject {
  static constexpr oru::iid_t iid = 0x74371600;

  // *out = the stored identifier text (empty while none is stored). With
  // `synchronous` the once-per-process check runs first on the caller's
  // thread; otherwise it is planned in the background.
  virtual oru::result_t GetMachineIdString(oru::string16_t& out, bool synchronous) = 0;  // slot 3

 protected:
  ~IMachineId() = default;
};

struct IMachineIdGuid : oru::IObject {
  static constexpr oru::iid_t iid = 0xE619EE58;

  // The stored identifier as a GUID; fails while none is stored.
  virtual oru::result_t GetMachineId(std::array<uint8_t, 16>& out) = 0;  // slot 3

 protected:
  ~IMachineIdGuid() = default;
};

}  // namespace diagnostics

// The host's system-information provider (0xC32CAB85): facts about the
// running system that only the host can tell. The module asks it through its
// service locator; without one every caller goes on as if the answer were
// "no". Slots whose meaning the module does not use yet are reserved.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"

// An active Windows session as the provider lists it.
struct ActiveSessionInfo {
  uint32_t sessionId = 0;
  uint64_t logonTime = 0;  // UTC file time; 0 when unknown
  bool active = true;      // the session's active flag
};

struct ISystemInfoProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0xC32CAB85;

  // *flag 0: the product's data need not be written out on the way to a
  // stop (the report database flush is skipped); any other value: it is.
  virtual oru::result_t GetFlushOnStopFlag(uint32_t* flag) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  // *is_64bit: the system is 64-bit; *info is not used by the module.
  virtual oru::result_t IsOs64Bit(uint32_t* info, bool* is_64bit) = 0;  // slot 6
  // *changed: the operating system changed since the product last ran.
  virtual oru::result_t IsOsChanged(bool* changed) = 0;  // slot 7
  virtual oru::result_t Reserved8() = 0;                  // slot 8
  virtual oru::result_t Reserved9() = 0;                  // slot 9
  virtual oru::result_t Reserved10() = 0;                 // slot 10
  // The machine identifier computed from the system drive `drive` (an
  // expanded path), and whether the host asks for it to replace a stored one.
  virtual oru::result_t GetMachineIdentifier(const char16_t* drive, oru::string16_t* identifier,
                                             bool* replace) = 0;  // slot 11
  // Whether the host rejects the stored identifier text `stored`.
  virtual oru::result_t IsStoredIdentifierRejected(const char16_t* stored, bool* rejected) = 0;  // slot 12
  // *on_battery: the system works on battery power.
  virtual oru::result_t IsOnBattery(bool* on_battery) = 0;  // slot 13
  // The active sessions in the system's order; the vector's content is
  // replaced.
  virtual oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* sessions) = 0;  // slot 14
  // The system's edition and extended edition; a provider that does not
  // know them answers 0x80000043.
  virtual oru::result_t GetOsEdition(uint32_t* edition, uint32_t* edition_ex) = 0;  // slot 15

 protected:
  ~ISystemInfoProvider() = default;
};

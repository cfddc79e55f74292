// What the OS upgrade logic calls outside itself: three host interfaces
// (the system's support flags, the adaptation notice, the report writer),
// the system-audit report record, and the balloon queue of the user
// interface with its toast parameters, whose subsystem takes the
// declaration over unchanged when it lands.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"

// The host's view of whether the running system is one the product
// supports.
struct ISystemSupportInfo : oru::IObject {
  static constexpr oru::iid_t iid = 0x9E14A5EF;

  // Bit 0 or 1 set: the system is supported.
  virtual oru::result_t GetSupportFlags(uint32_t* flags) = 0;  // slot 3

 protected:
  ~ISystemSupportInfo() = default;
};

// Told by the product after it adapted itself to a new system version.
struct ISystemAdaptation : oru::IObject {
  static constexpr oru::iid_t iid = 0xAC6EF4DA;

  virtual oru::result_t Reserved3() = 0;          // slot 3
  virtual oru::result_t OnAdaptationDone() = 0;   // slot 4

 protected:
  ~ISystemAdaptation() = default;
};

// The host's report store.
struct IReportWriter : oru::IObject {
  static constexpr oru::iid_t iid = 0x73CB9C49;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  // Stores a copy of the record; the holder may own nothing.
  virtual oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) = 0;  // slot 6

 protected:
  ~IReportWriter() = default;
};

namespace bl_lib {

inline constexpr oru::types::serid_t kSystemAuditBaseReportSerId = 0xB55A44EC;
inline constexpr oru::types::serid_t kOsUpgradeBalloonParamsSerId = 0x01297CF5;

// A system-audit report; a writer fills what its report needs, the rest
// stays zero or empty.
struct SystemAuditBaseReport {
  uint32_t reportCode = 0;
  uint32_t reportKind = 0;
  uint64_t reserved1 = 0;
  uint64_t time = 0;  // UTC file time
  uint32_t initiatorApplicationKind = 0;
  uint64_t initiatorProcessId = 0;
  oru::string16_t applicationFileName;
  oru::string16_t applicationFolder;
  oru::string16_t applicationVersion;
  oru::string16_t userName;
  uint32_t reserved2 = 0;
  uint64_t reserved3 = 0;
};
ORU_SER_OBJECT(SystemAuditBaseReport, kSystemAuditBaseReportSerId);

// The parameters of the OS upgrade balloon: one byte, 0.
struct OsUpgradeBalloonParams {
  uint8_t value = 0;
};
ORU_SER_OBJECT(OsUpgradeBalloonParams, kOsUpgradeBalloonParamsSerId);

}  // namespace bl_lib

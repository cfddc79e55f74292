// The host's report service as the user interface reaches it: the report
// cleaner (0x62D637D8) and the service's settings (0x34DE617B), and the two
// module components over them, the cleaner proxy (class id 0xFD00DB5B,
// 0x6F7B98BA) that asks for confirmation first and records who cleared the
// reports, and the report state provider (class id 0xC6F4FB25, 0x1F47417E).
// Interfaces in slot order.
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace product::subsystem::reporting {

struct IReportCleaner : oru::IObject {
  static constexpr oru::iid_t iid = 0x62D637D8;

  // Clears the reports `request` names (the host's own request record).
  virtual oru::result_t Clean(const void* request) = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;                 // slot 4
  // Clears every report; negative: nothing was cleared.
  virtual oru::result_t CleanAll() = 0;  // slot 5

 protected:
  ~IReportCleaner() = default;
};

struct IReportServiceSettings : oru::IObject {
  static constexpr oru::iid_t iid = 0x34DE617B;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  // Where the current report database lies.
  virtual oru::result_t GetCurrentDatabasePath(oru::string16_t* path) = 0;  // slot 6

 protected:
  ~IReportServiceSettings() = default;
};

}  // namespace product::subsystem::reporting

namespace halcor_common::ui::facade {

inline constexpr oru::clsid_t kReportCleanerProxyClassId = 0xFD00DB5B;
inline constexpr oru::clsid_t kReportStateProviderClassId = 0xC6F4FB25;

// The cleaner as a user-interface process may call it: every clear is
// confirmed on the secure desktop by the caller first.
struct IReportCleanerProxy : product::subsystem::reporting::IReportCleaner {
  static constexpr oru::iid_t iid = 0x6F7B98BA;

 protected:
  ~IReportCleanerProxy() = default;
};

struct IReportStateProvider : oru::IObject {
  static constexpr oru::iid_t iid = 0x1F47417E;

  virtual oru::result_t GetCurrentDatabasePath(oru::string16_t* path) = 0;  // slot 3

 protected:
  ~IReportStateProvider() = default;
};

}  // namespace halcor_common::ui::facade

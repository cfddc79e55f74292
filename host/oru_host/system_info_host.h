// The host's system-information provider (ISystemInfoProvider 0xC32CAB85).
// This host keeps no record of earlier runs' systems, so it never reports a
// changed operating system; the operations the module does not use yet
// answer 0x80000043. The active sessions are the Windows layer's sessions in
// the active state, with the logon times set here (0 for a session without
// one). A host object, not counted in the module object count; deleted at
// its last Release. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "core/public/system_info_provider.h"
#include "oru_host/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class SystemInfoHost final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  static oru::objptr_t<SystemInfoHost> Create();

  oru::result_t Reserved3() override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  oru::result_t IsOs64Bit(uint32_t* info, bool* is_64bit) override;
  // Always "not changed".
  oru::result_t IsOsChanged(bool* changed) override;
  oru::result_t Reserved8() override;
  oru::result_t Reserved9() override;
  oru::result_t Reserved10() override;
  oru::result_t Reserved11() override;
  oru::result_t Reserved12() override;
  // The enumeration's failure as a result code.
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* sessions) override;

  // The logon time (UTC file time) the listing gives `session`.
  void SetLogonTime(uint32_t session, uint64_t file_time);
  // On battery when the mains are reported offline (GetSystemPowerStatus).
  oru::result_t IsOnBattery(bool* on_battery) override;

 private:
  SystemInfoHost() = default;
  ~SystemInfoHost() override = default;

  mutable std::mutex m_mutex;
  std::map<uint32_t, uint64_t> m_logonTimes;  // under m_mutex
};

// Registers a new provider: 0, or the registration's failure.
oru::result_t RegisterSystemInfoHost(ServiceLocator& locator);

}  // namespace oru_host

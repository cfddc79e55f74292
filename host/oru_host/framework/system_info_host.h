// The host's system-information provider (ISystemInfoProvider 0xC32CAB85).
// This host keeps no record of earlier runs' systems, so it never reports a
// changed operating system; the operations the module does not use yet
// answer 0x80000043; the flush-on-stop flag is 1 unless set. The active sessions are the Windows layer's sessions in
// the active state, with the logon times set here (0 for a session without
// one). The machine identifier is the first 16 bytes of a SHA-256 over the
// machine-id file and the root file system's UUID, written as a braced
// GUID; it never asks to replace a stored one (flag A false), and a stored
// text that is no GUID is rejected (flag B true). A host object, not counted in the module object count; deleted at
// its last Release. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/public/system_info_provider.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class SystemInfoHost final : public oru::UncountedObjectImpl<ISystemInfoProvider> {
 public:
  static oru::objptr_t<SystemInfoHost> Create();

  // 1 unless set with SetFlushOnStopFlag.
  oru::result_t GetFlushOnStopFlag(uint32_t* flag) override;
  oru::result_t Reserved4() override;
  oru::result_t Reserved5() override;
  // The answer set with SetOs64Bit; 0x80000043 until then.
  oru::result_t IsOs64Bit(uint32_t* info, bool* is_64bit) override;
  // Always "not changed".
  oru::result_t IsOsChanged(bool* changed) override;
  oru::result_t Reserved8() override;
  oru::result_t Reserved9() override;
  oru::result_t Reserved10() override;
  oru::result_t GetMachineIdentifier(const char16_t* drive, oru::string16_t* identifier, bool* replace) override;
  oru::result_t IsStoredIdentifierRejected(const char16_t* stored, bool* rejected) override;
  // The enumeration's failure as a result code.
  oru::result_t GetActiveSessions(oru::types::vector_t<ActiveSessionInfo>* sessions) override;
  // The logon time (UTC file time) the listing gives `session`.
  void SetLogonTime(uint32_t session, uint64_t file_time);
  // Where the identifier is computed from: the machine-id file and the root
  // file system's UUID text (empty: looked up under /dev/disk/by-uuid).
  void SetIdentifierSources(std::string machine_id_file, std::string filesystem_uuid);
  // 0: slots 11 and 12 answer normally; else they answer `result`.
  void FailIdentifierCalls(oru::result_t result);

  // On battery when the mains are reported offline (GetSystemPowerStatus).
  oru::result_t IsOnBattery(bool* on_battery) override;
  // The edition numbers set with SetOsEdition; until then the version
  // record's suite mask, and 0 for the extended edition.
  oru::result_t GetOsEdition(uint32_t* edition, uint32_t* edition_ex) override;

  void SetOs64Bit(bool is_64bit);
  void SetFlushOnStopFlag(uint32_t flag);
  void SetOsEdition(uint32_t edition, uint32_t edition_ex);

 private:
  SystemInfoHost() = default;
  ~SystemInfoHost() override = default;

  mutable std::mutex m_mutex;
  std::atomic<uint32_t> m_flush_on_stop{1};
  std::map<uint32_t, uint64_t> m_logonTimes;  // under m_mutex
  std::string m_machineIdFile = "/etc/machine-id";
  std::string m_filesystemUuid;
  oru::result_t m_identifierFailure = 0;
  int m_is64Bit = -1;  // -1: not set
  bool m_hasEdition = false;
  uint32_t m_edition = 0;
  uint32_t m_editionEx = 0;
};

// Registers a new provider: 0, or the registration's failure.
oru::result_t RegisterSystemInfoHost(ServiceLocator& locator);

}  // namespace oru_host

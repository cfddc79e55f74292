// The host's system-information provider for tests: the machine identifier
// it computes, its two flags and a failure per call are set by the test;
// the other slots answer "not implemented". Records the drives it was asked
// about. The test owns it (Release never deletes). Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/public/system_info_provider.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace oru::test {

class SystemInfoProviderDouble : public UncountedObjectImpl<ISystemInfoProvider> {
 public:
  result_t GetFlushOnStopFlag(uint32_t*) override { return eNotImplemented; }
  result_t Reserved4() override { return eNotImplemented; }
  result_t Reserved5() override { return eNotImplemented; }
  // Not implemented until SetOs64Bit.
  result_t IsOs64Bit(uint32_t*, bool* is_64bit) override {
    std::lock_guard lock(m_mutex);
    if (m_is_64bit < 0) return eNotImplemented;
    *is_64bit = m_is_64bit == 1;
    return sOk;
  }
  result_t IsOsChanged(bool*) override { return eNotImplemented; }
  result_t Reserved8() override { return eNotImplemented; }
  result_t Reserved9() override { return eNotImplemented; }
  result_t Reserved10() override { return eNotImplemented; }
  result_t GetMachineIdentifier(const char16_t* drive, string16_t* identifier, bool* replace) override {
    std::lock_guard lock(m_mutex);
    m_drives.emplace_back(drive);
    if (m_identifier_failure != 0) return m_identifier_failure;
    *identifier = string16_t(m_identifier.c_str());
    *replace = m_replace;
    return sOk;
  }
  result_t IsStoredIdentifierRejected(const char16_t*, bool* rejected) override {
    std::lock_guard lock(m_mutex);
    if (m_rejected_failure != 0) return m_rejected_failure;
    *rejected = m_rejected;
    return sOk;
  }
  result_t IsOnBattery(bool*) override { return eNotImplemented; }
  result_t GetActiveSessions(types::vector_t<ActiveSessionInfo>*) override { return eNotImplemented; }
  // Not implemented until SetOsEdition.
  result_t GetOsEdition(uint32_t* edition, uint32_t* edition_ex) override {
    std::lock_guard lock(m_mutex);
    if (!m_has_edition) return eNotImplemented;
    *edition = m_edition;
    *edition_ex = m_edition_ex;
    return sOk;
  }

  void SetOs64Bit(bool is_64bit) {
    std::lock_guard lock(m_mutex);
    m_is_64bit = is_64bit ? 1 : 0;
  }
  void SetOsEdition(uint32_t edition, uint32_t edition_ex) {
    std::lock_guard lock(m_mutex);
    m_has_edition = true;
    m_edition = edition;
    m_edition_ex = edition_ex;
  }

  // Slot 11's answer: the identifier and flag A.
  void SetIdentifier(const std::u16string& identifier, bool replace) {
    std::lock_guard lock(m_mutex);
    m_identifier = identifier;
    m_replace = replace;
  }
  // Slot 12's flag B.
  void SetRejected(bool rejected) {
    std::lock_guard lock(m_mutex);
    m_rejected = rejected;
  }
  // 0: the slot answers normally.
  void FailIdentifier(result_t result) {
    std::lock_guard lock(m_mutex);
    m_identifier_failure = result;
  }
  void FailRejected(result_t result) {
    std::lock_guard lock(m_mutex);
    m_rejected_failure = result;
  }
  std::vector<std::u16string> Drives() const {
    std::lock_guard lock(m_mutex);
    return m_drives;
  }

 protected:
  void DeleteThis() override {}

 private:
  mutable std::mutex m_mutex;
  std::u16string m_identifier;
  bool m_replace = false;
  bool m_rejected = false;
  result_t m_identifier_failure = 0;
  result_t m_rejected_failure = 0;
  std::vector<std::u16string> m_drives;
  int m_is_64bit = -1;
  bool m_has_edition = false;
  uint32_t m_edition = 0;
  uint32_t m_edition_ex = 0;
};

}  // namespace oru::test

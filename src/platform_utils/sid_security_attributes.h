// Security attributes that give one well-known account the given access to
// a named object (an event, a pipe), for the create calls of Windows.
//
// Threading: one caller at a time per object.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/security/acl.h"
#include "win32/security/sid.h"
#include "win32/system/types.h"

namespace file_utils {

class SecurityAttributesForSid {
 public:
  // One allow entry of `access_mask` for the SID of `type`, in a DACL of its
  // own. When any step fails there are no attributes (callers then use the
  // default security).
  SecurityAttributesForSid(::win32::WELL_KNOWN_SID_TYPE type, uint32_t access_mask, bool inherit) noexcept;
  SecurityAttributesForSid(const SecurityAttributesForSid&) = delete;
  SecurityAttributesForSid& operator=(const SecurityAttributesForSid&) = delete;

  // Null when the attributes could not be made. They point into this object.
  ::win32::SECURITY_ATTRIBUTES* Get() noexcept { return m_ready ? &m_attributes : nullptr; }

 private:
  alignas(::win32::SID) uint8_t m_sid[::win32::SECURITY_MAX_SID_SIZE] = {};
  std::vector<uint8_t> m_acl;
  ::win32::SECURITY_DESCRIPTOR m_descriptor{};
  ::win32::SECURITY_ATTRIBUTES m_attributes{};
  bool m_ready = false;
};

}  // namespace file_utils

#include "platform_utils/sid_security_attributes.h"

namespace file_utils {
namespace {

// An ACL header and an allow entry's header and mask come on top of the SID.
constexpr uint32_t kAclOverhead = 20;

}  // namespace

SecurityAttributesForSid::SecurityAttributesForSid(::win32::WELL_KNOWN_SID_TYPE type, uint32_t access_mask,
                                                   bool inherit) noexcept {
  ::win32::DWORD sid_size = sizeof m_sid;
  if (!::win32::CreateWellKnownSid(type, nullptr, m_sid, &sid_size)) return;
  if (!::win32::InitializeSecurityDescriptor(&m_descriptor, ::win32::SECURITY_DESCRIPTOR_REVISION)) return;
  try {
    // Whole ACL words, so that the list is aligned as Windows wants it.
    const size_t words = (::win32::GetLengthSid(m_sid) + kAclOverhead + 3) / 4;
    m_acl.assign(words * 4, 0);
  } catch (...) {
    return;
  }
  auto* acl = reinterpret_cast<::win32::ACL*>(m_acl.data());
  if (!::win32::InitializeAcl(acl, static_cast<::win32::DWORD>(m_acl.size()), ::win32::ACL_REVISION)) return;
  if (!::win32::AddAccessAllowedAce(acl, ::win32::ACL_REVISION, access_mask, m_sid)) return;
  if (!::win32::SetSecurityDescriptorDacl(&m_descriptor, ::win32::kTrue, acl, ::win32::kFalse)) return;
  m_attributes.nLength = sizeof(::win32::SECURITY_ATTRIBUTES);
  m_attributes.lpSecurityDescriptor = &m_descriptor;
  m_attributes.bInheritHandle = inherit ? ::win32::kTrue : ::win32::kFalse;
  m_ready = true;
}

}  // namespace file_utils

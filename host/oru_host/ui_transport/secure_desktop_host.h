// What the service offers the secure-desktop components: its product
// extension and the session user provider (0xCDDAF245).
//
// The extension's rule: with the settings password protection off (as the
// authentication checker reports it for the reason) an action is approved
// without confirmation; with it on, the password is required and the host
// program named at start asks, or, without a host program, the action is
// denied. Host objects, not counted in the module object count.
//
// Threading: both are stateless beyond what they were made with; any thread.
#pragma once

#include <string>

#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "security/public/secure_desktop.h"

namespace oru_host {

class SecureDesktopProductExtension final
    : public oru::UncountedObjectImpl<halcor_common::ISecureDesktopProductExtension> {
 public:
  // `host_name` is the host program's file name in the service's folder;
  // empty: none. The locator is not held (the extension is one of its
  // components, so holding it would keep both alive): it outlives the extension.
  static oru::objptr_t<SecureDesktopProductExtension> Create(oru::IServiceLocator* locator, std::u16string host_name);

  oru::result_t GetRequestOptions(int32_t reason, int32_t mode, bool* password_required,
                                  bool* option_allowed) override;
  oru::result_t IsApprovedWithoutConfirmation(int32_t reason, int32_t mode, bool password_required,
                                              bool* approved) override;
  oru::result_t IsDenied(int32_t reason, int32_t mode, bool password_required, bool* denied) override;
  oru::result_t OnHostProcessCreated(uint32_t pid) override;
  oru::result_t GetOptionOverride(oru::IObject** override_object) override;
  // 0x8000004C without a host program.
  oru::result_t GetHostExecutableName(oru::string16_t& name) override;

 private:
  SecureDesktopProductExtension(oru::IServiceLocator* locator, std::u16string host_name);
  ~SecureDesktopProductExtension() override = default;

  oru::IServiceLocator* const m_locator;
  const std::u16string m_host_name;
};

// A session's user from its token: operation 3 gives an object whose
// operations 4 and 5 answer the account's name and domain. The session's
// failure is its mapped Win32 error.
class SessionUserProvider final : public oru::UncountedObjectImpl<halcor_common::ISessionUserProvider> {
 public:
  static oru::objptr_t<SessionUserProvider> Create();
  oru::result_t GetSessionUser(uint32_t session, halcor_common::ISessionUser** user) override;

 private:
  SessionUserProvider() = default;
  ~SessionUserProvider() override = default;
};

// Registers a new extension (over `locator`) and a new
// session user provider as host components: 0, or the first failure.
// `host_name` as for the extension.
oru::result_t RegisterSecureDesktopHost(ServiceLocator& locator, std::u16string host_name);

// What the service does as it stops: every confirmation session the sessions
// manager keeps is removed, so that no request waits on for a host program
// that never registered (its wait has no time limit once the timers stopped).
// Makes no manager: 0 when none was made, else RemoveSessions' answer.
oru::result_t RemoveSecureDesktopSessions(ServiceLocator& locator);

}  // namespace oru_host

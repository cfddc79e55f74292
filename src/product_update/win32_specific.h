// The Windows helpers of product update: starting setup programs suspended
// or in a user's session, the setup's result key, events and pipe security
// that only the local system may open. Each answers a result code and never
// throws.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform_utils/sid_security_attributes.h"
#include "runtime/iobject.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace bl::product_update {

using EnvironmentMap = std::map<std::u16string, std::u16string>;
// A shared owner of a process or thread handle (MakeSharedHandle).
using HandleHolder = std::shared_ptr<void*>;

namespace detail {

// Suspended, without inherited handles. The child gets the service's
// environment with the map's variables added in a block of its own: the
// service's own environment stays as it was.
oru::result_t CreateProcessW(const std::u16string& path, const std::u16string& command_line,
                             const EnvironmentMap& environment, uint32_t* process_id, HandleHolder* process,
                             HandleHolder* thread);
// In the user's session, with the user's environment and the map's variables.
oru::result_t CreateInteractiveProcess(uint32_t session_id, const std::u16string& path,
                                       const std::u16string& command_line, const EnvironmentMap& environment,
                                       uint32_t* process_id, HandleHolder* process);
// A key below HKEY_LOCAL_MACHINE; `grant_set_value` asks that setup may
// write its results there (no right is given to everyone: see the .cpp).
oru::result_t CreateRegistryKey(const std::u16string& path, bool grant_set_value);
oru::result_t CreateProtectedKey();
// An auto-reset event that only the local system may open.
oru::result_t CreateNamedEvent(const std::u16string& name, win32::HANDLE* event);

}  // namespace detail

struct IPipeSecurityAttributes : oru::IObject {
  static constexpr oru::iid_t iid = 0;
  virtual win32::SECURITY_ATTRIBUTES* Get() = 0;  // slot 3

 protected:
  ~IPipeSecurityAttributes() = default;
};

// Attributes for CreateNamedPipeW whose access list admits only the local
// system account, all file rights, not inheritable. Counted in the module
// object count while it lives; one reference for the caller.
oru::objptr_t<IPipeSecurityAttributes> CreatePipeSecurityAttributes(oru::IServiceLocator* locator);

}  // namespace bl::product_update

// The VPN client logic's remote connection to the installed base product:
// the base product's remote-access libraries with the base product's task
// manager, the interface classes of its meta-information module registered
// with the host, liveness and the remote service locator.
//
// The authorization data the base product's endpoint expects is a GUID text
// kept in an administrators-only value of the local machine's registry; it
// is never traced, and without it no connection is opened.
//
// Threading: the owner serialises every call (the facade-initialisation
// lock).
#pragma once

#include <functional>
#include <memory>

#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "vpn/public/base_product.h"

namespace vpn {

// Where the authorization GUID is kept, under HKEY_LOCAL_MACHINE.
inline constexpr const char16_t* kDruAuthorizationKey = u"SOFTWARE\\ZTR\\VpnClient";
inline constexpr const char16_t* kDruAuthorizationValue = u"DruAuthorization";

class DruRemoteConnection {
 public:
  virtual ~DruRemoteConnection() = default;
  // The task manager answers, or answers again after a refresh.
  virtual bool IsAlive() noexcept = 0;
  // The base product's service locator with one reference; throws
  // oru::CheckResultFailedException when the remote object cannot be had.
  virtual oru::objptr_t<oru::IServiceLocator> ServiceLocator() = 0;
};

// Opens the connection for the base product `info` describes; throws what
// the opening throws.
using DruConnectionOpener =
    std::function<std::unique_ptr<DruRemoteConnection>(oru::IServiceLocator* locator, const BaseProductInfo& info)>;

// The base product's remote-access libraries from its installation folder.
std::unique_ptr<DruRemoteConnection> OpenDruRemoteConnection(oru::IServiceLocator* locator,
                                                             const BaseProductInfo& info);

}  // namespace vpn

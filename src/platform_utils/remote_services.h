// The connection to the installed base product through its remote-access
// libraries: the component framework's remote loader and the older
// framework's remote library, both loaded from a folder of the base product
// (only as trusted code, platform_utils/trusted_library.h). Gives the remote
// loader, aligns the remote side's tracing with the product's, hands over
// the caller's authorization data and keeps a refreshable connection to the
// base product's task manager.
//
// Threading: no lock of its own; the owner serialises construction and
// refresh.
#pragma once

#include <array>
#include <cstdint>

#include "platform_utils/public/remote_interfaces.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "win32/system/types.h"

namespace platform_utils {

// The product's built-in application GUID, used when no GUID text is given.
inline constexpr const char* kDefaultProductGuidText = "{9C4E1B27-0D6A-4F3B-8E52-A17C3D9B6E40}";

// 8-4-4-4-12 hexadecimal digits with dashes, braced or bare, as 16 bytes in
// text order. Anything else throws std::runtime_error("Invalid GUID.").
std::array<uint8_t, 16> ParseProductGuid(const char* text);

class RemoteServices {
 public:
  // Throws oru::CheckResultFailedException for a library or export that
  // cannot be had ("system result code: "), a failed loader or task-manager
  // connection (their result); std::runtime_error for an invalid GUID.
  RemoteServices(oru::IServiceLocator* product_locator, const oru::string16_t& folder,
                 const void* authorization_data, const char* product_guid_text);
  ~RemoteServices();
  RemoteServices(const RemoteServices&) = delete;
  RemoteServices& operator=(const RemoteServices&) = delete;

  // The loader's service locator with one reference; throws
  // oru::CheckResultFailedException with the loader's failure.
  oru::objptr_t<oru::IServiceLocator> GetLoaderServiceLocator() const;
  // True when the task-manager connection exists (made now through the
  // remote library when the loader offered none) and its refresh succeeded.
  bool RefreshConnection() noexcept;
  // Copies the product's trace level and channel to the remote side; only
  // traces its failures.
  static void SyncTracer(oru::IServiceLocator* product_locator, oru::IServiceLocator* loader_locator) noexcept;

 private:
  void Release() noexcept;

  GetConnectionByPublishedObjectNameFunc m_getConnectionByPublishedObjectName = nullptr;
  win32::HMODULE m_loaderLibrary = nullptr;
  win32::HMODULE m_remoteLibrary = nullptr;
  oru::objptr_t<IRemoteOruLoader> m_loader;
  oru::objptr_t<IRemoteConnection> m_taskManager;
};

}  // namespace platform_utils

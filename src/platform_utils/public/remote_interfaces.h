// The interfaces of the base product's remote side as this module reaches
// them: its remote loader, the loader's connections to published objects, a
// tracer's configurator, and the factories and global registries of its
// component-framework modules. Declared in slot order with their ids.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"
#include "runtime/service_locator.h"

namespace platform_utils {

// A tracer's level and channel, asked of the tracer by QueryInterface.
struct ITracerConfigurator : oru::IObject {
  static constexpr oru::iid_t iid = 0xFA0CE748;

  virtual oru::result_t SetTracerChannel(oru::IObject* channel) = 0;    // slot 3
  virtual oru::result_t GetTracerChannel(oru::IObject** channel) = 0;   // slot 4, one reference for the caller
  virtual oru::result_t SetTraceLevel(uint32_t level) = 0;              // slot 5
  virtual oru::result_t GetTraceLevel(uint32_t* level) = 0;             // slot 6

 protected:
  ~ITracerConfigurator() = default;
};

// A connection to a published object of the base product.
struct IRemoteConnection : oru::IObject {
  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Refresh() = 0;    // slot 5

 protected:
  ~IRemoteConnection() = default;
};

// The remote loader made by the loader library's "GetRemoteOruLoader".
struct IRemoteOruLoader : oru::IObject {
  // One reference for the caller.
  virtual oru::result_t GetServiceLocator(oru::IServiceLocator** out) = 0;  // slot 3

 protected:
  ~IRemoteOruLoader() = default;
};

// The loader's connections by published name, asked of the loader.
struct IRemoteConnectionSource : oru::IObject {
  static constexpr oru::iid_t iid = 0x06D39FAF;

  virtual oru::result_t Reserved3() = 0;  // slot 3
  virtual oru::result_t Reserved4() = 0;  // slot 4
  virtual oru::result_t Reserved5() = 0;  // slot 5
  virtual oru::result_t GetConnectionByPublishedObjectName(const char* name, IRemoteConnection** out) = 0;  // slot 6

 protected:
  ~IRemoteConnectionSource() = default;
};

// The host's global registries: the objects a module's factory makes for a
// class id are registered with them.
struct IGlobalRegistry : oru::IObject {
  virtual oru::result_t Register(oru::IObject* object) = 0;  // slot 3

 protected:
  ~IGlobalRegistry() = default;
};

// The registry of the modules' structure descriptions.
struct IStructureGlobalRegistry : IGlobalRegistry {
  static constexpr oru::iid_t iid = 0x3E301F74;

 protected:
  ~IStructureGlobalRegistry() = default;
};

// The registry of the modules' classes.
struct IClassGlobalRegistry : IGlobalRegistry {
  static constexpr oru::iid_t iid = 0x9F0EFFD8;

 protected:
  ~IClassGlobalRegistry() = default;
};

// The interfaces asked of the objects a module's factory makes, one per kind
// of registry.
inline constexpr oru::iid_t kStructureRegistryObjectIid = 0xA96F285B;
inline constexpr oru::iid_t kStructureGlobalRegistryIid = IStructureGlobalRegistry::iid;
inline constexpr oru::iid_t kClassRegistryObjectIid = 0xA53230CB;
inline constexpr oru::iid_t kClassGlobalRegistryIid = IClassGlobalRegistry::iid;

// The exports of the remote libraries and of a module.
using GetRemoteOruLoaderFunc = oru::result_t (*)(const void* folder, const uint8_t* product_guid,
                                                 IRemoteOruLoader** out);
using SetAuthorizationDataFunc = oru::result_t (*)(const void* authorization_data);
using GetConnectionByPublishedObjectNameFunc = oru::result_t (*)(int32_t session, const char* name,
                                                                 IRemoteConnection** out);
using GetObjectFactoryFunc = oru::result_t (*)(oru::IServiceLocator* locator, oru::clsid_t clsid,
                                               oru::IObjectFactory** out);

}  // namespace platform_utils

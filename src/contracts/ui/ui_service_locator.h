// The service locators of user-interface sessions: each session's user
// interface registers the locator through which it offers its interfaces
// (IAlertAskAction among them), and the business logic reaches those
// interfaces by session, over the active sessions or over all.
#pragma once

#include <cstdint>

#include "core/public/ui_sessions.h"
#include "runtime/event_sink_list.h"
#include "runtime/exception.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

inline constexpr oru::clsid_t kUiServiceLocatorRegistryClassId = 0x734FFA2C;

// Called by user interfaces through the business-logic service locator.
struct IUiServiceLocatorRegistration : oru::IObject {
  static constexpr oru::iid_t iid = 0x8DC3EBD7;

  // Keeps `locator` for the session, in place of one kept before: 0;
  // 0x8000006A while the product stops.
  virtual oru::result_t RegisterServiceLocator(GuiId session, oru::IServiceLocator* locator) = 0;  // slot 3
  // 0 when one was removed, else 0x8000004C.
  virtual oru::result_t UnregisterServiceLocator(GuiId session) = 0;  // slot 4

 protected:
  ~IUiServiceLocatorRegistration() = default;
};

// One element of GetActiveServiceLocators.
struct ActiveServiceLocator {
  oru::objptr_t<oru::IServiceLocator> locator;
  GuiId session;
};

// Interfaces of the registered user interfaces. Vectors are replaced or
// appended to as each operation says; their elements hold a reference each.
struct IUiServiceLocator : oru::IObject {
  static constexpr oru::iid_t iid = 0xCCD853A8;

  // The locators of the sessions Windows reports active, in its order: 0
  // with at least one, 0x8000004C with none, or the converted Windows error.
  virtual oru::result_t GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>* out) = 0;  // slot 3
  // 0 with the session's locator (one reference), else 0x8000004C.
  virtual oru::result_t GetServiceLocator(GuiId session, oru::IServiceLocator** out) = 0;  // slot 4
  // The interface from every active session in order, appended; the first
  // failure ends the walk, what was gathered stays. 0 with a non-empty
  // vector, else a failure.
  virtual oru::result_t GetActiveInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                            oru::vector_t<oru::objptr_t<oru::IObject>>* out) = 0;  // slot 5
  // The session locator's answer; the session need not be active.
  virtual oru::result_t GetSessionInterface(GuiId session, oru::iid_t iid, oru::clsid_t clsid,
                                            void** out) = 0;  // slot 6
  // The interface from every registered session that answers it.
  virtual oru::result_t GetAllInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                         oru::vector_t<oru::objptr_t<oru::IObject>>* out) = 0;  // slot 7

 protected:
  ~IUiServiceLocator() = default;
};

// What subscribers of the registry implement; called on the registry's
// asynchronous executions.
struct IUiServiceLocatorEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x324AAF6E;

  virtual void OnServiceLocatorRegistered(GuiId session) = 0;    // slot 3
  virtual void OnServiceLocatorUnregistered(GuiId session) = 0;  // slot 4

 protected:
  ~IUiServiceLocatorEvents() = default;
};

// Subscribes IUiServiceLocatorEvents sinks at the registry.
using IUiServiceLocatorEventsSubscription = product_platform::ISinkSubscription<0x914E318E>;

namespace ui_service_locator {

inline constexpr const char* kUiServiceLocatorSource = "platform/include/platform/bl/iface/ui_service_locator";
inline constexpr uint32_t kGatherFailedLine = 126;
inline constexpr uint32_t kQueryFailedLine = 133;

// Interface I of every active session that offers it, in session order.
// Throws oru::CheckResultFailedException with the registry's failure (line
// 126; 0x8000004C when no active session offers it) or with a failed query
// (line 133).
template <class I>
oru::vector_t<oru::objptr_t<I>> GetInterfaces(IUiServiceLocator* registry) {
  oru::vector_t<oru::objptr_t<oru::IObject>> gathered;
  const oru::result_t rc = registry->GetActiveInterfaces(I::iid, 0, &gathered);
  if (rc < 0) throw oru::CheckResultFailedException(kUiServiceLocatorSource, kGatherFailedLine, rc);
  oru::vector_t<oru::objptr_t<I>> typed;
  typed.reserve(gathered.size());
  for (const oru::objptr_t<oru::IObject>& object : gathered) {
    void* raw = nullptr;
    const oru::result_t queried = object->QueryInterface(I::iid, &raw);
    if (queried < 0) throw oru::CheckResultFailedException(kUiServiceLocatorSource, kQueryFailedLine, queried);
    typed.push_back(oru::objptr_t<I>(static_cast<I*>(raw)));
  }
  return typed;
}

}  // namespace ui_service_locator

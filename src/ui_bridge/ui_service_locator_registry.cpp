#include "ui_bridge/ui_service_locator_registry.h"

#include <utility>
#include <vector>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "ui_bridge/caller_session.h"
#include "win32/processes/wts.h"

namespace ui_bridge {

namespace {

constexpr oru::result_t kInvalidState = static_cast<oru::result_t>(0x8000006A);

constexpr uint32_t kLineEnumerateSessions = 180;
constexpr uint32_t kLineNullOut = 205;
constexpr int32_t kLineSessionLocator = 262;

// A failure of facility 2 means the user interface behind the locator is gone.
bool IsDeadLocatorCode(oru::result_t rc) noexcept {
  return rc < 0 && ((static_cast<uint32_t>(rc) >> 16) & 0x7FFF) == 2;
}

struct Iid {
  oru::iid_t value;
};
oru::detail::TraceStream& operator<<(oru::detail::TraceStream& s, Iid iid) {
  return s << "{iid:" << oru::detail::HexValue32(iid.value) << "}";
}

// Frees the block of WTSEnumerateSessionsA.
class SessionList {
 public:
  SessionList() = default;
  ~SessionList() { win32::WTSFreeMemory(info); }
  SessionList(const SessionList&) = delete;
  SessionList& operator=(const SessionList&) = delete;

  win32::WTS_SESSION_INFOA* info = nullptr;
  win32::DWORD count = 0;
};

}  // namespace

constinit const product_platform::LogicRegistration kUiServiceLocatorRegistryRegistration =
    product_platform::DeclareLogic<UiServiceLocatorRegistry,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kUiServiceLocatorRegistryClassId});

UiServiceLocatorRegistry::UiServiceLocatorRegistry(product_platform::LogicContext* context)
    : LogicImpl(context, nullptr) {
  SubscribeThrough<product_platform::IUiSessionEventsSubscription>(
      IUiSessionEvents::iid, product_platform::IUiSessionEventsSubscription::iid, static_cast<IUiSessionEvents*>(this));
}

oru::result_t UiServiceLocatorRegistry::CheckCaller(GuiId session, const char* operation) {
  uint32_t caller = 0;
  if (!GetImpersonatedSession(&caller) || caller == session.low) return oru::sOk;
  ORU_TRACE(tracer(), 300, << operation << " for ui session " << session.AsSigned()
                           << " is refused: the caller is in session " << caller);
  return oru::eAccessDenied;
}

// ---- IUiServiceLocatorRegistration ------------------------------------------

oru::result_t UiServiceLocatorRegistry::RegisterServiceLocator(GuiId session, oru::IServiceLocator* locator) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (const oru::result_t checked = CheckCaller(session, "Registering service locator"); checked < 0) return checked;
    if (context()->core()->IsStopping()) return kInvalidState;
    if (locator == nullptr) return oru::eInvalidArgument;
    auto held = oru::objptr_t<oru::IServiceLocator>::share(locator);
    {
      std::lock_guard lock(state_lock());
      ORU_TRACE(tracer(), 700, << "Registering service locator for ui session " << session.AsSigned());
      m_locators[session.value()].swap(held);
    }
    held.reset();  // the locator registered before, outside the lock
    Notify(session, true);
    return oru::sOk;
  });
}

oru::result_t UiServiceLocatorRegistry::UnregisterServiceLocator(GuiId session) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    if (const oru::result_t checked = CheckCaller(session, "Unregistering service locator"); checked < 0) {
      return checked;
    }
    return Unregister(session);
  });
}

oru::result_t UiServiceLocatorRegistry::Unregister(GuiId session) {
  oru::objptr_t<oru::IServiceLocator> removed;
  {
    std::lock_guard lock(state_lock());
    ORU_TRACE(tracer(), 700, << "Unregistering service locator for ui session " << session.AsSigned());
    const auto found = m_locators.find(session.value());
    if (found == m_locators.end()) return oru::eNotFound;
    removed = std::move(found->second);
    m_locators.erase(found);
  }
  removed.reset();
  Notify(session, false);
  return oru::sOk;
}

void UiServiceLocatorRegistry::Notify(GuiId session, bool registered) {
  ExecuteAsync([this, session, registered] {
    const product_platform::EventSinkList::Snapshot snapshot = m_subscribers.TakeSnapshot();
    for (oru::IObject* sink : snapshot) {
      auto* events = static_cast<IUiServiceLocatorEvents*>(sink);
      if (registered) {
        events->OnServiceLocatorRegistered(session);
      } else {
        events->OnServiceLocatorUnregistered(session);
      }
    }
  });
}

// ---- IUiServiceLocator ------------------------------------------------------

oru::result_t UiServiceLocatorRegistry::GetActiveServiceLocators(oru::vector_t<ActiveServiceLocator>* out) {
  try {
    oru::Check(out != nullptr, kUiServiceLocatorRegistrySource, kLineNullOut);
    SessionList sessions;
    if (!win32::WTSEnumerateSessionsA(win32::WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions.info, &sessions.count)) {
      throw oru::CheckResultFailedException(kUiServiceLocatorRegistrySource, kLineEnumerateSessions,
                                            oru::windows::ResultFromLastError());
    }
    std::vector<uint32_t> active;
    for (win32::DWORD i = 0; i < sessions.count; ++i) {
      if (sessions.info[i].State == win32::WTSActive) active.push_back(sessions.info[i].SessionId);
    }
    oru::vector_t<ActiveServiceLocator> found;
    {
      std::lock_guard lock(state_lock());
      for (const uint32_t id : active) {
        const GuiId session = GuiId::FromSession(id);
        const auto it = m_locators.find(session.value());
        if (it != m_locators.end()) found.push_back(ActiveServiceLocator{it->second, session});
      }
    }
    out->swap(found);
    return out->empty() ? oru::eNotFound : oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "GetActiveServiceLocators: ");
  }
}

oru::result_t UiServiceLocatorRegistry::GetServiceLocator(GuiId session, oru::IServiceLocator** out) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(out != nullptr, kUiServiceLocatorRegistrySource, kLineNullOut);
    std::lock_guard lock(state_lock());
    const auto found = m_locators.find(session.value());
    if (found == m_locators.end()) return oru::eNotFound;
    *out = oru::objptr_t<oru::IServiceLocator>(found->second).detach();
    return oru::sOk;
  });
}

oru::result_t UiServiceLocatorRegistry::GetActiveInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                                            oru::vector_t<oru::objptr_t<oru::IObject>>* out) {
  try {
    oru::Check(out != nullptr, kUiServiceLocatorRegistrySource, kLineNullOut);
    oru::vector_t<ActiveServiceLocator> active;
    const oru::result_t listed = GetActiveServiceLocators(&active);
    if (listed == oru::eNotFound) {
      ORU_TRACE(tracer(), 700, << "Active services for iid: " << Iid{iid} << " are not found");
      return listed;
    }
    if (listed < 0) {
      ORU_TRACE(tracer(), 300, << "There is an error while obtaining active services for iid: " << Iid{iid}
                               << ", rc = " << oru::detail::HexValue32(listed));
      return listed;
    }
    for (const ActiveServiceLocator& entry : active) {
      void* raw = nullptr;
      const oru::result_t rc = entry.locator->GetInterface(iid, clsid, &raw);
      if (IsDeadLocatorCode(rc)) {
        ORU_TRACE(tracer(), 300, << "Receiving interface with iid: " << Iid{iid}
                                 << " from active sessions is failed, rc = " << oru::detail::HexValue32(rc));
        DropDeadLocator(entry.locator.get());
        return rc;
      }
      if (rc == oru::eNotFound) {
        ORU_TRACE(tracer(), 700, << "Interface with iid: " << Iid{iid} << " is not found");
        return rc;
      }
      if (rc < 0) {
        ORU_TRACE(tracer(), 300, << "Can't get active sessions interfaces for iid: " << Iid{iid}
                                 << ", rc = " << oru::detail::HexValue32(rc));
        return rc;
      }
      oru::objptr_t<oru::IObject> object(static_cast<oru::IObject*>(raw));
      if (object) out->push_back(std::move(object));
    }
    return out->empty() ? oru::eNotFound : oru::sOk;
  } catch (...) {
    return oru::ManageException(tracer(), "GetActiveInterfaces: ");
  }
}

oru::result_t UiServiceLocatorRegistry::GetSessionInterface(GuiId session, oru::iid_t iid, oru::clsid_t clsid,
                                                            void** out) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::objptr_t<oru::IServiceLocator> locator;
    const oru::result_t found = GetServiceLocator(session, locator.put());
    if (found < 0) {
      return oru::TraceIfFailed(tracer(), found,
                                {kUiServiceLocatorRegistrySource, kLineSessionLocator,
                                 "GetServiceLocator(uiSessionId, serviceLocator.Ref())", "ORU_SUCCEEDED(_result)"});
    }
    const oru::result_t rc = locator->GetInterface(iid, clsid, out);
    if (IsDeadLocatorCode(rc)) {
      ORU_TRACE(tracer(), 300, << "Receiving interface with iid: " << Iid{iid} << " from service locator of session: "
                               << session.AsSigned() << " is failed, rc = " << oru::detail::HexValue32(rc));
      DropDeadLocator(locator.get());
    }
    return rc;
  });
}

oru::result_t UiServiceLocatorRegistry::GetAllInterfaces(oru::iid_t iid, oru::clsid_t clsid,
                                                         oru::vector_t<oru::objptr_t<oru::IObject>>* out) {
  return oru::CallAtBoundary(tracer(), nullptr, [&]() -> oru::result_t {
    oru::Check(out != nullptr, kUiServiceLocatorRegistrySource, kLineNullOut);
    oru::vector_t<oru::objptr_t<oru::IObject>> found;
    std::lock_guard lock(state_lock());
    for (const auto& item : m_locators) {
      const auto& key = item.first;
      const auto& locator = item.second;
      void* raw = nullptr;
      const oru::result_t rc = locator->GetInterface(iid, clsid, &raw);
      if (IsDeadLocatorCode(rc)) {
        ORU_TRACE(tracer(), 300, << "Receiving interface with iid: " << Iid{iid}
                                 << " from service locator of session: " << GuiId::FromValue(key).AsSigned()
                                 << " is failed, rc = " << oru::detail::HexValue32(rc));
        DropDeadLocator(locator.get());
        continue;
      }
      oru::objptr_t<oru::IObject> object(rc >= 0 ? static_cast<oru::IObject*>(raw) : nullptr);
      if (object) found.push_back(std::move(object));
    }
    out->swap(found);
    return out->empty() ? oru::eNotFound : oru::sOk;
  });
}

void UiServiceLocatorRegistry::DropDeadLocator(oru::IServiceLocator* locator) {
  ExecuteAsync([this, dead = oru::objptr_t<oru::IServiceLocator>::share(locator)] {
    oru::objptr_t<oru::IServiceLocator> removed;
    {
      std::lock_guard lock(state_lock());
      for (auto it = m_locators.begin(); it != m_locators.end(); ++it) {
        if (it->second.get() == dead.get()) {
          removed = std::move(it->second);
          m_locators.erase(it);
          break;
        }
      }
    }
    if (!removed) {
      ORU_TRACE(tracer(), 300, << "Can't unregister service locator, rc = " << oru::detail::HexValue32(oru::eNotFound));
    }
  });
}

// ---- sinks -------------------------------------------------------------------

oru::result_t UiServiceLocatorRegistry::OnUiConnected(const UiSessionInfo*) { return oru::sOk; }

oru::result_t UiServiceLocatorRegistry::OnUiDisconnected(const UiSessionInfo* session) {
  if (session == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(state_lock());
  const oru::result_t rc = Unregister(session->guiId);
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "Unregistering service locator for session: " << session->guiId.AsSigned()
                             << " is failed, rc = " << oru::detail::HexValue32(rc));
  }
  return oru::sOk;
}

void UiServiceLocatorRegistry::OnProductGoingToStop() {
  std::unordered_map<uint64_t, oru::objptr_t<oru::IServiceLocator>> removed;
  {
    std::lock_guard lock(state_lock());
    removed.swap(m_locators);
  }
}

}  // namespace ui_bridge

#include "core/components/tm_provider.h"

#include <cstring>

#include "runtime/belvok_result.h"
#include "runtime/exception.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

// A record proves its owner by its first 32-bit field; without a record
// there is nothing to prove, so a restricted caller is refused.
bool DeniedFor(uint32_t restriction, const void* record) noexcept {
  if (restriction == 0) return false;
  if (record == nullptr) return true;
  uint32_t owner = 0;
  std::memcpy(&owner, record, sizeof owner);
  return owner != restriction;
}

// Makes the proxy before the call, so that a refused proxy leaves the task
// manager untouched; the proxy takes the returned object only on success.
template <class Proxy, class Wrapped, class Call>
oru::result_t CallWrapped(oru::IServiceLocator* locator, uint32_t restriction, Wrapped** out, Call&& call) {
  if (out == nullptr) return oru::eInvalidArgument;
  Proxy* made = nullptr;
  oru::result_t rc = oru::CreateLocatorObject(locator, &made, restriction);
  if (oru::Failed(rc)) return rc;
  oru::objptr_t<Proxy> proxy(made);
  Wrapped* returned = nullptr;
  rc = call(&returned);
  if (oru::Failed(rc)) return rc;
  if (returned == nullptr) {
    // Nothing to wrap; a proxy around null would fail at its first call.
    *out = nullptr;
    return rc;
  }
  proxy->Wrap(returned);
  *out = proxy.detach();
  return rc;
}

}  // namespace

// ---- TmProvider ------------------------------------------------------------

TmProvider::TmProvider(oru::IServiceLocator* locator) : LocatorObjectImpl(locator) {
  const oru::objptr_t<IBelvokBridge> bridge = oru::GetInterfaceChecked<IBelvokBridge>(locator);
  belvok::ObjectRef* root = nullptr;
  oru::result_t rc = bridge->GetRoot(&root);
  if (oru::Succeeded(rc) && root == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kTmProviderSource, kTmProviderNoRootLine, rc);

  ITaskManager* task_manager = nullptr;
  const auto get = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root, belvok::kOpGetTaskManager);
  rc = bv_oru::BelvokErrorToOruResult(get(root, &task_manager));
  if (oru::Succeeded(rc) && task_manager == nullptr) rc = oru::eUnexpected;
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kTmProviderSource, kTmProviderNoTaskManagerLine, rc);
  m_task_manager.attach(task_manager);
}

TmProvider::~TmProvider() = default;

bool TmProvider::Denied(const void* record) const noexcept { return DeniedFor(restriction(), record); }

oru::result_t TmProvider::Operation3() { return m_task_manager->Operation3(); }
oru::result_t TmProvider::Operation4() { return m_task_manager->Operation4(); }
oru::result_t TmProvider::Operation5(uintptr_t a) { return m_task_manager->Operation5(a); }
oru::result_t TmProvider::Operation6(uintptr_t a, uintptr_t b) { return m_task_manager->Operation6(a, b); }
oru::result_t TmProvider::Operation7(uintptr_t a, uintptr_t b) { return m_task_manager->Operation7(a, b); }

oru::result_t TmProvider::Operation8(const char* profile_name, ITmObject** out) {
  return CallWrapped<TmObjectProxy>(services().locator(), restriction(), out, [&](ITmObject** returned) {
    return m_task_manager->Operation8(profile_name, returned);
  });
}

oru::result_t TmProvider::Operation9(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) {
  const uint32_t id = restriction();
  if (DeniedFor(id, record)) return oru::eAccessDenied;
  return CallWrapped<TmObjectProxy>(services().locator(), id, out, [&](ITmObject** returned) {
    return m_task_manager->Operation9(record, a, b, c, returned);
  });
}

oru::result_t TmProvider::Operation10(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) {
  const uint32_t id = restriction();
  if (DeniedFor(id, record)) return oru::eAccessDenied;
  return CallWrapped<TmObjectProxy>(services().locator(), id, out, [&](ITmObject** returned) {
    return m_task_manager->Operation10(record, a, b, c, returned);
  });
}

oru::result_t TmProvider::Operation11(void* record, uintptr_t a) {
  return Denied(record) ? oru::eAccessDenied : m_task_manager->Operation11(record, a);
}

oru::result_t TmProvider::Operation12(uintptr_t a, uintptr_t b, uintptr_t c) {
  return m_task_manager->Operation12(a, b, c);
}

oru::result_t TmProvider::Operation13(void* record, uintptr_t a, uintptr_t b) {
  return Denied(record) ? oru::eAccessDenied : m_task_manager->Operation13(record, a, b);
}

oru::result_t TmProvider::Operation14(void* record, uintptr_t a) {
  return Denied(record) ? oru::eAccessDenied : m_task_manager->Operation14(record, a);
}

oru::result_t TmProvider::Operation15(void* record) {
  return Denied(record) ? oru::eAccessDenied : m_task_manager->Operation15(record);
}

oru::result_t TmProvider::Operation16(void* record) {
  return Denied(record) ? oru::eAccessDenied : m_task_manager->Operation16(record);
}

oru::result_t TmProvider::SetRestriction(const uint32_t* id) {
  if (id == nullptr) return oru::eInvalidArgument;
  // Set once: only the first non-zero id sticks, so that no holder lifts or
  // moves the owner's restriction.
  uint32_t expected = 0;
  if (m_restriction.compare_exchange_strong(expected, *id, std::memory_order_acq_rel)) return oru::sOk;
  return expected == *id ? oru::sOk : oru::eAccessDenied;
}

// ---- TmObjectProxy ---------------------------------------------------------

TmObjectProxy::TmObjectProxy(oru::IServiceLocator* locator, uint32_t restriction)
    : LocatorObjectImpl(locator), m_restriction(restriction) {}

TmObjectProxy::~TmObjectProxy() = default;

oru::result_t TmObjectProxy::Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation3(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation4(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation4(record, b, c, d);
}
oru::result_t TmObjectProxy::Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation5(record, b, c, d);
}
oru::result_t TmObjectProxy::Operation6(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation6(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation7(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation7(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation8(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation8(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation9(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation9(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation10(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation11(a, b, c, d);
}
oru::result_t TmObjectProxy::Operation12(uintptr_t a, uintptr_t b, ITmSubObject** out) {
  return CallWrapped<TmSubObjectProxy>(services().locator(), m_restriction, out, [&](ITmSubObject** returned) {
    return m_wrapped->Operation12(a, b, returned);
  });
}
oru::result_t TmObjectProxy::Operation13(ITmSubObject** out) {
  return CallWrapped<TmSubObjectProxy>(services().locator(), m_restriction, out,
                                       [&](ITmSubObject** returned) { return m_wrapped->Operation13(returned); });
}
oru::result_t TmObjectProxy::Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation14(a, b, c, d);
}

// ---- TmSubObjectProxy ------------------------------------------------------

TmSubObjectProxy::TmSubObjectProxy(oru::IServiceLocator* locator, uint32_t restriction)
    : LocatorObjectImpl(locator), m_restriction(restriction) {}

TmSubObjectProxy::~TmSubObjectProxy() = default;

oru::result_t TmSubObjectProxy::Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation3(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation4(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation5(record, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation6(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation6(record, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation7(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation7(record, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation8(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation8(record, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation9(void* record, uintptr_t b, uintptr_t c, uintptr_t d) {
  return DeniedFor(m_restriction, record) ? oru::eAccessDenied : m_wrapped->Operation9(record, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation10(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation11(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation12(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation12(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation13(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation13(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation14(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation15(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation15(a, b, c, d);
}
oru::result_t TmSubObjectProxy::Operation16(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
  return m_wrapped->Operation16(a, b, c, d);
}

}  // namespace bl_lib

// The task-manager provider (class id 0x28150FCA): the older framework's task
// manager, taken from the root through the host's bridge at construction,
// offered to components as ITmProvider. Every operation passes its arguments
// on and answers the task manager's result, unchanged.
//
// Once an owner id is set (ITmProviderRestriction), the operations that take
// a record refuse, with 0x80000045 and without calling the task manager, a
// record whose first 32-bit field is another id (or no record at all); every
// object handed out is wrapped in a proxy that checks the same way against
// the id current when it was made. The id can be set once: a different id
// after a non-zero one is refused with 0x80000045, so a holder cannot lift
// the owner's restriction.
//
// Construction throws: GetInterfaceException without the bridge,
// CheckResultFailedException (lines 283, 285) when the bridge has no root or
// the root no task manager.
//
// Threading: any thread; no locks. The id is atomic, the counts too; the
// operations are as thread-safe as the task manager's.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/public/tm_interfaces.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"

namespace bl_lib {

inline constexpr oru::clsid_t kTmProviderClassId = 0x28150FCA;
inline constexpr const char* kTmProviderSource = "tolvan/zad_platform/src/bl_lib/service/oru_tm_provider/oru_tm_provider";
inline constexpr uint32_t kTmProviderNoRootLine = 283;
inline constexpr uint32_t kTmProviderNoTaskManagerLine = 285;

class TmProvider : public oru::LocatorObjectImpl<ITmProvider, ITmProviderRestriction> {
 public:
  explicit TmProvider(oru::IServiceLocator* locator);
  ~TmProvider() override;

  // ITaskManager
  oru::result_t Operation3() override;
  oru::result_t Operation4() override;
  oru::result_t Operation5(uintptr_t a) override;
  oru::result_t Operation6(uintptr_t a, uintptr_t b) override;
  oru::result_t Operation7(uintptr_t a, uintptr_t b) override;
  oru::result_t Operation8(const char* profile_name, ITmObject** out) override;
  oru::result_t Operation9(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override;
  oru::result_t Operation10(void* record, uintptr_t a, uintptr_t b, uintptr_t c, ITmObject** out) override;
  oru::result_t Operation11(void* record, uintptr_t a) override;
  oru::result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c) override;
  oru::result_t Operation13(void* record, uintptr_t a, uintptr_t b) override;
  oru::result_t Operation14(void* record, uintptr_t a) override;
  oru::result_t Operation15(void* record) override;
  oru::result_t Operation16(void* record) override;

  // ITmProviderRestriction: 0; 0x80000045 for a change of a non-zero id;
  // 0x80000046 for null.
  oru::result_t SetRestriction(const uint32_t* id) override;

  uint32_t restriction() const noexcept { return m_restriction.load(std::memory_order_acquire); }

 private:
  bool Denied(const void* record) const noexcept;

  std::atomic<uint32_t> m_restriction{0};
  oru::objptr_t<ITaskManager> m_task_manager;
};

// Around an object of the task manager's slots 8 to 10: slots 4 and 5 are
// checked, 12 and 13 hand out their objects wrapped in TmSubObjectProxy.
class TmObjectProxy : public oru::LocatorObjectImpl<ITmObject> {
 public:
  TmObjectProxy(oru::IServiceLocator* locator, uint32_t restriction);
  ~TmObjectProxy() override;

  // Adopts the object's reference.
  void Wrap(ITmObject* object) noexcept { m_wrapped.attach(object); }
  uint32_t restriction() const noexcept { return m_restriction; }

  oru::result_t Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation4(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation6(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation7(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation8(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation9(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation12(uintptr_t a, uintptr_t b, ITmSubObject** out) override;
  oru::result_t Operation13(ITmSubObject** out) override;
  oru::result_t Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;

 private:
  const uint32_t m_restriction;
  oru::objptr_t<ITmObject> m_wrapped;
};

// Around a sub-object: slots 5 to 9 are checked.
class TmSubObjectProxy : public oru::LocatorObjectImpl<ITmSubObject> {
 public:
  TmSubObjectProxy(oru::IServiceLocator* locator, uint32_t restriction);
  ~TmSubObjectProxy() override;

  void Wrap(ITmSubObject* object) noexcept { m_wrapped.attach(object); }
  uint32_t restriction() const noexcept { return m_restriction; }

  oru::result_t Operation3(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation4(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation5(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation6(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation7(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation8(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation9(void* record, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation10(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation11(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation12(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation13(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation14(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation15(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
  oru::result_t Operation16(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;

 private:
  const uint32_t m_restriction;
  oru::objptr_t<ITmSubObject> m_wrapped;
};

}  // namespace bl_lib

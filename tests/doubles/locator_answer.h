// What a FakeServiceLocator entry answers for one id when the object behind
// it does not answer that id itself: an event dispatcher asked for by a
// subscription or firing id, a host component asked for by an id of its own.
// Not part of the module object count; the test owns it.
#pragma once

#include "runtime/object_impl.h"
#include "runtime/result.h"

namespace product_platform::test {

class LocatorAnswer final : public oru::UncountedObjectImpl<oru::IObject> {
 public:
  // `target` (kept alive by the test) is handed out, with a reference, for `iid`.
  LocatorAnswer(oru::iid_t iid, oru::IObject* target) : m_iid(iid), m_target(target) {}

  oru::result_t QueryInterface(oru::iid_t iid, void** out) override {
    if (out == nullptr) return oru::eInvalidArgument;
    if (iid != m_iid || m_target == nullptr) return oru::eNoInterface;
    m_target->AddRef();
    *out = m_target;
    return oru::sOk;
  }

 protected:
  void DeleteThis() override {}

 private:
  oru::iid_t m_iid;
  oru::IObject* m_target;
};

}  // namespace product_platform::test

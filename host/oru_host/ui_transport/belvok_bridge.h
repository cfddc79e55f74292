// The component host's bridge to the older framework (IBelvokBridge
// 0x4B789BEE): hands out the framework's root object, through which
// components reach the task manager (root operation 46), and the framework's
// own task-manager object.
//
// The root is not owned: the host clears the locator before the root goes.
// A host object, not counted in the module object count. Thread-safe.
#pragma once

#include "core/public/tm_interfaces.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

class BelvokBridge final : public oru::UncountedObjectImpl<IBelvokBridge> {
 public:
  // A bridge to `root` and `task_manager` (null: a host without one) with
  // one reference.
  static oru::objptr_t<BelvokBridge> Create(belvok::ObjectRef* root, belvok::ObjectRef* task_manager = nullptr);

  oru::result_t GetRoot(belvok::ObjectRef** out) override;
  oru::result_t GetTaskManagerObject(belvok::ObjectRef** out) override;

 private:
  BelvokBridge(belvok::ObjectRef* root, belvok::ObjectRef* task_manager) noexcept
      : m_root(root), m_task_manager(task_manager) {}
  ~BelvokBridge() override = default;

  belvok::ObjectRef* const m_root;
  belvok::ObjectRef* const m_task_manager;
};

// Registers a bridge to `root` under 0x4B789BEE: 0 or the locator's failure.
oru::result_t RegisterBelvokBridge(ServiceLocator& locator, belvok::ObjectRef* root,
                                   belvok::ObjectRef* task_manager = nullptr);

}  // namespace oru_host

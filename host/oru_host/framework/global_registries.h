// The host's two global registries, of the modules' structure descriptions
// (0x3E301F74) and of their classes (0x9F0EFFD8): Register (slot 3) keeps
// a reference to each object registered, in order, for the host's lifetime
// of the registry. Host objects, not counted in the module object count;
// deleted at their last Release, releasing what they hold. Thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "platform_utils/public/remote_interfaces.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

template <class Registry>
class GlobalRegistry final : public oru::UncountedObjectImpl<Registry> {
 public:
  static oru::objptr_t<GlobalRegistry> Create() { return oru::objptr_t<GlobalRegistry>(new GlobalRegistry()); }

  // A null object: 0x80000046, nothing kept.
  oru::result_t Register(oru::IObject* object) override {
    if (object == nullptr) return static_cast<oru::result_t>(0x80000046);
    std::lock_guard lock(m_mutex);
    m_objects.push_back(oru::objptr_t<oru::IObject>::share(object));
    return 0;
  }

  // What was registered, in order.
  std::vector<oru::objptr_t<oru::IObject>> Registered() const {
    std::lock_guard lock(m_mutex);
    return m_objects;
  }

 private:
  GlobalRegistry() = default;
  ~GlobalRegistry() override = default;

  mutable std::mutex m_mutex;
  std::vector<oru::objptr_t<oru::IObject>> m_objects;
};

using StructureGlobalRegistry = GlobalRegistry<platform_utils::IStructureGlobalRegistry>;
using ClassGlobalRegistry = GlobalRegistry<platform_utils::IClassGlobalRegistry>;

}  // namespace oru_host

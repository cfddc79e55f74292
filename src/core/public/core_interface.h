// The business-logic core as the logics see it, through their LogicContext.
// Not reference counted: the core outlives every logic it created. Its
// operations may be called from any thread.
//
// `BlCore` here is a namespace so that the interface can be declared before
// the core; the core class itself lives in a namespace of its own and
// derives from ::BlCore::CoreInterface.
#pragma once

#include <cstdint>

#include "runtime/iobject.h"

namespace belvok {
struct ObjectRef;
}

namespace product_platform {
class ThreadPoolImpl;
}

namespace BlCore {

class CoreInterface {
 public:
  // True once the core began to stop, else what the life-cycle logic says.
  virtual bool IsStopping() = 0;  // slot 0
  // Sends a system message of the older framework; its result.
  virtual oru::result_t ForwardToSystem(uint32_t message_class, uint32_t message_id, belvok::ObjectRef* context,
                                        void* buffer, uint32_t* buffer_length) = 0;  // slot 1
  // The older framework's configuration object.
  virtual belvok::ObjectRef* GetConfigurationObject() = 0;  // slot 2
  // *out = the thread-pool wrapper with a reference (null when none); `out`.
  virtual product_platform::ThreadPoolImpl** GetThreadPool(product_platform::ThreadPoolImpl** out) = 0;  // slot 3
  // *out = the unique implementer's interface; throws when there is none.
  virtual void GetLogicInterface(oru::iid_t iid, void** out) = 0;  // slot 4
  // The same without throwing: false without a container or implementer.
  virtual bool TryGetLogicInterface(oru::iid_t iid, void** out) = 0;  // slot 5
  // Keeps an object made outside the container until the last release pass.
  virtual void AddExternalObject(oru::clsid_t clsid, oru::IObject* object) = 0;  // slot 6

 protected:
  ~CoreInterface() = default;
};

}  // namespace BlCore

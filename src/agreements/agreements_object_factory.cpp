#include "agreements/agreements_object_factory.h"

#include <exception>

#include "runtime/result.h"

namespace agreements {

oru::result_t GetAgreementsObjectFactory(oru::IServiceLocator*, uint32_t class_id, oru::IObjectFactory** out) {
  if (class_id == kCrashTriggerClassId) std::terminate();
  // The agreement components (0x363CDEE0, 0xF65AF14B, 0xD02D11A3, 0x98010B85)
  // are answered here once they exist.
  *out = nullptr;
  return oru::eNotImplemented;
}

}  // namespace agreements

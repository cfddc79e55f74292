#include "security/product_settings_reader.h"

#include "runtime/belvok_result.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"

namespace halcor_common::authentication {
namespace {
constexpr const char* kSource = kProductSettingsReaderSource;
}  // namespace

void ReadProductSettings(IBelvokBridge& bridge, cBLSettings& settings) {
  belvok::ObjectRef* root = nullptr;
  oru::result_t rc = bridge.GetRoot(&root);
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  oru::Check(root != nullptr, kSource, __LINE__);
  ITaskManager* task_manager = nullptr;
  const auto get = belvok::ObjectOperation<belvok::GetTaskManagerOp>(root, belvok::kOpGetTaskManager);
  rc = bv_oru::BelvokErrorToOruResult(get(root, &task_manager));
  if (rc < 0) throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  oru::Check(task_manager != nullptr, kSource, __LINE__);
  const oru::objptr_t<ITaskManager> held(task_manager);
  rc = bv_oru::BelvokErrorToOruResult(tm_profile::GetProfileSettings(*held, "Product", &settings));
  if (rc < 0) {
    throw oru::CheckResultFailedException(kSource, __LINE__, rc, oru::string16_t(u"can't receive product settings"));
  }
}

}  // namespace halcor_common::authentication

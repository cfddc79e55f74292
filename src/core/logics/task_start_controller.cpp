#include "core/logics/task_start_controller.h"

#include "common/agreements.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

constexpr uint32_t kSubscribed[] = {ITaskPreprocessStartEvents::iid, 0};

constexpr const char* kUpdaterTaskType = "updater";
constexpr const char* kEulaName = "Eula";

}  // namespace

const LogicRegistration kTaskStartControllerRegistration = {
    kTaskStartControllerClassId,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    kSubscribed,
    nullptr,
    &CreateTaskStartController,
    nullptr,
};

product_platform::ILogic** CreateTaskStartController(product_platform::ILogic** out,
                                                     product_platform::LogicContext* context) {
  oru::objptr_t<TaskStartController> logic(new TaskStartController(context));
  logic->Subscribe<ITaskPreprocessStartEvents>(logic.get());
  *out = logic.detach();
  return out;
}

TaskStartController::TaskStartController(product_platform::LogicContext* context)
    : LogicImpl(context, "TaskStartController") {}

oru::result_t TaskStartController::OnPreprocessStartTask(const TaskStartRequest* request, cSerializable*) {
  return oru::CallAtBoundary(tracer(), "OnPreprocessStartTask: ", [&] {
    if (request == nullptr) return oru::eInvalidArgument;
    if (!bv_oru::QueryProfileByName(request->taskType, kUpdaterTaskType)) return oru::sOk;
    return agreements::IsAgreementAccepted(locator(), oru::string8_t(kEulaName)) ? oru::sOk : kTaskStartRefused;
  });
}

}  // namespace bl_lib

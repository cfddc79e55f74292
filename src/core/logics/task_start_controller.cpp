/*
 * Answers the task manager's question before each start, letting a task go on with sOk and holding
 * back the updater while its agreement is not accepted.
 */
#include "core/logics/task_start_controller.h"

#include "common/agreements.h"
#include "core/framework/logic_declaration.h"
#include "core/public/query_profile_by_name.h"
#include "runtime/boundary.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace bl_lib {

namespace {

constexpr const char* kUpdaterTaskType = "updater";
constexpr const char* kEulaName = "Eula";

}  // namespace

constinit const LogicRegistration kTaskStartControllerRegistration =
    product_platform::DeclareLogic<TaskStartController>({.clsid = kTaskStartControllerClassId});

TaskStartController::TaskStartController(product_platform::LogicContext* context)
    : LogicImpl(context, "TaskStartController") {}

oru::result_t TaskStartController::OnPreprocessStartTask(const TaskStartRequest* request, cSerializable*) {
  return oru::CallAtBoundary(tracer(), "OnPreprocessStartTask: ", [&] {
    if (request == nullptr) return oru::eInvalidArgument;
    // Tested before the agreements are consulted, so other tasks start even when the agreements
    // cannot be reached.
    if (!bv_oru::QueryProfileByName(request->taskType, kUpdaterTaskType)) return oru::sOk;
    // Looked up on each request and not remembered, so an acceptance counts from the next start
    // attempt.
    return agreements::IsAgreementAccepted(locator(), oru::string8_t(kEulaName)) ? oru::sOk : kTaskStartRefused;
  });
}

}  // namespace bl_lib

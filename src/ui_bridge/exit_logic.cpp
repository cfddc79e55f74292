#include "ui_bridge/exit_logic.h"

#include "core/framework/logic_declaration.h"
#include "runtime/trace_stream.h"
#include "ui_bridge/task_manager_object.h"

namespace ui_bridge {

namespace {

constexpr const char* kSource = "zad_platform/src/bl_lib/logic/exit_logic";
constexpr int32_t kLineLocked = 62;

}  // namespace

constinit const product_platform::LogicRegistration kExitLogicRegistration =
    product_platform::DeclareLogic<ExitLogic, product_platform::MayUse<IProductExitLocker>>(
        {.clsid = kExitLogicClassId});

oru::result_t ExitLogic::Exit(const uint32_t* reason) {
  if (reason == nullptr) return oru::eInvalidArgument;
  ORU_TRACE(tracer(), 700, << "Exit command, reason = " << *reason);
  if (IProductExitLocker* locker = Locker()) {
    uint8_t locked = 0;
    const oru::result_t rc = locker->IsProductExitLocked(&locked);
    if (oru::Failed(rc)) {
      oru::detail::TraceFailedResult(tracer(),
                                     {kSource, kLineLocked, "productExitLockerOptional->IsProductExitLocked(isExitLocked)",
                                      "ORU_SUCCEEDED(_result)"},
                                     rc);
      return rc;
    }
    if (locked != 0) {
      ORU_TRACE(tracer(), 700, << "Skip exit because product exit is locked");
      return kExitLocked;
    }
  }
  if (*reason == kExitReasonGuarded) {
    void* raw = nullptr;
    if (locator()->GetInterface(IProductExitGuard::iid, 0, &raw) >= 0 && raw != nullptr) {
      const oru::objptr_t<IProductExitGuard> guard(static_cast<IProductExitGuard*>(raw));
      const oru::result_t rc = guard->WaitForExit(kExitGuardTimeoutMs);
      if (rc != oru::sOk) ORU_TRACE(tracer(), 300, << "ProductExitGuard failed, rc = " << oru::detail::HexValue32(rc));
    }
  }
  for (oru::IObject* sink : m_sinks.TakeSnapshot()) {
    static_cast<void>(static_cast<IExitSink*>(sink)->OnExit(reason));
  }
  return CallTaskManagerObject(locator(), kTmOpExit, kTmExitValue);
}

oru::result_t ExitLogic::SecureExit() {
  ORU_TRACE(tracer(), 700, << "Secure exit command");
  return oru::eNotImplemented;
}

}  // namespace ui_bridge

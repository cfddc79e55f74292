#include "runtime/thread.h"

#include "runtime/boundary.h"
#include "runtime/result.h"
#include "win32/processes/threads.h"
#include "win32/system/last_error.h"

namespace oru::win32 {
namespace {

unsigned StartRoutine(void* argument) {
  auto* procedure = static_cast<ThreadProcedure*>(argument);
  uint32_t exit_code = 0;
  try {
    exit_code = procedure->Run();
  } catch (...) {
    // No tracer is safe to reach from here: the module tracer may be
    // changing while threads run.
    exit_code = static_cast<uint32_t>(ManageException(nullptr, nullptr));
  }
  try {
    procedure->Destroy();
  } catch (...) {
    ManageException(nullptr, nullptr);
  }
  return exit_code;
}

}  // namespace

result_t Thread::Start(ThreadProcedure* procedure) noexcept {
  if (procedure == nullptr) return eInvalidArgument;
  const uintptr_t started = ::win32::_beginthreadex(nullptr, 0, &StartRoutine, procedure, 0, &m_id);
  // Taken before closing the old handle can overwrite it.
  const uint32_t error = started == 0 ? ::win32::GetLastError() : ::win32::kErrorSuccess;
  m_handle.Reset(reinterpret_cast<::win32::HANDLE>(started));
  if (started != 0) return sOk;
  try {
    procedure->Destroy();
  } catch (...) {
    ManageException(nullptr, nullptr);
  }
  return detail::ResultFromFailedCall(error);
}

}  // namespace oru::win32

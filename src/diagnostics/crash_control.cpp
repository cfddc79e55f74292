#include "diagnostics/crash_control.h"

#include <cstring>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "diagnostics/crash_hook.h"
#include "runtime/belvok_abi.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/processes/threads.h"
#include "win32/security/token.h"
#include "win32/system/crt_time.h"
#include "win32/system/last_error.h"
#include "win32/system/performance_counter.h"

namespace diagnostics {

namespace {

using bl_lib::IDelayedStartupEvents;
using oru::detail::CheckLocation;

constexpr const char* kNodeName = "CrashControl";
constexpr uint32_t kDefaultDelayMinutes = 10;
constexpr uint32_t kDefaultProbability = 876'000;
constexpr uint64_t kUnitsPerMinute = 600'000'000;  // 100-ns units
constexpr uint32_t kCrashOncePeriodSeconds = 3600;
constexpr uint32_t kMemoryIntegrityPeriodSeconds = 900;

constexpr const char16_t* kDumpWriterModule = u"dumpwriter.dll";
constexpr const char* kMarkDumpsAsManual = "MarkSubsequentDumpsAsManual";
constexpr const char* kMarkDumpsVariable = "CrashOnceMarkDumpsAsManual";
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr int32_t kOpenDumpWriterLine = 97;
constexpr int32_t kGetSymbolLine = 100;

using MarkSubsequentDumpsAsManualProc = void (*)(int manual);

// The line each creation subscription's check names.
struct SubscriptionCheck {
  template <class E>
  static void CheckFor(oru::result_t result) {
    if constexpr (std::is_same_v<E, bl_lib::IDelayedStartupEvents>) {
      oru::CheckResult(result, kCrashControlSource, 40);
    } else {
      static_assert(std::is_same_v<E, bl::ISchedulerEvents>);
      oru::CheckResult(result, kCrashControlSource, 41);
    }
  }
};

}  // namespace

constinit const product_platform::LogicRegistration kCrashControlRegistration =
    product_platform::DeclareLogic<CrashControl, product_platform::Requires<bl::IScheduler, bl::IPersistentStorage>,
                                   product_platform::ChecksSubscriptions<SubscriptionCheck>>(
        {.clsid = kCrashControlClassId});

CrashControl::CrashControl(product_platform::LogicContext* context) : LogicImpl(context, "CrashControl") {
  bl::IPersistentStorage* storage = Storage();
  if (storage == nullptr) {
    throw oru::GetInterfaceException(bl::IPersistentStorage::iid, kCrashControlSource, 52, oru::eNoInterface);
  }
  m_delay_minutes.Create(storage, kNodeName, "CrashOnceScheduleDelayInMinutes", kDefaultDelayMinutes, tracer());
  m_probability.Create(storage, kNodeName, "CrashOnceProbability", kDefaultProbability, tracer());
}

void CrashControl::AcquireDependencies() {
  Scheduler();
  Storage();
}

bl::IScheduler* CrashControl::Scheduler() { return GetInterfaceLazy(m_scheduler); }
bl::IPersistentStorage* CrashControl::Storage() { return GetInterfaceLazy(m_storage); }

void CrashControl::AddSchedule(uint32_t id, const char* name, uint32_t period_seconds) {
  bl::Schedule schedule(id, name);
  schedule.StartAfter(uint64_t{m_delay_minutes.Get()} * kUnitsPerMinute).ClearWord10();
  if (schedule.record() != nullptr) schedule.record()->period_seconds = period_seconds;
  Scheduler()->Add(schedule);
}

void CrashControl::OnDelayedStartup() {
  try {
    AddSchedule(kCrashOnceScheduleId, kCrashOnceScheduleName, kCrashOncePeriodSeconds);
    if (m_block.block == nullptr) {
      void* view = m_block.Allocate();
      if (view == nullptr) return;
      std::memset(view, 0xAA, kMemoryIntegrityBlockSize);
      m_block.Unmap();
      m_block.block = view;
    }
    AddSchedule(kMemoryIntegrityScheduleId, kMemoryIntegrityScheduleName, kMemoryIntegrityPeriodSeconds);
  } catch (...) {
    ManageCurrentException();
  }
}

void CrashControl::OnSchedule(uint32_t id) {
  try {
    if (id == kCrashOnceScheduleId) {
      CrashOnceDraw();
    } else if (id == kMemoryIntegrityScheduleId) {
      CheckMemoryIntegrity();
    }
  } catch (...) {
    ManageCurrentException();
  }
}

uint32_t CrashControl::DrawSeed() noexcept {
  uint32_t ticks = 0;
  if (auto elapsed =
          reinterpret_cast<belvok::ElapsedTimeFunction>(bv_oru::GetKernelFunction(belvok::kElapsedTimeValue))) {
    ticks = elapsed();
  }
  int64_t counter = 0;
  win32::QueryPerformanceCounter(&counter);
  const auto seconds = static_cast<uint32_t>(win32::_time64(nullptr));
  return ticks ^ seconds ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(static_cast<uint64_t>(counter) >> 32);
}

void CrashControl::CrashOnceDraw() {
  CrashDrawGenerator generator(DrawSeed());
  CrashOnceDrawWith(generator.Next30());
}

void CrashControl::CrashOnceDrawWith(uint32_t number) {
  // A probability of 0 has no draw that could win, and nothing divides by it.
  const uint32_t probability = m_probability.Get();
  if (probability == 0 || number % probability != 0) return;
  if (environment::GetVariableAsUIntByName(*this, kMarkDumpsVariable, 0) == 1 && !MarkDumpsAsManual()) return;
  CrashWithMarker(kCrashOnceMarker);
}

bool CrashControl::MarkDumpsAsManual() {
  auto trace_failure = [this](int32_t line, const char* expression) {
    const win32::DWORD error = win32::GetLastError();
    const oru::result_t rc = oru::windows::ResultFromWin32Error(error);
    const CheckLocation location{kCrashControlSource, line, expression, kSucceeded};
    ORU_TRACE(tracer(), 300,
              << location << "result = " << oru::detail::MakeResultFormatter(rc) << ", system result code: " << error);
  };
  const win32::HMODULE module = win32::GetLoadedModuleHandleW(kDumpWriterModule);
  if (module == nullptr) {
    trace_failure(kOpenDumpWriterLine, "dumpWriterModule.Attach(c_szDumpWriterModule)");
    return false;
  }
  const auto mark =
      reinterpret_cast<MarkSubsequentDumpsAsManualProc>(win32::GetLibraryProcAddress(module, kMarkDumpsAsManual));
  if (mark == nullptr) {
    trace_failure(kGetSymbolLine,
                  "dumpWriterModule.GetSymbol(c_szMarkSubsequentDumpsAsManual, markSubsequentDumpsAsManual)");
    return false;
  }
  mark(1);
  return true;
}

void CrashControl::CheckMemoryIntegrity() {
  if (m_block.block == nullptr) return;
  bool idle = false;
  if (!m_block.check_running.compare_exchange_strong(idle, true)) return;
  // Pages that cannot be mapped are not read: the range holds no memory then.
  if (m_block.Map()) {
    const win32::HANDLE thread = win32::GetCurrentThread();
    const int previous = win32::GetThreadPriority(thread);
    win32::SetThreadPriority(thread, win32::THREAD_PRIORITY_IDLE);
    const volatile uint32_t* words = static_cast<const volatile uint32_t*>(m_block.block);
    for (uint32_t i = 0; i < kMemoryIntegrityBlockSize / sizeof(uint32_t); ++i) {
      if (words[i] != kMemoryIntegrityFill) {
        CrashWithMarker(kMemoryIntegrityMarker);
        break;
      }
    }
    if (previous != win32::THREAD_PRIORITY_ERROR_RETURN) win32::SetThreadPriority(thread, previous);
    m_block.Unmap();
  }
  m_block.check_running = false;
}

}  // namespace diagnostics

// DnxExecutionModeHolder: one logic's suspension of DNX background activity.
// Pause suspends once; Resume resumes what Pause suspended and then asks the
// DNX notifier to run (its absence is traced, the resume stays done). Going
// away resumes nothing. Thread-safe; the notification runs outside the lock.
#pragma once

#include <mutex>

#include "device_modes/public/power_modes.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "runtime/iobject.h"

namespace device_modes {

inline constexpr const char* kDnxExecutionModeSource = "include/zad_platform/bl/logic/dnx_execution_mode";

class DnxExecutionModeHolder {
 public:
  // A null provider is a check failure (oru::CheckFailedException).
  DnxExecutionModeHolder(oru::IServiceLocator* locator, IDnxInfoProvider* provider);
  DnxExecutionModeHolder(const DnxExecutionModeHolder&) = delete;
  DnxExecutionModeHolder& operator=(const DnxExecutionModeHolder&) = delete;

  void Pause();
  void Resume();
  bool IsSuspended() const;

 private:
  void PerformNotification();

  oru::IServiceLocator* m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<IDnxInfoProvider> m_provider;
  mutable std::mutex m_lock;
  bool m_suspended = false;
};

}  // namespace device_modes

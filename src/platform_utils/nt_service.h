// Installing, configuring, querying and starting Windows services through
// the Service Control Manager. Every operation reports through the record's
// tracer and answers a flag or a state; none throws but CreateService (when
// the program's own path cannot be read).
//
// Threading: no state of its own; StartService blocks its thread up to
// 120 s (on the installed clock).
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/objptr.h"
#include "win32/processes/service_control.h"

namespace nt_service {

struct ServiceInfo {
  // `name` also as the display name; the tracer is shared.
  ServiceInfo(const char16_t* service_name, oru::ITracer* service_tracer);

  oru::string16_t name;
  oru::string16_t displayName;
  oru::string16_t arguments;     // after the quoted program path
  oru::string16_t dependencies;  // the creation's dependency list (entries split by zeros)
  oru::objptr_t<oru::ITracer> tracer;
};

enum class ServiceState : uint32_t { NotInstalled = 0, Error = 1, Stopped = 2, StartPending = 3, Running = 4, StopPending = 5 };

// "SERVICE_STOPPED" ... "SERVICE_PAUSED" for the Windows states 1 to 7,
// else "UNKNOWN".
const char* ServiceStateName(uint32_t state) noexcept;

// False for a missing service (1060) and, with a trace, for any other error.
bool IsServiceInstalled(const ServiceInfo& info) noexcept;
// An own-process service started on demand as LocalSystem, running the
// quoted program path and `arguments`.
bool CreateService(const ServiceInfo& info);
// The product's own service as the product information names it: the
// service name and its program's file name, which lies in the folder of the
// running executable.
struct OwnService {
  oru::string16_t name;
  oru::string16_t executableFile;
};

// Starts the service with `parameters` and waits, 500 ms a round, up to
// 120 s: true once it runs, or, after an accepted request, while it still
// starts; false once it stopped again, on a failure, or at the end of the
// wait. In safe mode the product's own service (`own`) is started as a
// process instead, without the Service Control Manager.
bool StartService(const ServiceInfo& info, const std::vector<oru::string16_t>& parameters,
                  const OwnService& own) noexcept;
// The safe-mode start: the own service's program, from the folder of the
// running executable, with "-bl" and each parameter quoted by Windows' argv
// rules, in a process without a console window. Throws
// oru::CheckResultFailedException when the executable's path cannot be read.
bool StartServiceProcess(const ServiceInfo& info, const std::vector<oru::string16_t>& parameters,
                         const OwnService& own);
ServiceState GetServiceState(const ServiceInfo& info) noexcept;
// Adds `name` to the service's dependencies or removes it; entries compare
// whole and without regard to ASCII case. True also when nothing needed to
// change.
bool ChangeServiceDependencies(const ServiceInfo& info, const oru::string16_t& name, bool add) noexcept;

}  // namespace nt_service

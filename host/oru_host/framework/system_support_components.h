// The host components the OS upgrade logic reaches by interface id: the
// system's support flags (0x9E14A5EF), the notice of a finished adaptation
// to a new system version (0xAC6EF4DA) and the report writer (0x73CB9C49).
//
// On this host the supported system is Linux: the flags come from uname.
// Nothing needs adapting, so the notice is traced and counted. Reports are
// traced by their descriptor's name and serid and counted; no report store
// exists here.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <sys/utsname.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/public/os_upgrade_interfaces.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// 1 when `system` names Linux, else 0.
uint32_t SupportFlagsOf(const struct utsname& system) noexcept;

class SystemSupportHost final
    : public oru::UncountedObjectImpl<ISystemSupportInfo, ISystemAdaptation, IReportWriter> {
 public:
  // Fills the machine's description; 0 or -1 with errno, as uname does.
  using SystemQuery = std::function<int(struct utsname*)>;

  // `tracer` (held; may be null) gets the notices and reports.
  static oru::objptr_t<SystemSupportHost> Create(oru::ITracer* tracer, SystemQuery query = nullptr);

  // 0x80000008 when the system cannot be described.
  oru::result_t GetSupportFlags(uint32_t* flags) override;
  oru::result_t Reserved3() override;  // 0x80000043
  oru::result_t OnAdaptationDone() override;
  oru::result_t Reserved4() override;  // 0x80000043
  oru::result_t Reserved5() override;  // 0x80000043
  // 0x80000046 for a holder without a descriptor.
  oru::result_t WriteReport(const oru::anydescrptr_holder_t<>& report) override;

  uint32_t Adaptations() const noexcept { return m_adaptations.load(); }
  uint32_t Reports() const noexcept { return m_reports.load(); }

 private:
  SystemSupportHost(oru::ITracer* tracer, SystemQuery query);
  ~SystemSupportHost() override = default;

  const oru::objptr_t<oru::ITracer> m_tracer;
  const SystemQuery m_query;
  std::atomic<uint32_t> m_adaptations{0};
  std::atomic<uint32_t> m_reports{0};
};

// Registers one SystemSupportHost under the three ids, tracing through the
// locator's tracer. 0, or the first registration's failure.
oru::result_t RegisterSystemSupportComponents(ServiceLocator& locator);

}  // namespace oru_host

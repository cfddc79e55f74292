#include "oru_host/framework/system_support_components.h"

#include <cstring>
#include <utility>

#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace oru_host {

uint32_t SupportFlagsOf(const struct utsname& system) noexcept {
  return std::strncmp(system.sysname, "Linux", sizeof(system.sysname)) == 0 ? 1u : 0u;
}

oru::objptr_t<SystemSupportHost> SystemSupportHost::Create(oru::ITracer* tracer, SystemQuery query) {
  return oru::objptr_t<SystemSupportHost>(new SystemSupportHost(tracer, std::move(query)));
}

SystemSupportHost::SystemSupportHost(oru::ITracer* tracer, SystemQuery query)
    : m_tracer(oru::objptr_t<oru::ITracer>::share(tracer)),
      m_query(query ? std::move(query) : SystemQuery([](struct utsname* out) { return ::uname(out); })) {}

oru::result_t SystemSupportHost::GetSupportFlags(uint32_t* flags) {
  if (flags == nullptr) return oru::eInvalidArgument;
  struct utsname system{};
  if (m_query(&system) != 0) return oru::MakeResult(0x80000008);
  // A name that fills the field has no zero of its own.
  system.sysname[sizeof(system.sysname) - 1] = '\0';
  *flags = SupportFlagsOf(system);
  return oru::sOk;
}

oru::result_t SystemSupportHost::Reserved3() { return oru::eNotImplemented; }
oru::result_t SystemSupportHost::Reserved4() { return oru::eNotImplemented; }
oru::result_t SystemSupportHost::Reserved5() { return oru::eNotImplemented; }

oru::result_t SystemSupportHost::OnAdaptationDone() {
  m_adaptations.fetch_add(1);
  ORU_TRACE(m_tracer.get(), 700, << "System adaptation done");
  return oru::sOk;
}

oru::result_t SystemSupportHost::WriteReport(const oru::anydescrptr_holder_t<>& report) {
  const oru::SerObjDescriptor* descriptor = report.descriptor();
  if (descriptor == nullptr || report.value() == nullptr) return oru::eInvalidArgument;
  m_reports.fetch_add(1);
  const char* name = descriptor->name != nullptr ? descriptor->name : "";
  ORU_TRACE(m_tracer.get(), 700,
            << "Report " << name << " (serid " << oru::detail::HexValue32(descriptor->serid) << ") written");
  return oru::sOk;
}

oru::result_t RegisterSystemSupportComponents(ServiceLocator& locator) {
  oru::objptr_t<oru::ITracer> tracer;
  {
    oru::ITracer* raw = nullptr;
    if (oru::GetInterface<oru::ITracer>(&locator, &raw) >= 0) tracer.attach(raw);
  }
  const auto host = SystemSupportHost::Create(tracer.get());
  for (const oru::iid_t iid : {ISystemSupportInfo::iid, ISystemAdaptation::iid, IReportWriter::iid}) {
    const oru::result_t rc = locator.Register(iid, static_cast<ISystemSupportInfo*>(host.get()));
    if (oru::Failed(rc)) return rc;
  }
  return oru::sOk;
}

}  // namespace oru_host

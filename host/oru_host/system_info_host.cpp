#include "oru_host/system_info_host.h"

#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/power.h"

namespace oru_host {

oru::objptr_t<SystemInfoHost> SystemInfoHost::Create() { return oru::objptr_t<SystemInfoHost>(new SystemInfoHost()); }

oru::result_t SystemInfoHost::Reserved3() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved4() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved5() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::IsOs64Bit(uint32_t*, bool*) { return oru::eNotImplemented; }

oru::result_t SystemInfoHost::IsOsChanged(bool* changed) {
  if (changed == nullptr) return oru::eInvalidArgument;
  *changed = false;
  return oru::sOk;
}

oru::result_t SystemInfoHost::Reserved8() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved9() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved10() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved11() { return oru::eNotImplemented; }
oru::result_t SystemInfoHost::Reserved12() { return oru::eNotImplemented; }

oru::result_t SystemInfoHost::IsOnBattery(bool* on_battery) {
  if (on_battery == nullptr) return oru::eInvalidArgument;
  ::win32::SYSTEM_POWER_STATUS status{};
  if (!::win32::GetSystemPowerStatus(&status)) return oru::windows::ResultFromLastError();
  *on_battery = status.ACLineStatus == 0;
  return oru::sOk;
}

oru::result_t RegisterSystemInfoHost(ServiceLocator& locator) {
  const auto provider = SystemInfoHost::Create();
  return locator.Register(ISystemInfoProvider::iid, static_cast<ISystemInfoProvider*>(provider.get()));
}

}  // namespace oru_host

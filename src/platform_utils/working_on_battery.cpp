#include "platform_utils/working_on_battery.h"

#include "core/public/system_info_provider.h"
#include "runtime/interface_helpers.h"
#include "runtime/objptr.h"
#include "runtime/result.h"

namespace platform_utils {

bool IsWorkingOnBattery(oru::IServiceLocator* locator) noexcept {
  if (locator == nullptr) return false;
  ISystemInfoProvider* raw = nullptr;
  const oru::result_t rc = oru::GetInterface<ISystemInfoProvider>(locator, &raw);
  const oru::objptr_t<ISystemInfoProvider> provider(oru::Succeeded(rc) ? raw : nullptr);
  if (!provider) return false;
  bool on_battery = false;
  provider->IsOnBattery(&on_battery);  // its result is not looked at: the flag stays false
  return on_battery;
}

}  // namespace platform_utils

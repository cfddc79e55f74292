// ApplicationInfoProvider: an ApplicationInfo record from a process, an
// application or a module of the host's application control: the path, a
// description and a name chosen from the version texts or the file name,
// and the application id. A failing host call throws
// oru::CheckResultFailedException and leaves what was filled before; a
// module without (readable) version texts falls back to the file name.
#pragma once

#include "contracts/processes/application_control.h"
#include "contracts/ui/user_activities.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"

namespace product_platform {

inline constexpr const char* kApplicationInfoProviderSource = "application_info_provider";

class ApplicationInfoProvider {
 public:
  explicit ApplicationInfoProvider(oru::IServiceLocator* locator);

  ApplicationInfo GetApplicationInfoFromProcess(app_ctrl::IProcess& process) const;
  ApplicationInfo GetApplicationInfoFromApplicaton(app_ctrl::IApplication& application) const;
  void GetApplicationInfoFromModuleInfo(app_ctrl::IModuleInfo& module, ApplicationInfo& info) const;

 private:
  oru::objptr_t<oru::IServiceLocator> m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

// The part of the path after its last separator or drive prefix.
oru::string16_t FileNameOf(const oru::string16_t& path);

}  // namespace product_platform

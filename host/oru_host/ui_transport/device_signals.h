// What a desktop would tell the product about the user and the computer,
// which Linux gives the host none of: the foreground application of each
// user-interface session (0x24958C12), the category of a process
// (0x7B7D152A, class 0xA81ADD27), the input ticks a user interface reports
// to the module's user activities (0x27F18228 slot 3), and the remote-calls
// switch the resource-saving modes turn (0x039BB90A, recorded). Tests and
// the host put what each answers; every question can be made to fail.
//
// Host objects: not part of the module object count. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/processes/application_control.h"
#include "contracts/ui/user_activities.h"
#include "device_modes/public/power_modes.h"
#include "oru_host/framework/process_monitor.h"
#include "oru_host/framework/service_locator.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"

namespace oru_host {

// The application in the foreground of each session, as the host was told.
class ForegroundApplicationsHost final : public oru::UncountedObjectImpl<IForegroundApplicationProvider> {
 public:
  // `monitor` (optional) numbers the applications and learns their version
  // texts, so a process lookup tells the same application.
  static oru::objptr_t<ForegroundApplicationsHost> Create(oru::objptr_t<ProcessMonitorHost> monitor = {});

  // 0x80000063 for a session with none; the failure when one is set.
  oru::result_t GetForegroundApplication(uint32_t session, ApplicationInfo* application) override;

  // The application at `path` with its four version texts, process `pid`,
  // is now in front in `session`.
  void SetForeground(uint32_t session, const std::u16string& path, const std::array<std::u16string, 4>& versions,
                     uint64_t pid);
  void ClearForeground(uint32_t session);
  void FailWith(oru::result_t failure);

 private:
  explicit ForegroundApplicationsHost(oru::objptr_t<ProcessMonitorHost> monitor) : m_monitor(std::move(monitor)) {}
  ~ForegroundApplicationsHost() override = default;

  const oru::objptr_t<ProcessMonitorHost> m_monitor;
  mutable std::mutex m_mutex;
  std::map<uint32_t, ApplicationInfo> m_foreground;
  oru::result_t m_failure = 0;
};

// Categories by executable path; a process of no known path is of the
// all-zero category.
class ProcessCategorizerHost final : public oru::UncountedObjectImpl<app_ctrl::IProcessCategorizer> {
 public:
  static oru::objptr_t<ProcessCategorizerHost> Create();

  oru::result_t GetProcessCategory(app_ctrl::IProcess* process, app_ctrl::IProcessCategory** category) override;

  void SetCategory(const std::u16string& path, const std::array<uint8_t, 16>& category);
  // Every later question answers `failure`; `of_id` makes the category
  // objects fail instead (0: answers again).
  void FailWith(oru::result_t failure, bool of_id = false);

 private:
  ProcessCategorizerHost() = default;
  ~ProcessCategorizerHost() override = default;

  mutable std::mutex m_mutex;
  std::map<std::u16string, std::array<uint8_t, 16>> m_categories;
  oru::result_t m_failure = 0;
  oru::result_t m_id_failure = 0;
};

// Whether remote calls are on, as the resource-saving modes last set it.
class RemoteCallsStateHost final : public oru::UncountedObjectImpl<IRemoteCallsState> {
 public:
  static oru::objptr_t<RemoteCallsStateHost> Create();

  oru::result_t SetRemoteCallsState(bool enabled) override;

  // Every call in order.
  std::vector<bool> Calls() const;
  void FailWith(oru::result_t failure);

 private:
  RemoteCallsStateHost() = default;
  ~RemoteCallsStateHost() override = default;

  mutable std::mutex m_mutex;
  std::vector<bool> m_calls;
  oru::result_t m_failure = 0;
};

// Reports the user's input at `tick` (the layer clock's tick count when
// none is given) to the module's user activities, as a user interface
// would; the locator's failure when it has none.
oru::result_t ReportUserInput(oru::IServiceLocator& locator);
oru::result_t ReportUserInput(oru::IServiceLocator& locator, uint32_t tick);

// What RegisterDeviceSignals made.
struct DeviceSignals {
  oru::objptr_t<ForegroundApplicationsHost> foreground;
  oru::objptr_t<ProcessCategorizerHost> categorizer;
  oru::objptr_t<RemoteCallsStateHost> remote_calls;
};

// Registers the remote-calls state and, with `desktop`, the foreground
// applications and the categorizer (over `monitor`, when given).
oru::result_t RegisterDeviceSignals(ServiceLocator& locator, bool desktop, DeviceSignals* out = nullptr,
                                    oru::objptr_t<ProcessMonitorHost> monitor = {});

}  // namespace oru_host

/*
 * Starts a VPN connection without a user action, after the delayed start-up and after a wake-up.
 * The event handler reads the settings and an environment variable under the state lock and sets
 * m_should_start; TryStartLocked consumes that flag and queues RunStartup with its own copy of the
 * settings. The task sends statistics, waits for an optional named event and then asks
 * IVpnConnection to connect. The wait can be long, which is why it belongs in the task and not in
 * the handler that holds the lock.
 */
#include "vpn/vpn_startup_connection_logic.h"

#include <memory>
#include <string_view>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "platform_utils/acl_builder.h"
#include "platform_utils/win32_utils.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "vpn/adaptive_statistics_sender.h"
#include "vpn/vpn_settings_reader.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_objects.h"

namespace vpn {

namespace {

// Line values that go into the exceptions together with kVpnStartupConnectionSource, so that a
// report tells which step failed.
constexpr uint32_t kDelayedStartupLine = 38;
constexpr uint32_t kPowerLine = 41;
constexpr uint32_t kSettingsLine = 60;

constexpr uint32_t kStartupScenario = 1;
constexpr win32::DWORD kReadinessPollMs = 1000;
constexpr uint32_t kSynchronize = 0x00100000;
constexpr uint32_t kSynchronizeAndModify = 0x00100002;

}  // namespace

constinit const product_platform::LogicRegistration kVpnStartupConnectionLogicRegistration =
    product_platform::DeclareLogic<VpnStartupConnectionLogic, product_platform::Requires<IVpnConnection>>(
        {.clsid = 0x3FA730B5});

VpnStartupConnectionLogic::VpnStartupConnectionLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "VpnStartupConnectionLogic") {
  oru::CheckResult(LogicBaseImpl::Subscribe<bl_lib::IDelayedStartupEvents>(this), kVpnStartupConnectionSource,
                   kDelayedStartupLine);
  oru::CheckResult(SubscribeThrough<bl_lib::IPowerEventsSubscription>(bl_lib::IPowerEvents::iid,
                                                                      bl_lib::IPowerEventsSubscription::iid,
                                                                      static_cast<bl_lib::IPowerEvents*>(this)),
                   kVpnStartupConnectionSource, kPowerLine);
}

void VpnStartupConnectionLogic::AcquireDependencies() { Connection(); }

IVpnConnection* VpnStartupConnectionLogic::Connection() { return GetInterfaceLazy(m_connection); }

bool VpnStartupConnectionLogic::IsStopping() const {
  // A missing core counts as not stopping.
  BlCore::CoreInterface* core = context()->core();
  return core != nullptr && core->IsStopping();
}

VpnActionSettings VpnStartupConnectionLogic::StartupSettings() {
  return ReadVpnClientSettings(locator(), kVpnStartupConnectionSource, kSettingsLine).startupConnection;
}

void VpnStartupConnectionLogic::OnDelayedStartup() {
  try {
    std::lock_guard lock(state_lock());
    const VpnActionSettings settings = StartupSettings();
    oru::string16_t forced;
    environment::ExpandVariable(*this, &forced, oru::string16_t(u"ForcedEnableVpnOnStartup"), u"");
    // Only the exact text "1" forces the start: with the setting off, "true" or "01" leaves the
    // flag false.
    m_should_start = settings.enabled || std::u16string_view(forced.c_str(), forced.size()) == u"1";
    TryStartLocked();
  } catch (...) {
    ManageCurrentException();
  }
}

oru::result_t VpnStartupConnectionLogic::OnSystemWakedUp() {
  ORU_TRACE(tracer(), 700, << "Resume from suspended state");
  // A resume repeats the whole decision with freshly read settings. Exceptions are dealt with
  // inside that call, so the result here is sOk either way.
  OnDelayedStartup();
  return oru::sOk;
}

void VpnStartupConnectionLogic::TryStartLocked() {
  if (!m_should_start) return;
  ORU_TRACE(tracer(), 700, << "Should try to start connection on startup");
  // Cleared before the settings are read: if the read throws, this request is dropped, and the
  // next start-up or wake-up event decides anew.
  m_should_start = false;
  const VpnActionSettings copy = StartupSettings();
  // The task runs after this method may have returned, so it captures the settings by value.
  ExecuteAsync([this, copy] { RunStartup(copy); });
}

void VpnStartupConnectionLogic::RunStartup(const VpnActionSettings& settings) {
  try {
    AdaptiveStatisticsSender(locator(), tracer()).Send(kStartupScenario, settings, 0, oru::string16_t());
  } catch (...) {
    // The statistics must not cost the user the connection asked for.
    ManageCurrentException("Adaptive statistics of the start-up connection: ");
  }
  if (!WaitForReadiness()) return;
  VpnConnectRequest request;
  request.region = settings.region;
  request.actionReason = vpn_action_reason::kAtStartup;
  request.shouldReconnect = false;
  request.timeLimit = kStartupConnectTimeLimitMs;
  const oru::result_t rc = Connection()->InitiateConnection(request);
  // A failure is only traced; nothing here tries again before the next start-up or wake-up event.
  if (rc < 0) {
    ORU_TRACE(tracer(), 700,
              << "Error enabling vpn connection, rc = " << oru::detail::HexValue32(static_cast<uint32_t>(rc)));
  }
}

bool VpnStartupConnectionLogic::WaitForReadiness() {
  oru::string16_t name;
  environment::ExpandVariable(*this, &name, oru::string16_t(u"WaitEnableVpnOnStartupEvent"), u"");
  // Without a configured name there is nothing to wait for. With the value "Ready" the event below
  // is "Global\Ready", visible to all sessions.
  if (name.empty()) return true;
  oru::string16_t full(u"Global\\");
  full.append(name.c_str(), name.size());
  ORU_TRACE(tracer(), 700, << "Wait connection event name: " << oru::text::Utf16ToMultiByte(full));

  win32_utils::SecurityAttributesPtr attributes;
  try {
    acl_builder::AclBuilder builder;
    // Everyone may wait on the event, while the right to set it goes to LocalSystem and
    // Administrators.
    builder.AddAccessAllowed(acl_builder::wellknown_principals::Everyone, kSynchronize);
    builder.AddAccessAllowed(acl_builder::wellknown_principals::LocalSystem, kSynchronizeAndModify);
    builder.AddAccessAllowed(acl_builder::wellknown_principals::Administrators, kSynchronizeAndModify);
    const acl_builder::DaclHolder dacl = builder.Build();
    attributes = win32_utils::MakeLowIntegritySecurityAttributes(dacl.get());
  } catch (...) {
    // Null attributes would make CreateEventW use default security, so a failure here ends the
    // start-up attempt instead.
    attributes.reset();
  }
  if (attributes == nullptr) return false;
  attributes->attributes.bInheritHandle = win32::kFalse;
  // Manual-reset and initially unset. If an event of this name already exists, the call opens it
  // and ignores both flags; one that is already set ends the first wait at once.
  win32::HANDLE event = win32::CreateEventW(&attributes->attributes, win32::kTrue, win32::kFalse, full.c_str());
  if (event == nullptr) return false;

  ORU_TRACE(tracer(), 700, << "Wait readiness before connection");
  bool go_on = true;
  for (;;) {
    // Each round waits at most 1000 ms and looks for a stop only after a time-out, so an event
    // that is set wins over a stop, and a stop is noticed after about a second. The wait has no
    // overall limit.
    if (win32::WaitForSingleObjectEx(event, kReadinessPollMs, win32::kFalse) != win32::WAIT_TIMEOUT) break;
    if (IsStopping()) {
      go_on = false;
      break;
    }
  }
  win32::CloseHandle(event);
  return go_on;
}

}  // namespace vpn

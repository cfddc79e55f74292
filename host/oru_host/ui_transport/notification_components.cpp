#include "oru_host/ui_transport/notification_components.h"

#include "runtime/ser_descriptor.h"
#include "ui_bridge/public/notification_records.h"
#include "win32/system/clock.h"

namespace oru_host {

namespace {

constexpr uint64_t k100nsPerMs = 10000;

// The records the module's balloons and reports carry, found by serid.
const oru::SerDescriptorPublication kResetParams(&ui_bridge::NotificationSettingsResetParams_SerObjTraits::descriptor);
const oru::SerDescriptorPublication kProductState(&ui_bridge::ProductStateNotification_SerObjTraits::descriptor);
const oru::SerDescriptorPublication kProductStateReport(&ui_bridge::ProductStateReport_SerObjTraits::descriptor);
const oru::SerDescriptorPublication kUserNotification(&ui_bridge::UserNotificationReport_SerObjTraits::descriptor);
const oru::SerDescriptorPublication kBool(&ui_bridge::BoolValue_SerObjTraits::descriptor);

}  // namespace

oru::objptr_t<SystemUptimeHost> SystemUptimeHost::Create() {
  return oru::objptr_t<SystemUptimeHost>(new SystemUptimeHost());
}

oru::result_t SystemUptimeHost::GetUptimeFromFullBoot(uint64_t* uptime) {
  if (uptime == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  *uptime = m_fixed ? m_boot : win32::GetClock().TickCount64() * k100nsPerMs;
  return oru::sOk;
}

oru::result_t SystemUptimeHost::GetUptimeFromWakeup(uint64_t* uptime) {
  if (uptime == nullptr) return oru::eInvalidArgument;
  std::lock_guard lock(m_mutex);
  if (m_failure < 0) return m_failure;
  if (m_fixed) {
    *uptime = m_wakeup;
    return oru::sOk;
  }
  const uint64_t now = win32::GetClock().TickCount64();
  *uptime = (m_resumed ? now - m_resumeTick : now) * k100nsPerMs;
  return oru::sOk;
}

void SystemUptimeHost::Resume() {
  std::lock_guard lock(m_mutex);
  m_resumed = true;
  m_resumeTick = win32::GetClock().TickCount64();
}

void SystemUptimeHost::SetUptimes(uint64_t boot, uint64_t wakeup) {
  std::lock_guard lock(m_mutex);
  m_fixed = true;
  m_boot = boot;
  m_wakeup = wakeup;
}

void SystemUptimeHost::Fail(oru::result_t result) {
  std::lock_guard lock(m_mutex);
  m_failure = result;
}

}  // namespace oru_host

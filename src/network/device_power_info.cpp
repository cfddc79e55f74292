/*
 * GetPowerInfo derives a device type and mains state from the system power status, and
 * ChassisCache can correct a stationary answer with the chassis type. The chassis query is slower
 * and needs COM, so it runs on first need and its mapped result is kept.
 */
#include "network/device_power_info.h"

#include "platform_utils/wmi_query.h"
#include "runtime/trace_stream.h"
#include "win32/processes/power.h"
#include "win32/processes/threads.h"

namespace network {

namespace {

constexpr uint8_t kNoSystemBattery = 128;
constexpr uint8_t kUnknownBattery = 255;

std::optional<uint32_t> QueryEnclosureChassis() {
  std::optional<uint32_t> value;
  // The query needs COM of its own: a pool thread sets it up and undoes it.
  win32::RunWorkItem([&value] {
    platform_utils::ChassisTypeJob job;
    bool success = false;
    platform_utils::RunComJob(job, &success);
    if (success && job.result == 0) value = static_cast<uint32_t>(job.chassis_type);
  });
  return value;
}

}  // namespace

PowerInfo GetPowerInfo(oru::ITracer* tracer) {
  PowerInfo info;
  win32::SYSTEM_POWER_STATUS status{};
  if (!win32::GetSystemPowerStatus(&status)) {
    ORU_TRACE(tracer, 300, << "Failed to get system power status");
    return info;
  }
  if (status.BatteryFlag == kNoSystemBattery || status.BatteryFlag == kUnknownBattery) {
    info.isPowerSupply = true;
    info.deviceType = device_type::kStationary;
  } else {
    info.deviceType = device_type::kPortable;
    // Only 1 means mains online; offline (0) and unknown (255) both give false.
    info.isPowerSupply = status.ACLineStatus == 1;
  }
  return info;
}

uint32_t MapChassisType(uint32_t raw) noexcept {
  if (raw >= 3 && raw <= 7) return device_type::kStationary;
  if (raw >= 8 && raw <= 10) return device_type::kPortable;
  return device_type::kUnknown;
}

uint32_t ChassisCache::Value(oru::ITracer* tracer) {
  std::call_once(m_once, [this, tracer] {
    const std::optional<uint32_t> raw = m_query ? m_query() : std::nullopt;
    // A normal return still uses up the once flag, so a query without a value is not repeated and
    // m_value stays 0.
    if (!raw) return;
    ORU_TRACE(tracer, 700, << "Raw chassis type " << *raw);
    m_value = MapChassisType(*raw);
  });
  return m_value;
}

uint32_t ChassisCache::Refine(uint32_t device_type, oru::ITracer* tracer) {
  // A portable or unknown type returns here without starting the query.
  if (device_type != device_type::kStationary) return device_type;
  const uint32_t chassis = Value(tracer);
  // Raw 9 maps to 1 and turns 3 into 1; raw 13 maps to 0, so 3 stays.
  return chassis != 0 ? chassis : device_type;
}

ChassisCache& ChassisCache::Process() {
  static ChassisCache cache(&QueryEnclosureChassis);
  return cache;
}

}  // namespace network

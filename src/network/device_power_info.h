// What the Wi-Fi connection statistics say about the computer: portable or
// stationary, and whether it runs on mains power; the chassis type refines a
// stationary-or-undecided answer, queried at most once per cache.
//
// Threading: any thread; a ChassisCache answers its first caller's query to
// every caller (a second one waits for the first).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "runtime/iobject.h"

namespace network {

namespace device_type {
inline constexpr uint32_t kUnknown = 0;
inline constexpr uint32_t kPortable = 1;
inline constexpr uint32_t kStationary = 3;  // or undecided
}  // namespace device_type

struct PowerInfo {
  uint32_t deviceType = device_type::kUnknown;
  bool isPowerSupply = false;
};

// No system battery (flag 128) or an unknown one (255): {3, true}; a battery:
// {1, mains online}. {0, false} when the status cannot be read (traced).
PowerInfo GetPowerInfo(oru::ITracer* tracer);

// The raw chassis type as a device type: 3 to 7 give 3, 8 to 10 give 1,
// anything else 0.
uint32_t MapChassisType(uint32_t raw) noexcept;

class ChassisCache {
 public:
  // The raw chassis type, nullopt when there is none.
  using Query = std::function<std::optional<uint32_t>()>;

  explicit ChassisCache(Query query) : m_query(std::move(query)) {}

  // The mapped chassis type, asked of the query on the first call only; 0
  // without a value. The raw value is traced at 700.
  uint32_t Value(oru::ITracer* tracer);
  // A device type of 3 becomes the chassis value when that is not 0.
  uint32_t Refine(uint32_t device_type, oru::ITracer* tracer);

  // The process's cache over the system's enclosure query, run on a thread
  // of its own with COM.
  static ChassisCache& Process();

 private:
  Query m_query;
  std::once_flag m_once;
  uint32_t m_value = 0;
};

}  // namespace network

// CrashControl (class id 0x14DA9621): crashes the service on purpose, each
// time with a marker the crash dump shows. The schedule "100years" draws
// once an hour and crashes once in `CrashOnceProbability` draws (876000 by
// default: about once in 100 years of one installation), marker 0x84A7B94A;
// the schedule "MemoryIntergity" checks every 15 minutes a 128 KiB block of
// locked physical memory, filled once with 0xAA, and crashes on any change
// with the marker 0x84A7B94B. Both schedules start after
// `CrashOnceScheduleDelayInMinutes` (10) minutes. Without lockable memory
// only the draw runs. A probability of 0 never crashes.
//
// Threading: handlers run on the threads that deliver events and schedules.
// The block's check-running flag lets one check in at a time; the check maps,
// scans at idle thread priority and unmaps inside it.
#pragma once

#include <cstdint>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/persistence/persistent_param.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/scheduler_interfaces.h"
#include "diagnostics/memory_integrity_block.h"

namespace diagnostics {

inline constexpr oru::clsid_t kCrashControlClassId = 0x14DA9621;
inline constexpr const char* kCrashControlSource = "zad_platform/src/bl_lib/logic/crash_once_in_100_years";
inline constexpr uint32_t kCrashOnceScheduleId = 0x84A7B94A;
inline constexpr const char* kCrashOnceScheduleName = "100years";
inline constexpr uint32_t kMemoryIntegrityScheduleId = 0xE3A24C00;
inline constexpr const char* kMemoryIntegrityScheduleName = "MemoryIntergity";
inline constexpr uint32_t kCrashOnceMarker = 0x84A7B94A;
inline constexpr uint32_t kMemoryIntegrityMarker = 0x84A7B94B;
inline constexpr uint32_t kMemoryIntegrityFill = 0xAAAAAAAA;

extern const product_platform::LogicRegistration kCrashControlRegistration;

// The draw's numbers: the 15-bit generator of the C runtime
// (x * 214013 + 2531011, bits 16 to 30), two draws making one number of 30
// bits.
class CrashDrawGenerator {
 public:
  explicit CrashDrawGenerator(uint32_t seed) noexcept : m_state(seed) {}
  uint32_t Next15() noexcept {
    m_state = m_state * 214013u + 2531011u;
    return (m_state >> 16) & 0x7FFF;
  }
  // rand() * 32768 + rand(): 0 to 2^30 - 1.
  uint32_t Next30() noexcept {
    const uint32_t high = Next15();
    return high * 32768u + Next15();
  }

 private:
  uint32_t m_state;
};

class CrashControl final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>,
          product_platform::Sink<bl::ISchedulerEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  // Creates both persistent values in the logic's node (the persistent
  // storage is required; its absence throws).
  explicit CrashControl(product_platform::LogicContext* context);

  // Fetches the scheduler and the persistent storage.
  void AcquireDependencies() override;

  // Adds "100years"; sets the block up once (filled, then unmapped) and,
  // when it exists, adds "MemoryIntergity".
  void OnDelayedStartup() override;
  // "100years" draws, "MemoryIntergity" checks; other ids are not the
  // logic's.
  void OnSchedule(uint32_t id) override;

  // The draw with the seed of this moment.
  void CrashOnceDraw();
  // The draw with `number` as R: crashes when R is divisible by the
  // probability (never for a probability of 0).
  void CrashOnceDrawWith(uint32_t number);
  void CheckMemoryIntegrity();

  // The seed of a draw: the framework's tick count, the low 32 bits of the
  // seconds since 1970 and both halves of the performance counter, XORed.
  static uint32_t DrawSeed() noexcept;

  // For tests: the block as the logic keeps it.
  MemoryIntegrityBlock& memory_block() noexcept { return m_block; }

 private:
  ~CrashControl() override = default;

  void AddSchedule(uint32_t id, const char* name, uint32_t period_seconds);
  // When the dump writer is to mark the next dumps as manual: true once it
  // was told, false (traced) when it or its export is missing.
  bool MarkDumpsAsManual();

  bl::IScheduler* Scheduler();
  bl::IPersistentStorage* Storage();

  product_platform::InterfaceSlot<bl::IScheduler> m_scheduler;
  product_platform::InterfaceSlot<bl::IPersistentStorage> m_storage;
  bl::PersistentParam<uint32_t> m_delay_minutes;
  bl::PersistentParam<uint32_t> m_probability;
  MemoryIntegrityBlock m_block;
};

}  // namespace diagnostics

// ApplicationVerifierController (class id 0x7D323FEE): decides once per
// product start, at the delayed start-up, whether the host switches on
// page-heap checking for the product, and tells the host's debug settings.
// Checking is on only while the updatable configuration's period lasts, on
// the share of machines its percent names (by a number fixed per machine)
// and after at least three reboots since installation; the decision is sent
// also when it is off, unless the configuration's node cannot be read.
//
// Threading: the handler runs on the thread that dispatches the event; the
// reboot-counter cache is the only shared field (compare-and-exchange).
#pragma once

#include <cstdint>
#include <optional>

#include "common/interface_slot.h"
#include "core/framework/logic_base.h"
#include "core/framework/logic_registration.h"
#include "core/public/product_life_cycle_interfaces.h"
#include "core/public/reboot_manager.h"
#include "runtime/basic_string.h"

namespace diagnostics {

inline constexpr oru::clsid_t kApplicationVerifierControllerClassId = 0x7D323FEE;
inline constexpr const char* kApplicationVerifierControllerSource =
    "zad_platform/src/bl_lib/logic/application_verifier_controller";
inline constexpr const char* kAppVerifierNodeName = "AppVerifierSpecialUpdatableParams";
inline constexpr uint32_t kAppVerifierMinimumReboots = 3;

extern const product_platform::LogicRegistration kApplicationVerifierControllerRegistration;

// The configuration's values, each 0 when absent.
struct AppVerifierParams {
  uint32_t untilPeriod = 0;                // seconds since 1970 (UTC); 0: off
  uint32_t pageHeapRandomProbability = 0;  // handed to the host when on
  uint32_t probabilityPercent = 0;         // on where the machine's percent is below it
};

// The six numbers of a machine id read as swscanf reads
// "{%08X-%04X-%04X-%04X-%08X%04X}": each group one to its width of
// hexadecimal digits, the last group of twelve split eight and four. Null
// when not all six are read.
std::optional<uint32_t> MachineIdXor(const char16_t* text) noexcept;

class ApplicationVerifierController final
    : public product_platform::LogicImpl<
          product_platform::LogicBaseImpl,
          product_platform::Sink<bl_lib::IDelayedStartupEvents,
                                 product_platform::listing::kSubscribed | product_platform::listing::kOnCreation>> {
 public:
  explicit ApplicationVerifierController(product_platform::LogicContext* context);

  void AcquireDependencies() override {}

  // Reads the configuration and sends the decision (a failure is traced).
  void OnDelayedStartup() override;

  // The node's values: 0 and them, or the failure (the missing node:
  // 0x8000004C). Throws on a storage failure other than a missing value.
  oru::result_t ReadParams(AppVerifierParams& params);
  // The XOR of the machine id's numbers modulo 100 (traced); null, traced
  // at 300, when "%PCID%" does not give the six numbers.
  std::optional<uint32_t> GetMachineSpecificPercent();

 private:
  ~ApplicationVerifierController() override = default;

  IRebootCounters* GetRebootCounters();

  product_platform::InterfaceSlot<IRebootCounters> m_reboot_counters;
};

}  // namespace diagnostics

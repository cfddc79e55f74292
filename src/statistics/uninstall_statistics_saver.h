// UninstallStatisticsSaver: gathers what the statistics of an uninstallation
// carry (machine and installation ids, application and partner ids,
// localization, OS, computer type, web visitor id), applies the user's
// consent and stores one packet per outcome (success, cancelled, failed).
//
// Threading: the identifiers are gathered outside the lock; the three
// packets of one preparation are made and stored under it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/product_info/custom_build_info.h"
#include "core/persistence/persistent_storage.h"
#include "core/public/agreements_manager.h"
#include "diagnostics/public/machine_id.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/public/uninstall_packet.h"
#include "statistics/uninstall_packet_generator.h"

namespace dnx {

inline constexpr const char* kUninstallStatisticsSaverSource = "bl_lib/uninstall_statistics_saver";

// 16 bytes in stored order as upper-case 8-4-4-4-12 text.
oru::string16_t FormatBytesAsGuidText(const std::array<uint8_t, 16>& bytes);
// A GUID text's 16 bytes in Windows GUID memory order (the first three
// groups byte-swapped); throws what NormalizeGuidHex throws.
std::array<uint8_t, 16> GuidTextToBytes(const oru::string8_t& text);
oru::string8_t StripBraces(const oru::string8_t& text);

class UninstallStatisticsSaver {
 public:
  using Store = std::function<void(const std::string& packet, const char* value_name)>;
  using Generate = std::function<std::string(const UninstallEvent&, const std::array<uint8_t, 16>&, uint32_t)>;

  UninstallStatisticsSaver(oru::ITracer* tracer, oru::IServiceLocator* locator,
                           diagnostics::IMachineId* machine_id,
                           edition::ICustomBuildInfoProvider* custom_build, bl::IPersistentStorage* storage);
  virtual ~UninstallStatisticsSaver() = default;

  // Throws what a step throws (nothing is stored in that run).
  void Fill(const oru::string8_t& locale, const Generate& generate, const Store& store);

 private:
  oru::string16_t Expand(const char16_t* text) const;
  void FillIdentifiers(const oru::string8_t& locale, UninstallEvent& record);
  bool IsAccepted(const std::vector<licensing::agreements::AcceptanceFact>& facts, const char* id) const;

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  std::mutex m_lock;
  oru::objptr_t<diagnostics::IMachineId> m_machine_id;
  oru::objptr_t<edition::ICustomBuildInfoProvider> m_custom_build;
  oru::objptr_t<bl::IPersistentStorage> m_storage;
};

}  // namespace dnx

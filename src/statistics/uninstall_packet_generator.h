// UninstallPacketGenerator: one uninstallation record made into the text
// stored as its statistics packet. The record is serialized and obscured
// (the packet format's byte mask, not a protection: its reader undoes it with
// the same constant), wrapped in a statistics envelope, a client request
// with the OS and product items, and an infrastructure request carrying the
// client's identity, each layer written by the host's structure serializer;
// the final bytes are Base64 text.
//
// Made once per preparation; not synchronised.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/service_locator.h"
#include "statistics/public/dnx_additional_data.h"
#include "statistics/public/uninstall_packet.h"

namespace dnx {

inline constexpr const char* kUninstallPacketGeneratorSource = "bl_lib/dnx_uninstall_packet_generator";
// The packet format's obscuring constant (its reader uses the same one).
inline constexpr uint8_t kPacketObscuringConstant = 0x5A;
inline constexpr uint32_t kInfrastructureRequestKind = 10000;

// Step by step, in place: byte[i] ^= (n - i) ^ (i + 1) ^ K, each low 8 bits.
void ObscurePacketBytes(uint8_t* bytes, size_t n) noexcept;
// The product type code of a bundle product type number.
uint32_t ProductTypeCodeOf(uint32_t bundle_product_type) noexcept;

class UninstallPacketGenerator {
 public:
  // Reads "%ProductType%" and "%ProductVersion%" of the locator's
  // environment; the hotfix mark is the hotfix text's first character in
  // lower case (0 for none).
  UninstallPacketGenerator(oru::IServiceLocator* locator, const oru::string16_t& hotfix);
  virtual ~UninstallPacketGenerator() = default;

  // The Base64 packet; throws oru::CheckResultFailedException with a failing
  // layer's result, oru::CheckFailedException for an empty text.
  std::string Generate(const UninstallEvent& record, const std::array<uint8_t, 16>& pcid,
                       uint32_t bundle_product_type);

  uint32_t productType() const noexcept { return m_product_type; }
  const uint16_t* version() const noexcept { return m_version; }
  uint16_t hotfixMark() const noexcept { return m_hotfix_mark; }

 private:
  oru::result_t Serialize(const void* value, oru::types::serid_t serid, std::vector<uint8_t>* out);

  oru::objptr_t<oru::IServiceLocator> m_locator;
  uint32_t m_product_type = 2;
  uint16_t m_version[4] = {};
  uint16_t m_hotfix_mark = 0;
};

}  // namespace dnx

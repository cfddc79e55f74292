// The identity work of the cloud network's additional-data provider: the
// portal user id (under the user's consent) and the portal hardware id, each
// kept once obtained so that it is still answered while the portal
// component is away, and the serialization of a record into bytes by the
// host's binary serializer.
//
// Threading: any thread; both caches are read and written under one lock,
// the portal calls and the parsing run outside it (the later store wins).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/service_context.h"
#include "runtime/objptr.h"
#include "runtime/ser_descriptor.h"
#include "runtime/service_locator.h"
#include "runtime/vector.h"

namespace dnx {

inline constexpr const char* kAdditionalInfoProviderSource = "additional_info_provider_helper";

class AdditionalInfoProviderHelper {
 public:
  // Reads "%UseGDPR%" once: GDPR mode when it is "1" exactly.
  AdditionalInfoProviderHelper(oru::ITracer* tracer, oru::IServiceLocator* locator, bl::ServiceContext& context);
  virtual ~AdditionalInfoProviderHelper() = default;

  bool IsGdprMode() const noexcept { return m_gdpr; }

  // 0 with the serialized QptUserId; 1 without consent (nothing written);
  // else the failure.
  oru::result_t GetUserIdData(oru::types::vector_t<uint8_t>* out);
  // 0 with the serialized QptHardwareId; 1 without the EULA; else the failure.
  oru::result_t GetHardwareIdData(oru::types::vector_t<uint8_t>* out);

  oru::result_t GetQptUserId(std::array<uint8_t, 16>* user_id);
  oru::result_t GetQptHardwareId(std::vector<uint8_t>* hardware_id);

  // `value` of `descriptor`'s type (null: asked of the meta-information
  // provider by `serid`) into *out; each failure traced and answered.
  oru::result_t SerializeRecord(const void* value, oru::types::serid_t serid, const oru::SerObjDescriptor* descriptor,
                                oru::types::vector_t<uint8_t>* out);

 private:
  bool IsAccepted(const char* agreement) const;

  oru::objptr_t<oru::ITracer> m_tracer;
  oru::objptr_t<oru::IServiceLocator> m_locator;
  bool m_gdpr = false;
  std::mutex m_lock;
  std::optional<std::array<uint8_t, 16>> m_user_id;
  std::optional<std::vector<uint8_t>> m_hardware_id;
};

// "{" + the 16 bytes as upper-case 8-4-4-4-12 hexadecimal groups + "}".
std::string GuidBytesText(const uint8_t* bytes);

}  // namespace dnx

// The statistics record of one product-update delivery step. Its name at the
// host's statistics transport is "0x701e6b9a".
#pragma once

#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"
#include "runtime/vector.h"

namespace bl::product_update {

inline constexpr oru::types::serid_t kProductUpdateEventSerId = oru::serids::kProductUpdateEvent;

struct ProductUpdateEvent {
  uint32_t eventType = 0;
  uint32_t errorCategory = 0;
  oru::string8_t machineId;
  uint8_t newProductId = 0;
  oru::string8_t newProductFullVersion;
  uint32_t ppcsId = 0;
  oru::string8_t localization;
  oru::string8_t localizationCustomization;
  oru::string8_t licenseId;
  uint32_t licenseType = 0;
  oru::string16_t partnerName;
  uint32_t osType = 0;
  uint32_t osMajorVer = 0;
  uint32_t osMinorVer = 0;
  uint32_t osBuildNumber = 0;
  uint32_t osServicePackNumber = 0;
  uint32_t osEdition = 0;
  uint32_t osProductType = 0;
  uint32_t osBits = 0;
  oru::string16_t osAdditionalInfo;
  uint32_t applicationId = 0;
  uint32_t pcType = 0;
  oru::string8_t bringAFriendId;
  uint32_t applicationIdTo = 0;
  uint32_t osEditionEx = 0;
  oru::types::vector_t<uint8_t> TFUCampaignID;  // empty, or the campaign GUID's 16 bytes in memory layout
  uint32_t errorCode = 0;
};
ORU_SER_OBJECT(ProductUpdateEvent, kProductUpdateEventSerId);

}  // namespace bl::product_update

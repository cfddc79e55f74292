// Detections on their way to the cloud network: the detection record the
// statistics logic fills (cStatDetectInfo over cStatObjectInfo) wrapped in a
// threat event, the transport table by task type, and the two records the
// web-traffic ("httpscan") and behaviour ("pdm") detections leave as.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/serializable.h"
#include "runtime/service_locator.h"
#include "statistics/product_info_provider.h"
#include "statistics/product_statistics_records.h"

namespace statistics {

inline constexpr uint32_t kStatObjectInfoId = 0x94890D00;
inline constexpr uint32_t kStatDetectInfoId = 0x94891000;
inline constexpr uint32_t kStatEventId = 0x94890200;

class cStatObjectInfo : public cSerializableOf<cStatObjectInfo, cSerializable, kStatObjectInfoId> {
 public:
  cStatObjectInfo() = default;

  uint64_t eventTime = 0;  // older-framework date-time
  oru::string16_t threatName;
  uint32_t detectCode1 = 0;
  uint32_t detectStatus = 0;
  uint32_t detectCode2 = 0;
  uint32_t detectCode3 = 0;
  oru::string16_t objectName;
  uint64_t objectSize = 0;
  std::array<uint8_t, 16> objectMd5{};
  uint32_t reserved1 = 0;
  uint32_t fileType = 0;
  oru::string16_t objectPathTemplate;
  uint32_t pathCode = 0;
  oru::string16_t appFileName;
  uint64_t appFileSize = 0;
  std::array<uint8_t, 16> appFileMd5{};
  uint8_t reserved2 = 0;
  uint16_t reserved3 = 0;
  uint64_t baseRecId = 0;
  uint32_t baseRecRevision = 0;
  uint32_t baseRecType = 0;
  uint64_t relatedTime = 0;  // older-framework date-time
  oru::string16_t referer;
  uint32_t safestreamPresent = 0;
  uint64_t safestreamHash = 0;
  oru::string16_t mimeFileName;

  oru::result_t CopyFields(const cStatObjectInfo& source);
};

class cStatDetectInfo : public cSerializableOf<cStatDetectInfo, cStatObjectInfo, kStatDetectInfoId> {
 public:
  cStatDetectInfo() = default;

  uint32_t formatId = 0;
  uint32_t actionId = 0;
  oru::string16_t hostIp;
  uint8_t reserved4 = 0;
  std::array<uint8_t, 32> objectSha2{};
  oru::string16_t topObjectName;

  oru::result_t CopyFields(const cStatDetectInfo& source);
};

// Which detection sender serves a task type.
enum class DetectSender { kNone, kWav, kPdm };
DetectSender FindDetectSender(const oru::string16_t& task_type) noexcept;

void FillVerdictInfo(const cStatDetectInfo& info, VerdictInfo* out);
oru::result_t FillWavDetectInfo(const cStatDetectInfo& info, DnxWavDetectInfo* out);
oru::result_t FillPdmDetectInfo(const cStatDetectInfo& info, DnxPdmDetectInfo* out);

// 0 sent; 0x80000042 no transport (nothing built); 0x8000004B the send
// failed.
oru::result_t SendWavDetect(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                            const cStatDetectInfo& info);
oru::result_t SendPdmDetect(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                            const cStatDetectInfo& info);

// The record's sender for the task type, or 0x80000042 when the record is
// no cStatDetectInfo or the task type has no row.
oru::result_t SendThreatRecord(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                               const oru::string16_t& task_type, const cSerializable& record);

// An older-framework date-time from a Windows file time (10-ns units from
// the year 1); 0 and all ones stay.
constexpr uint64_t FileTimeToBelvokDateTime(uint64_t file_time) noexcept {
  if (file_time == 0 || file_time == ~uint64_t{0}) return file_time;
  return (file_time + 504'911'232'000'000'000ull) * 10;
}

}  // namespace statistics

// The records the product statistics logic sends beside the Error Watch
// ones: password events, secure-browser launches and the two cloud-network
// detection records with their header and verdict. Plain values; their
// descriptors are published at load.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/static_init_serids.h"

namespace statistics {

struct PasswordEvent {
  uint8_t scenarioEvent = 0;
};
ORU_SER_OBJECT(PasswordEvent, oru::serids::kPasswordEvent);

struct SafeBrowserLaunch {
  bool isTrustedEnvironment = true;
  uint32_t launchDuration = 0;
  oru::string16_t launchedFromBrowserType;
  oru::string16_t safeBrowserType;
  uint8_t launchType = 0;
  uint32_t browserLaunchResult = 0;
  uint8_t browserProtectionResult = 0;
  oru::string16_t url;
  oru::string16_t referer;
};
ORU_SER_OBJECT(SafeBrowserLaunch, oru::serids::kSafeBrowserLaunch);

struct CommonHeader {
  oru::string8_t os_version;
  oru::string8_t os_sp;
};
ORU_SER_OBJECT(CommonHeader, oru::serids::kCommonHeader);

struct VerdictInfo {
  uint64_t base_rec_id = 0;
  uint32_t base_rec_revision = 0;
  uint32_t base_rec_type = 0;
  uint64_t last_base_update_time = 0;  // Windows file time
};
ORU_SER_OBJECT(VerdictInfo, oru::serids::kVerdictInfo);

struct DnxWavDetectInfo {
  CommonHeader hdr;
  uint8_t version = 8;
  uint8_t flags = 0;
  oru::string8_t verdict;
  VerdictInfo verdict_info;
  std::array<uint8_t, 16> object_md5{};
  uint64_t object_size = 0;
  uint8_t object_type = 0;
  bool object_is_pe = false;
  oru::string16_t url;
  oru::string16_t referer;
  std::array<uint8_t, 16> app_file_md5{};
  uint64_t app_file_size = 0;
  oru::string16_t app_file_name;
  std::array<uint8_t, 8> safestream_hash{};
  oru::string16_t mime_file_name;
  uint32_t host_ip = 0;
  std::array<uint8_t, 16> host_ipv6{};
  uint32_t file_type_ex = 0;
  std::array<uint8_t, 32> object_sha2{};
  uint8_t detect_flags = 0;
  std::array<uint8_t, 32> app_file_sha256{};
};
ORU_SER_OBJECT(DnxWavDetectInfo, oru::serids::kDnxWavDetectInfo);

struct DnxPdmDetectInfo {
  CommonHeader hdr;
  uint8_t version = 6;
  uint8_t flags = 0;
  oru::string8_t verdict;
  VerdictInfo verdict_info;
  std::array<uint8_t, 16> object_md5{};
  uint64_t object_size = 0;
  uint8_t object_type = 0;
  bool object_is_pe = false;
  std::array<uint8_t, 32> object_sha2{};
};
ORU_SER_OBJECT(DnxPdmDetectInfo, oru::serids::kDnxPdmDetectInfo);

}  // namespace statistics

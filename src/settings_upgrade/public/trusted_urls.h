// The trusted sites of the old traffic monitor as its service kept them,
// and as the web-traffic scan task ("httpscan" below "Protection") keeps
// them in the older framework's settings. The settings upgrade moves the
// first into the second; the hosts create both by id.
#pragma once

#include <cstdint>

#include "core/public/bl_settings.h"
#include "runtime/basic_string.h"
#include "runtime/ser_descriptor.h"
#include "runtime/serializable.h"
#include "runtime/vector.h"

inline constexpr const char16_t* kTrustedUrlsServiceName = u"traffic_processing.traffic_monitor.TrustedUrls";

struct TrustedUrlEntry {
  oru::string16_t url;
  bool enabled = false;
};

struct TrustedUrls {
  uint8_t flag = 0;
  bool UseTrustedSites = false;
  oru::vector_t<TrustedUrlEntry> urls;
};
ORU_SER_OBJECT(TrustedUrls, 0x40F68D7A);

// Handed over in memory by the host's settings exporter; no field is
// written through a serializer.
inline constexpr oru::SerFieldDescriptor kTrustedUrlsFields[] = {oru::SerEndField()};
inline constexpr oru::SerObjDescriptor kTrustedUrlsDescriptor{0x40F68D7A, "TrustedUrls",
                                                              static_cast<uint32_t>(sizeof(TrustedUrls)),
                                                              kTrustedUrlsFields,
                                                              &oru::SerObjDescriptorImpl<TrustedUrls>::kOperations};
inline constinit const oru::SerObjDescriptor* const TrustedUrls_SerObjTraits::descriptor = &kTrustedUrlsDescriptor;

// One trusted site of the scan task. A new record is {1, enabled, url, 100,
// 0}; a copy takes all but the first value.
class cTrustedUrlRecord : public cSerializableOf<cTrustedUrlRecord, cSerializable, 0x9C550900> {
 public:
  uint32_t value1 = 1;
  uint32_t enabled = 0;
  cStringObj url;
  uint32_t value2 = 100;
  uint32_t value3 = 0;

  oru::result_t CopyFields(const cTrustedUrlRecord& source) noexcept {
    enabled = source.enabled;
    value2 = source.value2;
    value3 = source.value3;
    return bv_oru::CopyString(url, source.url);
  }
};

// The scan task's settings as far as the upgrade touches them. The id is
// this product's own.
class cHttpScanSettings : public cSerializableOf<cHttpScanSettings, cTaskSettings, 0x9C550A00> {
 public:
  uint32_t UseTrustedSites = 0;
  cVectorObj<cTrustedUrlRecord> trustedUrls;

  oru::result_t CopyFields(const cHttpScanSettings& source) noexcept {
    static_cast<void>(cTaskSettings::CopyFields(source));
    UseTrustedSites = source.UseTrustedSites;
    trustedUrls.Truncate(0);
    for (const cTrustedUrlRecord& from : source.trustedUrls) {
      cTrustedUrlRecord* to = trustedUrls.Append();
      if (to == nullptr) return oru::eOutOfMemory;
      to->value1 = from.value1;
      const oru::result_t rc = to->CopyFields(from);
      if (oru::Failed(rc)) return rc;
    }
    return oru::sOk;
  }
};

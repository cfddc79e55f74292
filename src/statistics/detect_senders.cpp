#include "statistics/detect_senders.h"

#include "common/ip_address.h"
#include "common/statistics_sender.h"
#include "core/public/statistics_transport.h"
#include "runtime/belvok_root.h"
#include "runtime/text_conversion.h"

namespace statistics {

namespace {

constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);

template <class Record>
void FillCommon(const cStatDetectInfo& info, Record* out) {
  out->flags = info.detectStatus == 6 ? 1 : 0;
  out->verdict = oru::text::Utf16ToMultiByte(info.threatName);
  out->object_md5 = info.objectMd5;
  out->object_sha2 = info.objectSha2;
  out->object_size = info.objectSize;
  out->object_type = static_cast<uint8_t>(info.fileType & 0xFF);
  out->object_is_pe = info.fileType == 1;
  FillVerdictInfo(info, &out->verdict_info);
}

void FillHeader(ProductInfoProvider& provider, CommonHeader* header) {
  OsInfo os;
  provider.GetOsInfo(&os);
  header->os_version = os.osName;
  header->os_sp = os.servicePack;
}

template <class Record, class Fill>
oru::result_t SendDetect(oru::IServiceLocator* locator, ProductInfoProvider& provider, const cStatDetectInfo& info,
                         Fill fill) {
  StatisticsSender sender(locator);
  const oru::string16_t name = StructureName(oru::SerObjTraits<Record>::eIID);
  if (!sender.EnsureTransport(name)) return kNotSupported;
  Record record;
  fill(info, &record);
  FillHeader(provider, &record.hdr);
  if (sender.Send(record, name) < 0) {
    bv_oru::CallBelvokRootFunction(nullptr, 300, "%s", "stat\tFailed to send statistics via DNX transport");
    return kUnspecified;
  }
  return oru::sOk;
}

}  // namespace

oru::result_t cStatObjectInfo::CopyFields(const cStatObjectInfo& s) {
  eventTime = s.eventTime;
  threatName = s.threatName;
  detectCode1 = s.detectCode1;
  detectStatus = s.detectStatus;
  detectCode2 = s.detectCode2;
  detectCode3 = s.detectCode3;
  objectName = s.objectName;
  objectSize = s.objectSize;
  objectMd5 = s.objectMd5;
  reserved1 = s.reserved1;
  fileType = s.fileType;
  objectPathTemplate = s.objectPathTemplate;
  pathCode = s.pathCode;
  appFileName = s.appFileName;
  appFileSize = s.appFileSize;
  appFileMd5 = s.appFileMd5;
  reserved2 = s.reserved2;
  reserved3 = s.reserved3;
  baseRecId = s.baseRecId;
  baseRecRevision = s.baseRecRevision;
  baseRecType = s.baseRecType;
  relatedTime = s.relatedTime;
  referer = s.referer;
  safestreamPresent = s.safestreamPresent;
  safestreamHash = s.safestreamHash;
  mimeFileName = s.mimeFileName;
  return oru::sOk;
}

oru::result_t cStatDetectInfo::CopyFields(const cStatDetectInfo& s) {
  cStatObjectInfo::CopyFields(s);
  formatId = s.formatId;
  actionId = s.actionId;
  hostIp = s.hostIp;
  reserved4 = s.reserved4;
  objectSha2 = s.objectSha2;
  topObjectName = s.topObjectName;
  return oru::sOk;
}

DetectSender FindDetectSender(const oru::string16_t& task_type) noexcept {
  if (task_type == u"httpscan") return DetectSender::kWav;
  if (task_type == u"pdm") return DetectSender::kPdm;
  return DetectSender::kNone;
}

void FillVerdictInfo(const cStatDetectInfo& info, VerdictInfo* out) {
  out->base_rec_id = info.baseRecId;
  out->base_rec_revision = info.baseRecRevision;
  out->base_rec_type = info.baseRecType;
  out->last_base_update_time = TicksToMicroseconds(info.relatedTime);
}

oru::result_t FillWavDetectInfo(const cStatDetectInfo& info, DnxWavDetectInfo* out) {
  FillCommon(info, out);
  out->url = info.topObjectName;
  out->referer = info.referer;
  out->app_file_md5 = info.appFileMd5;
  out->app_file_size = info.appFileSize;
  out->app_file_name = info.appFileName;
  out->mime_file_name = info.mimeFileName;
  out->file_type_ex = info.formatId;
  if (info.safestreamPresent != 0) {
    for (size_t i = 0; i < out->safestream_hash.size(); ++i) {
      out->safestream_hash[i] = static_cast<uint8_t>(info.safestreamHash >> (8 * i));
    }
  }
  if (!info.hostIp.empty()) {
    zad_common::IpAddress address;
    const oru::string8_t narrow = oru::text::Utf16ToMultiByte(info.hostIp);
    if (zad_common::ParseIpAddress(std::string(narrow.c_str(), narrow.size()), &address)) {
      if (address.family == 4) out->host_ip = address.v4;
      if (address.family == 6) out->host_ipv6 = address.v6;
    }
  }
  return oru::sOk;
}

oru::result_t FillPdmDetectInfo(const cStatDetectInfo& info, DnxPdmDetectInfo* out) {
  FillCommon(info, out);
  return oru::sOk;
}

oru::result_t SendWavDetect(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                            const cStatDetectInfo& info) {
  return SendDetect<DnxWavDetectInfo>(locator, provider, info, &FillWavDetectInfo);
}

oru::result_t SendPdmDetect(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                            const cStatDetectInfo& info) {
  return SendDetect<DnxPdmDetectInfo>(locator, provider, info, &FillPdmDetectInfo);
}

oru::result_t SendThreatRecord(oru::IServiceLocator* locator, ProductInfoProvider& provider,
                               const oru::string16_t& task_type, const cSerializable& record) {
  if (!record.IsBasedOn(kStatDetectInfoId)) return kNotSupported;
  const auto& info = static_cast<const cStatDetectInfo&>(record);
  switch (FindDetectSender(task_type)) {
    case DetectSender::kWav: return SendWavDetect(locator, provider, info);
    case DetectSender::kPdm: return SendPdmDetect(locator, provider, info);
    case DetectSender::kNone: break;
  }
  return kNotSupported;
}

}  // namespace statistics

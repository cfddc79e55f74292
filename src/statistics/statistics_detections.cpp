// StatisticsLogic's detections: which detection messages become statistics,
// what is learnt about the detected object, and the record that leaves.
#include <cstring>

#include "runtime/interface_helpers.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/product_statistics.h"
#include "statistics/statistics_logic.h"
#include "statistics/url_reduction.h"

namespace statistics {

namespace {

using oru::detail::HexValue32;

constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kNoApplication = static_cast<oru::result_t>(0x80000046);
constexpr oru::result_t kNoAppServices = static_cast<oru::result_t>(0x8947900E);
constexpr uint32_t kUrlObject = 0x10006;

constexpr uint32_t kPartialKey = 0x1EB4E50D;
constexpr uint32_t kRefererKey = 0xB9F99CDD;
constexpr uint32_t kHostIpKey = 0x812DB970;
constexpr uint32_t kMimeKey = 0x976F5C34;

oru::string16_t TextOf(const cStringObj& text) { return oru::string16_t(text.data, text.length); }

const char* YesNo(bool flag) { return flag ? "true" : "false"; }

bool CanProbe(uint32_t object_type, const oru::string16_t& task_type) {
  switch (object_type) {
    case 0x2001: case 0x2002: case 0x3001: case 0x3002: case 0x3003:
    case 0x5002: case 0x10000: case 0x10002: case 0x10003:
      return false;
    case 0x5001:
      return task_type == u"pdm" || task_type == u"bss";
    default:
      return true;
  }
}

// The PE test over the hashing reads.
bool IsPeObject(ObjectIo& io) {
  uint8_t header[64];
  uint32_t read = 0;
  if (io.ReadAt(0, header, sizeof header, &read) < 0 || read < sizeof header) return false;
  if (header[0] != 'M' || header[1] != 'Z') return false;
  int32_t offset = 0;
  std::memcpy(&offset, header + 0x3C, sizeof offset);
  if (offset < 0) return false;
  uint8_t signature[4];
  if (io.ReadAt(static_cast<uint64_t>(offset), signature, sizeof signature, &read) < 0 || read < sizeof signature) {
    return false;
  }
  return signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

bool StatisticsLogic::PassesFilter(uint32_t message_class, const DetectObjectInfo& detect) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  if (FindDetectSender(task_type) == DetectSender::kNone) {
    ORU_TRACE(tracer(), 700, << "Transport isn't ready for task type: " << task_type);
    return false;
  }
  if (message_class != kEventsImportantClass && message_class != kScanEventsClass) {
    ORU_TRACE(tracer(), 700, << "Detect is skipped by msgClsId = " << HexValue32{message_class});
    return false;
  }
  if (!(detect.detectStatus == 6 || detect.detectType == 2 || detect.detectType == 4)) {
    ORU_TRACE(tracer(), 700, << "Detect is skipped by detect status = " << detect.detectStatus);
    return false;
  }
  if ((detect.flags & DetectObjectInfo::kDuplicate) != 0) {
    ORU_TRACE(tracer(), 700, << "Detect is skipped as duplicate");
    return false;
  }
  if (detect.silentScan == 1) {
    ORU_TRACE(tracer(), 700, << "Object detected by silent scan, skip");
    return false;
  }
  return true;
}

void StatisticsLogic::OnObjectDetected(uint32_t message_class, const DetectObjectInfo& detect,
                                       belvok::ObjectRef* object) {
  ORU_TRACE(tracer(), 500,
            << "Received event: object detected msgClsId = " << HexValue32{message_class}
            << " taskType = " << TextOf(detect.taskType));
  ORU_TRACE(tracer(), 700,
            << "DetectObjectInfo: base_rec_id = " << detect.baseRecId << " base_rec_revision = "
            << detect.baseRecRevision << " base_rec_type = " << detect.baseRecType);
  if (!PassesFilter(message_class, detect)) {
    ORU_TRACE(tracer(), 500, << "Event has been ignored");
    return;
  }
  SendDetection(detect, object);
}

void StatisticsLogic::OnObjectAction(uint32_t message_class, const DetectObjectInfo& detect) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  ORU_TRACE(tracer(), 700, << "Received event: object action requested (task type: " << task_type << ")");
  if (message_class == kEventsImportantClass && PassesFilter(message_class, detect)) {
    SendDetection(detect, nullptr);
    return;
  }
  ORU_TRACE(tracer(), 700, << "Event has been ignored");
}

void StatisticsLogic::SendDetection(const DetectObjectInfo& detect, belvok::ObjectRef* object) {
  cStatDetectInfo info;
  FillDetectInfo(detect, object, &info);
  SendThreatEvent(TextOf(detect.taskType), info);
}

oru::result_t StatisticsLogic::SendThreatEvent(const oru::string16_t& task_type, const cSerializable& record) {
  const oru::result_t rc = SendThreatRecord(locator(), *m_provider, task_type, record);
  if (rc >= 0) {
    ORU_TRACE(tracer(), 500, << "Event (" << task_type << ") has been sent via DNX transport");
  } else if (rc == kNotSupported) {
    ORU_TRACE(tracer(), 500, << "Event (" << task_type << ") can't be sent via DNX transport");
  } else {
    ORU_TRACE(tracer(), 300,
              << "Failed to send event (" << task_type << ") via DNX transport, err = " << HexValue32{rc});
  }
  return rc;
}

uint32_t StatisticsLogic::ActionIdOf(const oru::string16_t& profile) {
  const auto found = m_task_types.find(profile);
  if (found != m_task_types.end()) return found->second;
  if (profile.find(u"Scan_Objects") != oru::string16_t::npos) return 6;
  ORU_TRACE(tracer(), 700, << "Can not match profile name " << profile << " to action id");
  return 0xFFFFFFFF;
}

void StatisticsLogic::FillDetectInfo(const DetectObjectInfo& detect, belvok::ObjectRef* object,
                                     cStatDetectInfo* info) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  const bool web = task_type == u"httpscan";
  const bool url_object = detect.objectType == kUrlObject;

  // --- the object ---
  oru::string16_t object_path = TextOf(detect.objectName);
  const bool is_url = url_object || web;
  ORU_TRACE(tracer(), 700, << "Object name: " << (is_url ? ReduceUrlOrEmpty(object_path) : object_path));

  const auto context_text = [&](uint32_t key, oru::string16_t* out) -> oru::result_t {
    oru::variant_t value;
    if (!m_access.userContext || !m_access.userContext(object, key, &value)) return kNotSupported;
    if (value.tag() != oru::variant_t::kString8) return kNotSupported;
    const oru::string8_t& text = value.get<oru::string8_t>();
    *out = oru::text::MultiByteToUtf16(text);
    return oru::sOk;
  };
  bool partial = (detect.flags & DetectObjectInfo::kPartial) != 0;
  if (!partial && m_access.userContext) {
    oru::variant_t value;
    if (m_access.userContext(object, kPartialKey, &value) && value.tag() == oru::variant_t::kBool) {
      partial = value.get<bool>();
    }
  }
  ORU_TRACE(tracer(), 700, << "isUrl: " << YesNo(is_url) << " isPartial: " << YesNo(partial));

  oru::string16_t mime, referer, host_ip;
  oru::result_t rc = kNotSupported;
  if (web) {
    rc = context_text(kMimeKey, &mime);
  } else {
    ORU_TRACE(tracer(), 300, << "IsMimeFileNameSupported(info)");
  }
  if (rc < 0) ORU_TRACE(tracer(), 500, << "GetMimeFileName failed: " << HexValue32{rc});
  rc = web ? context_text(kRefererKey, &referer) : kNotSupported;
  if (rc < 0) ORU_TRACE(tracer(), 500, << "GetReferer failed: " << HexValue32{rc});
  rc = context_text(kHostIpKey, &host_ip);
  if (rc < 0) ORU_TRACE(tracer(), 500, << "GetHostIp failed: " << HexValue32{rc});

  oru::string16_t top_object;
  if (url_object) {
    ORU_TRACE(tracer(), 700, << "Object is URL");
  } else {
    top_object = TextOf(detect.topObjectName);
    ORU_TRACE(tracer(), 700, << "We didn't find IO");
    ORU_TRACE(tracer(), 700,
              << "Top level object: " << (is_url ? ReduceUrlOrEmpty(object_path) : object_path)
              << ", topObjectName: " << (is_url ? ReduceUrlOrEmpty(top_object) : top_object));
  }
  ORU_TRACE(tracer(), 700, << "Object type is " << HexValue32{detect.objectType});
  const bool can_probe = CanProbe(detect.objectType, task_type);
  ORU_TRACE(tracer(), 700, << "can probe into object: " << YesNo(can_probe));

  std::unique_ptr<ObjectIo> io;
  if (!url_object) {
    if (!can_probe) {
      ORU_TRACE(tracer(), 500, << "Unable to obtain IO for the object due to object type");
    } else {
      oru::result_t error = kNotSupported;
      if (m_access.openIo) io = m_access.openIo(object_path, &error);
      if (!io) ORU_TRACE(tracer(), 300, << "Failed to obtain IO for the object: " << HexValue32{error});
    }
  }

  uint64_t size = 0;
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 32> sha256{};
  uint32_t file_type = 0;
  uint32_t format_id = 0;
  bool taken = false;
  // The detector's own values count only for the message's own object.
  const bool supplied_object = object == nullptr;
  bool supplied = false;
  if (supplied_object && detect.objectMd5 != nullptr && detect.objectMd5Length == 16 && detect.objectSize != 0) {
    bool zeros = true;
    for (uint32_t i = 0; i < 16; ++i) zeros = zeros && detect.objectMd5[i] == 0;
    if (!zeros) {
      ORU_TRACE(tracer(), 700, << "Using supplied object attributes");
      std::memcpy(md5.data(), detect.objectMd5, 16);
      size = detect.objectSize;
      supplied = taken = true;
    }
  }
  if (!io) {
    ORU_TRACE(tracer(), 500, << "Unable to determine object file type and format");
  } else {
    if (can_probe) {
      ORU_TRACE(tracer(), 700, << "Trying to find out object attributes");
      uint64_t claimed = 0, processed = 0;
      std::array<uint8_t, 16> computed_md5{};
      std::array<uint8_t, 32> computed_sha{};
      rc = HashObject(*io, &claimed, &computed_md5, &computed_sha, &processed);
      if (rc < 0) {
        ORU_TRACE(tracer(), 300, << "Failed to query object attributes: " << HexValue32{rc});
      } else {
        ORU_TRACE(tracer(), 700, << "Claimed IO size: " << claimed);
        ORU_TRACE(tracer(), 700, << "Processed IO size: " << processed);
        ORU_TRACE(tracer(), 700, << "SHA256: " << Hex(computed_sha.data(), computed_sha.size()).c_str());
        if (claimed == processed) {
          if (supplied && (size != processed || md5 != computed_md5)) {
            ORU_TRACE(tracer(), 300, << "Md5 hash calculated on provided hIO differs from original one");
          } else {
            size = processed;
            md5 = computed_md5;
            sha256 = computed_sha;
            taken = true;
          }
        }
        ORU_TRACE(tracer(), 700, << "Trying to determine object file type");
        file_type = IsPeObject(*io) ? 1 : 0;
      }
    }
    ORU_TRACE(tracer(), 700, << "IO format is " << format_id);
  }
  if (!taken) ORU_TRACE(tracer(), 500, << "Unable to determine object attributes");
  if (size == 0) {
    md5.fill(0);
    sha256.fill(0);
  }

  // --- the record ---
  info->eventTime = UnixTimeToBelvokDateTime(static_cast<uint64_t>(static_cast<int64_t>(detect.detectTime)));
  info->threatName = TextOf(detect.threatName);
  {
    IRelatedTimeInfo* raw = nullptr;
    if (oru::GetInterface(locator(), &raw) >= 0 && raw != nullptr) {
      oru::objptr_t<IRelatedTimeInfo> source;
      source.attach(raw);
      RelatedTimeRecord record;
      if (source->GetInfo(&record) >= 0) info->relatedTime = FileTimeToBelvokDateTime(record.fileTime);
    }
  }
  info->detectCode1 = detect.detectCode;
  info->detectStatus = detect.detectStatus;
  info->detectCode2 = detect.detectDanger;
  info->detectCode3 = detect.detectType;
  info->baseRecId = detect.baseRecId;
  info->baseRecRevision = detect.baseRecRevision;
  info->baseRecType = detect.baseRecType;
  info->objectSize = size;
  info->objectMd5 = md5;
  info->objectSha2 = sha256;
  info->fileType = file_type;
  info->formatId = format_id;
  // URLs leave reduced: no credentials, queries or fragments.
  info->mimeFileName = mime;
  info->referer = ReduceUrlOrEmpty(referer);
  info->hostIp = host_ip;
  info->actionId = ActionIdOf(TextOf(detect.profileName));
  if (is_url) {
    info->objectName = ReduceUrlOrEmpty(object_path);
    oru::string16_t top = partial ? oru::string16_t(u"seg:") : oru::string16_t();
    top.append(top_object);
    info->topObjectName = ReduceUrlOrEmpty(top);
  } else {
    size_t cut = 0;
    for (size_t i = 0; i < object_path.size(); ++i) {
      if (object_path[i] == u'\\' || object_path[i] == u'/') cut = i + 1;
    }
    info->objectName = object_path.substr(cut);
    info->topObjectName = top_object;
  }
  // The process monitor's image information is not reached yet, so a
  // detection with a process reports the services as missing.
  oru::result_t app = kNoApplication;
  if (detect.processId != 0 && detect.processId != 0xFFFFFFFF) {
    ORU_TRACE(tracer(), 300, << "m_processMonitor && m_ioMD5HashProvider");
    app = kNoAppServices;
  }
  if (app < 0) ORU_TRACE(tracer(), 500, << "Failed to query application info, err = " << HexValue32{app});
  ORU_TRACE(tracer(), 700,
            << "Object name for statistics: " << info->objectName << " top object name: " << info->topObjectName);
}

}  // namespace statistics

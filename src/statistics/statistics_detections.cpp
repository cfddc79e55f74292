// StatisticsLogic's detections: which detection messages become statistics,
// what is learnt about the detected object, and the record that leaves.
#include <cstring>

#include "core/public/belvok_object_ops.h"
#include "core/public/belvok_root_services.h"
#include "runtime/belvok_result.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/interface_helpers.h"
#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "statistics/public/framework_objects.h"
#include "statistics/public/product_statistics.h"
#include "statistics/statistics_logic.h"
#include "statistics/url_reduction.h"
#include "win32/system/hex_text.h"

namespace statistics {

namespace {

using oru::detail::HexValue32;

// Passed to CheckResult with a number for each checked step, so a failed step can be told from its
// neighbours.
constexpr const char* kSource = "zad_platform/src/bl_lib/logic/statistics_detect";
// Besides a refusal by the framework or the transport, FillDetectInfo uses this code for a missing
// hook or an absent context value. SendThreatEvent traces it apart from other failures, at 500
// instead of 300.
constexpr oru::result_t kNotSupported = static_cast<oru::result_t>(0x80000042);
constexpr oru::result_t kNoApplication = static_cast<oru::result_t>(0x80000046);
constexpr oru::result_t kNoAppServices = static_cast<oru::result_t>(0x8947900E);
constexpr uint32_t kUrlObject = 0x10006;

// Keys into the user context that travels with an object. The value under kPartialKey must be a
// bool and those under the other three must be string8; a value with another tag counts as absent.
constexpr uint32_t kPartialKey = 0x1EB4E50D;
constexpr uint32_t kRefererKey = 0xB9F99CDD;
constexpr uint32_t kHostIpKey = 0x812DB970;
constexpr uint32_t kMimeKey = 0x976F5C34;

// The text is taken by its length, so the source need not end in a zero.
oru::string16_t TextOf(const cStringObj& text) { return oru::string16_t(text.data, text.length); }

const char* YesNo(bool flag) { return flag ? "true" : "false"; }

// Works as a deny list: a type that isn't named here may be probed. Type 0x5001 depends on the
// task as well, so with "pdm" the answer is true and with "httpscan" it is false. FillDetectInfo
// asks this before it opens an object by path and before it hashes one.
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

std::string Hex(const uint8_t* bytes, size_t n) {
  return ::win32::text::HexBytesText(bytes, n, ::win32::text::HexCase::kLower);
}

// How far up the parent walks go; the framework's nesting is far shallower.
constexpr int kMaxObjectDepth = 64;

// The object model's answers; any failure reads as "no".
bool IsIoObject(belvok::ObjectRef* object) {
  // The climb through parents in FillDetectInfo relies on this: past the topmost object the
  // pointer is null, and the answer "no" ends the loop.
  if (object == nullptr) return false;
  const auto recognize = belvok::SystemOperation<RecognizeOp>(object, kOpRecognize);
  // Just the answer 1 means yes; 0, other positive codes and errors all read as no.
  return recognize(belvok::SystemOf(object), kInterfaceIoObject) == 1;
}

// Null means either that there is no parent or that the question failed, and both end a walk. The
// two walks in FillDetectInfo pass different interfaces: kInterfaceIoObject for the path and 0 for
// the climb to the IO object.
belvok::ObjectRef* ParentOf(belvok::ObjectRef* object, uint32_t interface) {
  belvok::ObjectRef* parent = nullptr;
  const auto get = belvok::SystemOperation<GetParentOp>(object, kOpGetParent);
  if (get(belvok::SystemOf(object), &parent, interface) < 0) return nullptr;
  return parent;
}

bool NameOf(belvok::ObjectRef* object, oru::string16_t* name) {
  const auto get = belvok::SystemOperation<GetNameOp>(object, kOpGetName);
  return get(belvok::SystemOf(object), name) >= 0;
}

void CloseObject(belvok::ObjectRef* object) {
  belvok::SystemOperation<belvok::CloseOp>(object, belvok::kOpClose)(belvok::SystemOf(object));
}

// A framework IO object read through its object table; closed at the end
// when it was opened here.
class FrameworkIo final : public ObjectIo {
 public:
  // OpenFrameworkIo passes true for the object it has created. FillDetectInfo passes false for an
  // object that came with the message, which must stay open for its owner.
  FrameworkIo(belvok::ObjectRef* object, bool owned) noexcept : m_object(object), m_owned(owned) {}
  ~FrameworkIo() override {
    if (m_owned) CloseObject(m_object);
  }
  // A copy of an owning instance would close the same object a second time.
  FrameworkIo(const FrameworkIo&) = delete;
  FrameworkIo& operator=(const FrameworkIo&) = delete;

  oru::result_t QuerySize(uint64_t* size) override {
    return belvok::ObjectOperation<IoGetSizeOp>(m_object, kIoOpGetSize)(m_object, kPropertySize, kSizeKindWhole,
                                                                         size);
  }
  oru::result_t ReadAt(uint64_t offset, void* buffer, uint32_t count, uint32_t* read) override {
    return belvok::ObjectOperation<IoReadAtOp>(m_object, kIoOpReadAt)(m_object, offset, buffer, count, read);
  }

 private:
  belvok::ObjectRef* const m_object;
  const bool m_owned;
};

}  // namespace

// Tries an IO object of the framework first and reads the file from disk when there is no root or
// the framework can't supply such an object. Other failures return null with the reason in error,
// so a caller should look at error only when the pointer is null.
std::unique_ptr<ObjectIo> OpenFrameworkIo(const oru::string16_t& path, oru::result_t* error) {
  belvok::ObjectRef* root = bv_oru::GetBelvokRoot();
  if (root == nullptr) return OpenReadOnlyFile(path, error);
  belvok::ObjectRef* io = nullptr;
  oru::result_t rc = bv_oru::BelvokErrorToOruResult(belvok::SystemOperation<belvok::CreateObjectOp>(
      root, belvok::kOpCreateObject)(belvok::SystemOf(root), &io, kInterfaceIoObject, kIoOverFile, 0));
  // Success with a null object counts as a failure too and is reported as eUnexpected, because the
  // steps below need the object.
  if (rc < 0 || io == nullptr) {
    // A framework without IO objects over files: the file is read from disk.
    if (rc == kNotSupported || rc == oru::eNotFound) return OpenReadOnlyFile(path, error);
    *error = rc < 0 ? rc : oru::eUnexpected;
    return nullptr;
  }
  // The order is create, name, finish: the object gets its path while creation is still open. The
  // length passed is a count of UTF-16 units, not of bytes.
  rc = bv_oru::BelvokErrorToOruResult(belvok::SystemOperation<SetNameOp>(io, kOpSetName)(
      belvok::SystemOf(io), path.data(), static_cast<uint32_t>(path.size())));
  if (rc >= 0) {
    rc = bv_oru::BelvokErrorToOruResult(
        belvok::SystemOperation<belvok::FinishCreationOp>(io, belvok::kOpFinishCreation)(belvok::SystemOf(io)));
  }
  // A failure to set the name or to finish creation ends here. No FrameworkIo owns the object yet,
  // so it has to be closed by hand.
  if (rc < 0) {
    CloseObject(io);
    *error = rc;
    return nullptr;
  }
  // From here on the wrapper owns the object and its destructor closes it.
  return std::make_unique<FrameworkIo>(io, true);
}

// The tests run in a fixed order and the first that fails writes the trace, so the trace names one
// reason even when several apply. Nothing is changed here, so both OnObjectDetected and
// OnObjectAction can ask.
bool StatisticsLogic::PassesFilter(uint32_t message_class, const DetectObjectInfo& detect) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  // The task type selects the sender, so a detection from a task without one is dropped before its
  // other fields are looked at.
  if (FindDetectSender(task_type) == DetectSender::kNone) {
    ORU_TRACE(tracer(), 700, << "Transport isn't ready for task type: " << task_type);
    return false;
  }
  // OnMessage has already turned the critical class into the important one, so critical detections
  // pass. A message that still carries kObjectActionClass is stopped here.
  if (message_class != kEventsImportantClass && message_class != kScanEventsClass) {
    ORU_TRACE(tracer(), 700, << "Detect is skipped by msgClsId = " << HexValue32{message_class});
    return false;
  }
  // One match of the three is enough: status 3 with type 2 passes, while status 3 with type 1 is
  // dropped. The trace shows the status alone, even though the type was weighed too.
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

// Sends for the important class alone, although PassesFilter would accept scan events as well. No
// object goes along, so FillDetectInfo works from the names in the message, and the detector's own
// hash can be used because a missing IO object and a missing object compare equal.
void StatisticsLogic::OnObjectAction(uint32_t message_class, const DetectObjectInfo& detect) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  ORU_TRACE(tracer(), 700, << "Received event: object action requested (task type: " << task_type << ")");
  if (message_class == kEventsImportantClass && PassesFilter(message_class, detect)) {
    SendDetection(detect, nullptr);
    return;
  }
  ORU_TRACE(tracer(), 700, << "Event has been ignored");
}

// The record is always sent, even when parts of it could not be determined. The result is dropped
// here because SendThreatEvent has already traced it.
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

// An exact match in m_task_types wins, then names that merely contain "Scan_Objects" get 6. So
// "Scan_Startup" gives 5 and "Scan_Objects_12" gives 6. All ones means no match, which
// FillDetectInfo takes as the cue to try the profile of the task.
uint32_t StatisticsLogic::ActionIdOf(const oru::string16_t& profile) {
  const auto found = m_task_types.find(profile);
  if (found != m_task_types.end()) return found->second;
  if (profile.find(u"Scan_Objects") != oru::string16_t::npos) return 6;
  ORU_TRACE(tracer(), 700, << "Can not match profile name " << profile << " to action id");
  return 0xFFFFFFFF;
}

// Walks from the process id to the image and reads its path, size and MD5. The record is written
// after the last step has succeeded, so a failure leaves its application fields as they were
// instead of half filled.
oru::result_t StatisticsLogic::QueryApplicationInfo(uint32_t pid, cStatDetectInfo* info) {
  if (pid == 0 || pid == 0xFFFFFFFF) return kNoApplication;
  oru::objptr_t<IProcessMonitor> monitor;
  oru::objptr_t<IModuleMd5Provider> md5_provider;
  {
    // OnInitialization fills these slots under the same lock. Taking copies lets the process
    // queries and the hashing below run without holding it.
    std::lock_guard lock(m_services_lock);
    monitor = m_process_monitor;
    md5_provider = m_md5_provider;
  }
  if (!monitor || !md5_provider) {
    ORU_TRACE(tracer(), 300, << "m_processMonitor && m_ioMD5HashProvider");
    return kNoAppServices;
  }
  try {
    oru::objptr_t<IMonitoredProcess> process;
    oru::CheckResult(monitor->GetProcess(pid, process.put()), kSource, 700);
    oru::objptr_t<IProcessImage> image;
    oru::CheckResult(process->GetImage(image.put()), kSource, 701);
    oru::objptr_t<IProcessImagePath> image_path;
    oru::CheckResult(image->GetPath(image_path.put()), kSource, 702);
    oru::string16_t path;
    oru::CheckResult(image_path->GetText(&path), kSource, 703);
    uint64_t size = 0;
    oru::CheckResult(image->GetSize(&size), kSource, 704);
    oru::objptr_t<oru::IIO> io;
    oru::CheckResult(image->Open(process_monitor::kAccessRead | process_monitor::kAccessForceRead,
                                 process_monitor::kShareRead, process_monitor::kOpenIfExist,
                                 process_monitor::kAttributesNormal, io.put()),
                     kSource, 705);
    uint8_t md5[16] = {};
    oru::CheckResult(md5_provider->GetMd5(io.get(), &md5), kSource, 710);
    // cut ends one past the last separator of either kind. In C:\Apps\tool.exe that separator has
    // index 7, so cut is 8 and the name is tool.exe. Without a separator cut stays 0 and the whole
    // path is kept.
    size_t cut = 0;
    for (size_t i = 0; i < path.size(); ++i) {
      if (path[i] == u'\\' || path[i] == u'/') cut = i + 1;
    }
    info->appFileName = path.substr(cut);
    info->appFileSize = size;
    std::memcpy(info->appFileMd5.data(), md5, sizeof md5);
    return oru::sOk;
  } catch (const std::exception&) {
    return ManageCurrentException();
  }
}

// Splits a path into the bare object name and a coded form of the path. The name needs no service,
// so it is set even when the coder is absent or fails.
void StatisticsLogic::CrackFilePath(const oru::string16_t& path, cStatDetectInfo* info) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') cut = i + 1;
  }
  info->objectName = path.substr(cut);
  // Cleared before the coder is asked, so that the early return and a failure both leave an empty
  // template with code 0.
  info->objectPathTemplate.clear();
  info->pathCode = 0;
  oru::objptr_t<IFilePathCoder> coder;
  {
    std::lock_guard lock(m_services_lock);
    coder = m_path_coder;
  }
  if (!coder) return;
  try {
    uint32_t code = 0;
    oru::string16_t template_path;
    oru::CheckResult(coder->CrackFilePath(path, &code, &template_path), kSource, 720);
    // The coder writes to locals and these are copied after the check, so a failed call can't
    // leave a code without its template.
    info->pathCode = code;
    info->objectPathTemplate = template_path;
  } catch (const std::exception&) {
    ManageCurrentException("CrackFilePath failed: ");
  }
}

// Returns 0 both when the format is unknown and when recognition fails; the trace alone tells the
// two apart.
uint32_t StatisticsLogic::RecognizeFormat(ObjectIo& io) {
  IFormatRecognizer* raw = nullptr;
  const oru::result_t got = oru::GetInterface(locator(), &raw);
  if (got < 0 || raw == nullptr) {
    ORU_TRACE(tracer(), 300, << "Failed to get format recognizer, err = " << HexValue32{got});
    return 0;
  }
  oru::objptr_t<IFormatRecognizer> recognizer(raw);
  ObjectIoView view(io);
  uint32_t id = 0;
  oru::string8_t name;
  const oru::result_t rc = recognizer->Recognize(&view, &id, &name);
  // The code 1 is not negative, so the test for errors below would let it through and an id would
  // be returned for data whose format is unknown.
  if (rc == 1) {
    ORU_TRACE(tracer(), 500, << "Data is recognized but format is unknown");
    return 0;
  }
  if (rc < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to recognize format, err = " << HexValue32{rc});
    return 0;
  }
  ORU_TRACE(tracer(), 700, << "Format detected: id = " << id << ", short name = " << name.c_str());
  return id;
}

// Works in stages: names and context values, the IO object to read, size and hashes, then the
// record. A stage that fails leaves defaults and the next one goes on, so the caller gets a usable
// record without a result to check.
void StatisticsLogic::FillDetectInfo(const DetectObjectInfo& detect, belvok::ObjectRef* object,
                                     cStatDetectInfo* info) {
  const oru::string16_t task_type = TextOf(detect.taskType);
  const bool web = task_type == u"httpscan";
  const bool url_object = detect.objectType == kUrlObject;

  // --- the object ---
  oru::string16_t object_path = TextOf(detect.objectName);
  // A web scan counts as a URL for naming and tracing, but only objects of type kUrlObject skip
  // the search for an IO object. Data from a web scan can therefore still be hashed.
  const bool is_url = url_object || web;
  ORU_TRACE(tracer(), 700, << "Object name: " << (is_url ? ReduceUrlOrEmpty(object_path) : object_path));

  // Writes out on success alone, so mime, referer and host_ip stay empty when the value is missing
  // or isn't a string8. The text is converted to UTF-16 on the way.
  const auto context_text = [&](uint32_t key, oru::string16_t* out) -> oru::result_t {
    oru::variant_t value;
    if (!m_access.userContext || !m_access.userContext(object, key, &value)) return kNotSupported;
    if (value.tag() != oru::variant_t::kString8) return kNotSupported;
    const oru::string8_t& text = value.get<oru::string8_t>();
    *out = oru::text::MultiByteToUtf16(text);
    return oru::sOk;
  };
  bool partial = (detect.flags & DetectObjectInfo::kPartial) != 0;
  // The flag in the message is enough by itself; the context is consulted when the flag is clear.
  if (!partial && m_access.userContext) {
    oru::variant_t value;
    // The tag is tested before get<bool>, since the context may hold a value of another type under
    // the key.
    if (m_access.userContext(object, kPartialKey, &value) && value.tag() == oru::variant_t::kBool) {
      partial = value.get<bool>();
    }
  }
  ORU_TRACE(tracer(), 700, << "isUrl: " << YesNo(is_url) << " isPartial: " << YesNo(partial));

  oru::string16_t mime, referer, host_ip;
  // Starts as a failure, so an object outside a web scan reaches the trace below without a lookup.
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
  belvok::ObjectRef* found_io = nullptr;
  if (url_object) {
    ORU_TRACE(tracer(), 700, << "Object is URL");
  } else {
    // Without a name in the message the object is asked for its own, which gives the walk below a
    // path to shorten.
    if (object_path.empty() && object != nullptr) {
      oru::string16_t name;
      if (NameOf(object, &name)) object_path = name;
    }
    // The path ends as the outermost container that holds the object.
    belvok::ObjectRef* at = object;
    // Starts at the object itself and goes up through IO parents. With the path C:\a.zip\b.txt, a
    // parent named C:\a.zip is a prefix and becomes the path. A parent whose name is no prefix
    // changes nothing, and the walk goes on above it.
    for (int depth = 0; at != nullptr && depth < kMaxObjectDepth; ++depth, at = ParentOf(at, kInterfaceIoObject)) {
      oru::string16_t name;
      // An empty name is a prefix of every path and would wipe it, so it is passed over.
      if (NameOf(at, &name) && !name.empty() && name.size() <= object_path.size() &&
          object_path.substr(0, name.size()) == name) {
        object_path = name;
      }
    }
    if ((detect.flags & DetectObjectInfo::kUnpacked) != 0) {
      ORU_TRACE(tracer(), 700, << "Object is unpacked");
      at = object;
      // Climbs as long as the objects are IO objects and keeps the last one, the top of an
      // unbroken chain. If the object itself isn't one, found_io stays null.
      for (int depth = 0; depth < kMaxObjectDepth && IsIoObject(at); ++depth, at = ParentOf(at, 0)) found_io = at;
    } else {
      ORU_TRACE(tracer(), 700, << "Object is packed");
      if (IsIoObject(object)) {
        found_io = object;
      } else {
        ORU_TRACE(tracer(), 700, << "Object is not IO");
      }
    }
    if (found_io == nullptr) ORU_TRACE(tracer(), 700, << "We didn't find IO");
    top_object = TextOf(detect.topObjectName);
    ORU_TRACE(tracer(), 700,
              << "Top level object: " << (is_url ? ReduceUrlOrEmpty(object_path) : object_path)
              << ", topObjectName: " << (is_url ? ReduceUrlOrEmpty(top_object) : top_object));
  }
  ORU_TRACE(tracer(), 700, << "Object type is " << HexValue32{detect.objectType});
  const bool can_probe = CanProbe(detect.objectType, task_type);
  ORU_TRACE(tracer(), 700, << "can probe into object: " << YesNo(can_probe));

  std::unique_ptr<ObjectIo> io;
  if (found_io != nullptr) {
    // Borrowed from the message, so the wrapper is told not to close it.
    io = std::make_unique<FrameworkIo>(found_io, false);
  } else if (!url_object) {
    if (!can_probe) {
      ORU_TRACE(tracer(), 500, << "Unable to obtain IO for the object due to object type");
    } else {
      // Stays in place, and appears in the trace, when no openIo hook is set.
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
  // The detector's own values count only for the message's own object (no
  // IO and no object count as the same).
  const bool supplied_object = found_io == object;
  bool supplied = false;
  if (supplied_object && detect.objectMd5 != nullptr && detect.objectMd5Length == 16 && detect.objectSize != 0) {
    bool zeros = true;
    // A hash of sixteen zero bytes is treated as not supplied.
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
    // When the type may not be probed, hashing and the PE test are skipped, but the format is
    // still recognised below if an IO object was found.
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
        // Hashes count only if the whole object was read. With a claimed size of 1000 and 600
        // bytes processed they cover just a part and are dropped, yet the file type is still
        // determined.
        if (claimed == processed) {
          // On a mismatch the supplied size and MD5 stay and the SHA-256 remains zero, so the
          // record never mixes hashes of different data. If they agree, the computed values add
          // the SHA-256.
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
        ObjectIoView view(*io);
        file_type = IsPeImage(&view) ? 1 : 0;
      }
    }
    format_id = RecognizeFormat(*io);
    ORU_TRACE(tracer(), 700, << "IO format is " << format_id);
  }
  if (!taken) ORU_TRACE(tracer(), 500, << "Unable to determine object attributes");
  // The hashes of empty data are fixed values that aren't zero. Clearing them makes an empty
  // object look the same in the record as one whose attributes are unknown.
  if (size == 0) {
    md5.fill(0);
    sha256.fill(0);
  }

  // --- the record ---
  info->eventTime = UnixTimeToBelvokDateTime(static_cast<uint64_t>(static_cast<int64_t>(detect.detectTime)));
  info->threatName = TextOf(detect.threatName);
  {
    IRelatedTimeInfo* raw = nullptr;
    // This service is optional; without it, or when it has no answer, relatedTime keeps its
    // default.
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
  // Second attempt, made when the profile name in the message gave no action and the task has an
  // id. If the task can't be read, or its profile is unknown too, the action stays all ones.
  if (info->actionId == 0xFFFFFFFF && detect.taskId != 0xFFFFFFFF) {
    oru::string16_t task_profile;
    const oru::result_t got = m_access.taskProfile ? m_access.taskProfile(detect.taskId, &task_profile) : kNotSupported;
    if (got < 0) {
      ORU_TRACE(tracer(), 300, << "Failed to get task info by taskid, err = " << HexValue32{got});
    } else {
      info->actionId = ActionIdOf(task_profile);
    }
  }
  if (is_url) {
    info->objectName = ReduceUrlOrEmpty(object_path);
    // The mark goes in front of the name before the reduction, so the two are reduced as one text.
    // For objects of type kUrlObject top_object was never filled, so top is just "seg:" or empty
    // at this point.
    oru::string16_t top = partial ? oru::string16_t(u"seg:") : oru::string16_t();
    top.append(top_object);
    info->topObjectName = ReduceUrlOrEmpty(top);
  } else {
    CrackFilePath(object_path, info);
    info->topObjectName = top_object;
  }
  // Failure here is common, for instance when the message has no process id, and costs the record
  // its application fields but not the sending.
  const oru::result_t app = QueryApplicationInfo(detect.processId, info);
  if (app < 0) ORU_TRACE(tracer(), 500, << "Failed to query application info, err = " << HexValue32{app});
  ORU_TRACE(tracer(), 700,
            << "Object name for statistics: " << info->objectName << " top object name: " << info->topObjectName);
}

}  // namespace statistics

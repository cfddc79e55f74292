#include "product_update/public/product_update_detail.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "contracts/storage/packed_storage.h"
#include "core/lifecycle/product_info.h"
#include "platform_utils/guid_utils.h"
#include "platform_utils/lenient_utf8.h"
#include "platform_utils/path_helpers.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/variant.h"
#include "win32/files/file_trust.h"
#include "win32/processes/handles.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/product_update_detail";
constexpr oru::result_t kNotFound = oru::MakeResult(0x8000004C);
constexpr oru::result_t kInvalidType = oru::MakeResult(0x8000005D);
constexpr oru::result_t kUnexpected = oru::MakeResult(0x80000040);
constexpr oru::result_t kAccessDenied = oru::MakeResult(0x80000005);
constexpr int64_t kMinute = 60LL * 10'000'000LL;

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

oru::result_t TraceFailed(oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, line, expression, rc);
  return rc;
}

std::string Utf8(const std::u16string& text) { return platform_utils::LenientUtf8(text); }

std::u16string Widen(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

void TraceModule(uint32_t level, const std::string& text) { ORU_TRACE(ModuleTracer(), level, << text.c_str()); }

// Leading decimal number as _wtoi reads it: blanks, a sign, digits; 0 without digits.
int32_t LeadingNumber(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > 0x7FFFFFFF) value = 0x80000000LL;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

uint64_t PackVersion(const std::u16string& text) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (i >= text.size() || text[i] < u'0' || text[i] > u'9') break;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
    parts[part] = value;
    if (i >= text.size() || text[i] != u'.') break;
    ++i;
  }
  uint64_t packed = 0;
  for (uint32_t value : parts) packed = (packed << 16) | (value & 0xFFFF);
  return packed;
}

std::atomic<int> g_test_mode{-1};

bool IsGuidText(const std::u16string& text) {
  try {
    platform_utils::StringToGuid(text.c_str());
    return true;
  } catch (...) {
    return false;
  }
}

RegKey MakeKey(oru::IServiceLocator* locator, const oru::string16_t& key, std::u16string node) {
  return RegKey{std::u16string(key.c_str(), key.size()), std::move(node), locator};
}

}  // namespace

oru::result_t ExpandEnvironmentString(oru::IServiceLocator* locator, const char16_t* variable, std::u16string* out) {
  oru::objptr_t<IEnvironment> environment;
  const oru::result_t got = locator != nullptr
                                ? locator->GetInterface(IEnvironment::iid, 0, reinterpret_cast<void**>(environment.put()))
                                : oru::MakeResult(0x80000046);
  if (got < 0 || !environment) throw oru::CheckResultFailedException(kSource, __LINE__, got < 0 ? got : kUnexpected);
  oru::string16_t expanded;
  if (const oru::result_t rc = environment->ExpandEnvironmentVars(variable, &expanded); rc < 0) return rc;
  out->assign(expanded.c_str(), expanded.size());
  if (*out == variable) return kNotFound;
  return 0;
}

std::u16string ExpandEnvironmentStringOrThrow(oru::IServiceLocator* locator, const char16_t* variable) {
  std::u16string value;
  if (const oru::result_t rc = ExpandEnvironmentString(locator, variable, &value); rc != 0) {
    throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  }
  return value;
}

bool IsProductUpdateTest() {
  int known = g_test_mode.load(std::memory_order_acquire);
  if (known < 0) {
    std::u16string value;
    known = ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%ProductUpdateTest%", &value) == 0 &&
                    value == u"1"
                ? 1
                : 0;
    int expected = -1;
    g_test_mode.compare_exchange_strong(expected, known, std::memory_order_acq_rel);
    known = g_test_mode.load(std::memory_order_acquire);
  }
  return known == 1;
}

namespace testing {
void ForgetProductUpdateTestMode() { g_test_mode.store(-1, std::memory_order_release); }
}  // namespace testing

bool HasProductUpdateTestXmlPath() {
  std::u16string value;
  return ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%ProductUpdateTestXmlPath%", &value) == 0;
}

oru::result_t LoadTestXml(ipm::VerCheck* content) {
  std::u16string xmlPath;
  if (const oru::result_t rc =
          ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%ProductUpdateTestXmlPath%", &xmlPath);
      rc != 0) {
    return TraceFailed(rc, __LINE__, "ExpandEnvironmentString(bv_oru::GetSL(), L\"%ProductUpdateTestXmlPath%\", xmlPath)");
  }
  // The offer of this file is installed without asking anyone: only a file
  // that no other account can have planted or changed is read.
  if (const win32::DWORD error = win32::CheckTrustedFile(xmlPath.c_str()); error != 0) {
    TraceModule(300, "product update\tTest XML is not trusted, error: " + std::to_string(error) + ", path: " +
                         Utf8(xmlPath));
    return error == 5 ? kAccessDenied : oru::eFileNotFound;
  }
  ipm::VerCheck loaded;
  if (const oru::result_t rc = LoadObjFromXml(xmlPath, &loaded); rc < 0) {
    return TraceFailed(rc, __LINE__, "LoadObjFromXml<ipm::VerCheck>(xmlPath, content)");
  }
  *content = std::move(loaded);
  return 0;
}

bool ShouldShowNewAgreements() {
  std::u16string value;
  return ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%ShouldShowNewAgreements%", &value) == 0 &&
         value == u"1";
}

int64_t GetProductUpdateStartDelay() {
  std::u16string value;
  if (ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%ProductUpdateStartDelay%", &value) == 0 &&
      !value.empty()) {
    const int32_t minutes = LeadingNumber(value);
    return (minutes < 2 ? 1 : minutes) * kMinute;
  }
  return (IsProductUpdateTest() ? 1 : 15) * kMinute;
}

int32_t GetPcType() {
  std::u16string value;
  if (ExpandEnvironmentString(bv_oru::GetHostServiceLocator(), u"%PcType%", &value) != 0) return 0;
  return LeadingNumber(value);
}

uint32_t GetPcidValue(oru::IServiceLocator* locator) {
  const std::array<uint8_t, 16> bytes = platform_utils::NormalizeGuidHex(ExpandEnvironmentStringOrThrow(locator, u"%PCID%"));
  uint32_t value = 0;
  for (size_t word = 0; word < 4; ++word) {
    value ^= static_cast<uint32_t>(bytes[word * 4]) | static_cast<uint32_t>(bytes[word * 4 + 1]) << 8 |
             static_cast<uint32_t>(bytes[word * 4 + 2]) << 16 | static_cast<uint32_t>(bytes[word * 4 + 3]) << 24;
  }
  return value;
}

std::u16string RegKey::KeyPath() const {
  oru::string16_t path(key.c_str());
  oru::filesystem::PathAppend(path, node.c_str());
  return std::u16string(path.c_str(), path.size());
}

oru::result_t RegKey::GetRegStorage(const std::u16string& path, oru::IStorage** storage, bool create) const {
  oru::objptr_t<oru::IRegistryStorageFactory> regFactory;
  const oru::result_t got = serviceLocator != nullptr
                                ? serviceLocator->GetInterface(oru::IRegistryStorageFactory::iid, 0,
                                                               reinterpret_cast<void**>(regFactory.put()))
                                : oru::MakeResult(0x80000046);
  if (got < 0 || !regFactory) {
    return TraceFailed(got < 0 ? got : kUnexpected, __LINE__, "oru::GetInterface(m_sl, regFactory.Ref())");
  }
  const std::string full = "hklm\\" + Utf8(path);
  return regFactory->CreateRegistryStorage(full.c_str(), storage, create ? 1 : 0);
}

oru::result_t RegKey::GetUint(const char* value_name, uint32_t* value) const {
  oru::objptr_t<oru::IStorage> storage;
  if (const oru::result_t rc = GetRegStorage(KeyPath(), storage.put(), false); rc < 0) {
    return TraceFailed(rc, __LINE__, "GetRegStorage(KeyPath(), storage, false)");
  }
  oru::variant_t var;
  if (const oru::result_t rc = storage->GetValue(value_name, &var, 0); rc < 0) {
    return TraceFailed(rc, __LINE__, "storage->GetValue(valueName, var, 0)");
  }
  if (var.tag() != oru::variant_t::kUInt32) return kInvalidType;
  *value = var.get<uint32_t>();
  return 0;
}

void RegKey::RemoveNode() const {
  oru::objptr_t<oru::IStorage> storage;
  if (GetRegStorage(key, storage.put(), false) < 0 || !storage) return;
  const std::string name = Utf8(node);
  const oru::result_t rc = storage->RemoveChild(name.c_str());
  char code[16];
  std::snprintf(code, sizeof code, "0x%08" PRIx32, static_cast<uint32_t>(rc));
  TraceModule(700, "Remove node " + Utf8(key) + "\\" + name + " result: " + code);
}

RegKey MakeProductTypeUpdateKey(oru::IServiceLocator* locator) {
  std::u16string type;
  ExpandEnvironmentString(locator, u"%ProductType%", &type);
  return MakeKey(locator, platform::ProductInfo::GetInstance().record().maker_registry_root,
                 u"ProductUpdate_" + type);
}

RegKey MakeCommonUpdateKey(oru::IServiceLocator* locator) {
  return MakeKey(locator, platform::ProductInfo::GetInstance().record().maker_registry_root, u"ProductUpdate");
}

RegKey MakeProductUpdateKey(oru::IServiceLocator* locator) {
  return MakeKey(locator, platform::ProductInfo::GetInstance().record().product_registry_key, u"ProductUpdate");
}

std::u16string MakeRegistryKeySwitch(const RegKey& key) { return u" /r" + key.KeyPath(); }

std::u16string MakeOldProductDataDirArg() {
  return Widen(" -old_prod_data_dir=\"") +
         ExpandEnvironmentStringOrThrow(bv_oru::GetHostServiceLocator(), u"%DataFolder%") + u"\"";
}

std::u16string MakeSetupCommandLine(bool with_old_data_dir, const std::u16string& campaign_id, bool keep_protection) {
  std::u16string line;
  if (with_old_data_dir) line += MakeOldProductDataDirArg();
  // The id comes from downloaded content and lands on setup's command line:
  // only a GUID text may pass.
  std::u16string id = campaign_id;
  if (!id.empty() && !IsGuidText(id)) {
    TraceModule(300, "product update\tCampaign id is not a GUID, left out: " + Utf8(id));
    id.clear();
  }
  line += Widen(" /p\"INSTALLED_BY_TFU_CAMPAIGN_ID=") + id + u"\"";
  if (!keep_protection) line += u" /pDAZ_OFF=1";
  line += u" ";
  return line;
}

bool IsVersionLess(const std::u16string& a, const std::u16string& b) {
  if (a.empty() || b.empty()) throw oru::CheckFailedException(kSource, __LINE__);
  return PackVersion(a) < PackVersion(b);
}

bool ShouldSendRandom() {
  if (IsProductUpdateTest()) return true;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::mt19937 generator(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
  std::uniform_int_distribution<int> distribution(1, 5);
  const int number = distribution(generator);
  TraceModule(700, "Should send random value: " + std::to_string(number));
  return number == 1;
}

oru::result_t LoadObjFromXml(const std::u16string& path, const oru::anydescrptr_holder_t<>& object) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return TraceFailed(kUnexpected, __LINE__, "oru::GetInterface(bv_oru::GetSL(), xmlStorageFactory.Ref())");
  oru::objptr_t<IXmlStorageFactory> xmlStorageFactory;
  if (const oru::result_t rc =
          locator->GetInterface(IXmlStorageFactory::iid, 0, reinterpret_cast<void**>(xmlStorageFactory.put()));
      rc < 0 || !xmlStorageFactory) {
    return TraceFailed(rc < 0 ? rc : kUnexpected, __LINE__,
                       "oru::GetInterface(bv_oru::GetSL(), xmlStorageFactory.Ref())");
  }
  oru::objptr_t<oru::IStorage> storage;
  if (const oru::result_t rc = xmlStorageFactory->CreateXmlStorageFromFile(path.c_str(), IXmlStorageFactory::kReadOnly, storage.put()); rc < 0) {
    return TraceFailed(rc, __LINE__, "xmlStorageFactory->CreateXmlStorageFromFile(path, true, storage.Ref())");
  }
  oru::objptr_t<IStructureSerializer> storageSerializer;
  if (const oru::result_t rc =
          locator->GetInterface(IStructureSerializer::iid, 0, reinterpret_cast<void**>(storageSerializer.put()));
      rc < 0 || !storageSerializer) {
    return TraceFailed(rc < 0 ? rc : kUnexpected, __LINE__,
                       "oru::GetInterface(bv_oru::GetSL(), storageSerializer.Ref())");
  }
  if (const oru::result_t rc = storageSerializer->Deserialize(&object, storage.get()); rc < 0) {
    return TraceFailed(rc, __LINE__, "storageSerializer->Deserialize(serobj, storage)");
  }
  return 0;
}

std::shared_ptr<void*> MakeSharedHandle(void* handle) {
  return std::shared_ptr<void*>(new void*(handle), [](void** cell) {
    win32::CloseHandle(*cell);
    delete cell;
  });
}

oru::result_t ManageExceptionWithHostTracer() noexcept {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  if (locator == nullptr) return kUnexpected;
  oru::objptr_t<oru::ITracer> tracer;
  if (locator->GetInterface(oru::ITracer::iid, 0, reinterpret_cast<void**>(tracer.put())) < 0 || !tracer) {
    return kUnexpected;
  }
  return oru::ManageException(tracer.get(), "");
}

}  // namespace bl::product_update

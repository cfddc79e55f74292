#include "updates/msi_api.h"

#include <string>

#include "core/framework/logic_declaration.h"
#include "core/framework/logic_factory_check.h"
#include "platform_utils/raise_text_notification.h"
#include "runtime/exception.h"
#include "runtime/object_impl.h"
#include "runtime/objptr.h"
#include "runtime/text_conversion.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/processes/system_modules.h"
#include "win32/system/last_error.h"

namespace updates {

namespace {

constexpr uint32_t kNoFailure = 0xFFFFFFFF;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kUnknownProduct = 1605;
constexpr uint32_t kRebootsBeforeReport = 3;
constexpr uint32_t kGrowBy = 256;
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr const char16_t* kNoErrorRecordText = u"**MsiFromatRecord errror**";

oru::string16_t Decimal(uint64_t value, bool negative = false) {
  std::string digits = std::to_string(value);
  if (negative) digits.insert(digits.begin(), '-');
  return oru::string16_t(oru::text::Cast<oru::string16_t>(digits.c_str()));
}

oru::string16_t Join(std::initializer_list<oru::string16_t> parts) {
  oru::string16_t text;
  for (const oru::string16_t& part : parts) text += part;
  return text;
}

oru::string16_t Quoted(const oru::string16_t& text) { return Join({u"\"", text, u"\""}); }

// The installer handle of an object, its api and the locator it came from.
class MsiHandle {
 public:
  explicit MsiHandle(oru::IServiceLocator* locator) : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
    void* raw = nullptr;
    const oru::result_t rc = locator->GetInterface(IMsiApi::iid, kMsiApiClassId, &raw);
    if (oru::Failed(rc) || raw == nullptr) {
      throw oru::GetInterfaceException(IMsiApi::iid, kMsiApiSource, 61, oru::Failed(rc) ? rc : oru::eUnexpected);
    }
    m_api.attach(static_cast<IMsiApi*>(raw));
  }
  ~MsiHandle() { Close(); }
  MsiHandle(const MsiHandle&) = delete;
  MsiHandle& operator=(const MsiHandle&) = delete;

  MsiApi& api() { return *static_cast<MsiApi*>(m_api.get()); }
  const MsiFunctions& f() { return api().functions(); }
  win32::MSIHANDLE get() const { return m_handle; }
  // The slot a function fills, its old handle closed first.
  win32::MSIHANDLE* Replace() {
    Close();
    return &m_handle;
  }
  void Set(win32::MSIHANDLE handle) { *Replace() = handle; }

 private:
  void Close() {
    if (m_handle != 0) f().CloseHandle(m_handle);
    m_handle = 0;
  }

  oru::objptr_t<oru::IServiceLocator> m_locator;
  win32::MSIHANDLE m_handle = 0;
  oru::objptr_t<IMsiApi> m_api;
};

// Every installer object: a table, an MsiHandle and a count from 1.
template <class I>
class MsiObject : public oru::ObjectImpl<I> {
 public:
  explicit MsiObject(oru::IServiceLocator* locator) : m_handle(locator) {}

 protected:
  MsiHandle m_handle;
};

// Makes an object; a failure while building it becomes
// CreateInstanceException with its result.
template <class T>
oru::objptr_t<T> Make(oru::IServiceLocator* locator, oru::ITracer* tracer) {
  oru::result_t rc = oru::sOk;
  try {
    return oru::objptr_t<T>(new T(locator));
  } catch (...) {
    rc = oru::ManageException(tracer, "Exception during object construction: ");
  }
  throw oru::CreateInstanceException(kMsiApiSource, 93, oru::Failed(rc) ? rc : oru::eUnexpected);
}

// Reads a text through the installer's buffer protocol: the length passed
// is the text's size + 1, grown to what the installer asks for.
template <class Call>
uint32_t ReadText(oru::string16_t& text, Call call) {
  for (;;) {
    win32::DWORD length = static_cast<win32::DWORD>(text.size()) + 1;
    std::u16string buffer(length, u'\0');
    const uint32_t rc = call(buffer.data(), &length);
    if (rc == kMoreData) {
      text.resize(length);
      continue;
    }
    if (rc == 0) text = oru::string16_t(buffer.data(), length);
    return rc;
  }
}

class MsiRecord final : public MsiObject<IMsiRecord> {
 public:
  using MsiObject::MsiObject;
  win32::MSIHANDLE* Replace() { return m_handle.Replace(); }
  void Set(win32::MSIHANDLE handle) { m_handle.Set(handle); }

  uint32_t GetHandle() override { return m_handle.get(); }
  int32_t GetInteger(uint32_t field) override {
    const int value = m_handle.f().RecordGetInteger(m_handle.get(), field);
    if (value == win32::kMsiNullInteger) {
      throw oru::RuntimeError(kMsiApiSource, 290, Join({u"Failed to get integer property #", Decimal(field)}));
    }
    return value;
  }
  oru::string16_t GetString(uint32_t field) override {
    oru::string16_t text;
    const uint32_t rc = ReadText(text, [&](char16_t* buffer, win32::DWORD* length) {
      return m_handle.f().RecordGetString(m_handle.get(), field, buffer, length);
    });
    if (rc != 0) {
      throw oru::SystemException(kMsiApiSource, 300, m_handle.api().SetLastError(rc),
                                 Join({u"Failed to get string property #", Decimal(field)}));
    }
    return text;
  }
  oru::result_t SetInteger(uint32_t field, int32_t value) override {
    const uint32_t rc = m_handle.f().RecordSetInteger(m_handle.get(), field, value);
    if (rc != 0) {
      throw oru::CheckResultFailedException(
          kMsiApiSource, 310, oru::windows::ResultFromWin32Error(rc),
          Join({u"Failed to set property ", Decimal(field), u" to ",
                Decimal(value < 0 ? 0ull - static_cast<int64_t>(value) : static_cast<uint64_t>(value), value < 0)}));
    }
    return m_handle.api().SetLastError(0);
  }
  oru::result_t SetString(uint32_t field, const oru::string16_t& text) override {
    const uint32_t rc = m_handle.f().RecordSetString(m_handle.get(), field, text.c_str());
    if (rc != 0) {
      throw oru::CheckResultFailedException(kMsiApiSource, 320, oru::windows::ResultFromWin32Error(rc),
                                            Join({u"Failed to set property ", Decimal(field), u" to ", Quoted(text)}));
    }
    return m_handle.api().SetLastError(0);
  }
};

class MsiSummaryInfo final : public MsiObject<IMsiSummaryInfo> {
 public:
  using MsiObject::MsiObject;
  win32::MSIHANDLE* Replace() { return m_handle.Replace(); }

  oru::string16_t GetString(uint32_t property) override {
    oru::string16_t text;
    const uint32_t rc = ReadText(text, [&](char16_t* buffer, win32::DWORD* length) {
      win32::UINT type = 30;  // VT_LPSTR
      return m_handle.f().SummaryInfoGetProperty(m_handle.get(), property, &type, nullptr, nullptr, buffer, length);
    });
    if (rc != 0) {
      throw oru::SystemException(
          kMsiApiSource, 250, m_handle.api().SetLastError(rc),
          Join({u"Failed to read string property ", Decimal(property), u" from SummaryInformation stream"}));
    }
    return text;
  }
};

class MsiView final : public MsiObject<IMsiView> {
 public:
  using MsiObject::MsiObject;
  win32::MSIHANDLE* Replace() { return m_handle.Replace(); }
  void SetTracer(oru::ITracer* tracer) { m_tracer = oru::objptr_t<oru::ITracer>::share(tracer); }
  void SetLocator(oru::IServiceLocator* locator) { m_locator = locator; }

  void Execute(IMsiRecord* parameters) override {
    const uint32_t rc =
        m_handle.f().ViewExecute(m_handle.get(), parameters != nullptr ? parameters->GetHandle() : 0);
    if (rc != 0) throw oru::SystemException(kMsiApiSource, 270, m_handle.api().SetLastError(rc));
  }
  bool Fetch(IMsiRecord** row) override {
    oru::objptr_t<MsiRecord> record = Make<MsiRecord>(m_locator, m_tracer.get());
    const uint32_t rc = m_handle.f().ViewFetch(m_handle.get(), record->Replace());
    if (rc == kNoMoreItems) return false;
    if (rc != 0) throw oru::SystemException(kMsiApiSource, 280, m_handle.api().SetLastError(rc));
    *row = record.detach();
    return true;
  }

 private:
  oru::objptr_t<oru::ITracer> m_tracer;
  oru::IServiceLocator* m_locator = nullptr;
};

class MsiDatabase final : public MsiObject<IMsiDatabase> {
 public:
  MsiDatabase(oru::IServiceLocator* locator) : MsiObject(locator), m_locator(locator) {}
  win32::MSIHANDLE* Replace() { return m_handle.Replace(); }
  void SetTracer(oru::ITracer* tracer) { m_tracer = oru::objptr_t<oru::ITracer>::share(tracer); }

  void OpenSummaryInfo(IMsiSummaryInfo** out) override {
    oru::objptr_t<MsiSummaryInfo> info = Make<MsiSummaryInfo>(m_locator, m_tracer.get());
    const uint32_t rc = m_handle.f().GetSummaryInformation(m_handle.get(), nullptr, 0, info->Replace());
    if (rc != 0) {
      throw oru::SystemException(kMsiApiSource, 230, m_handle.api().SetLastError(rc),
                                 u"Failed to open summary information stream");
    }
    *out = info.detach();
  }
  void OpenView(const oru::string16_t& query, IMsiView** out) override {
    oru::objptr_t<MsiView> view = Make<MsiView>(m_locator, m_tracer.get());
    view->SetTracer(m_tracer.get());
    view->SetLocator(m_locator);
    const uint32_t rc = m_handle.f().DatabaseOpenView(m_handle.get(), query.c_str(), view->Replace());
    if (rc != 0) {
      throw oru::CheckResultFailedException(kMsiApiSource, 240, oru::windows::ResultFromWin32Error(rc),
                                            Join({u"Failed to query ", Quoted(query)}));
    }
    *out = view.detach();
  }

 private:
  oru::IServiceLocator* const m_locator;
  oru::objptr_t<oru::ITracer> m_tracer;
};

}  // namespace

MsiApi::MsiApi(product_platform::LogicContext* context) : LogicImpl(context, "msi") {
  m_reboots_before_failure.Create(GetInterfaceLazy(m_storage_slot), "msi", "RebootsBeforeMsiDllLoadFailure",
                                  kNoFailure, tracer());
}

MsiApi::~MsiApi() {
  if (win32::HMODULE module = m_module.load()) win32::FreeSystemLibrary(module);
}

void MsiApi::AcquireDependencies() {
  GetInterfaceLazy(m_storage_slot);
  GetInterfaceLazy(m_reboots);
}

oru::result_t MsiApi::LocalLocator::GetInterface(oru::iid_t iid, oru::clsid_t clsid, void** out) {
  if (out == nullptr) return oru::eInvalidArgument;
  *out = nullptr;
  if (iid == oru::ITracer::iid && m_owner->tracer() != nullptr) {
    m_owner->tracer()->AddRef();
    *out = m_owner->tracer();
    return oru::sOk;
  }
  if (iid == IMsiApi::iid) {
    IMsiApi* api = m_owner;
    api->AddRef();
    *out = api;
    return oru::sOk;
  }
  ORU_TRACE(m_owner->tracer(), 500,
            << "Interface not found (iid=" << oru::detail::HexValue32(iid) << ", clsid=" << oru::detail::HexValue32(clsid) << ")");
  return oru::kInterfaceNotSupported;
}

oru::result_t MsiApi::TryLoad() {
  std::lock_guard lock(m_load_mutex);
  if (m_module.load() == nullptr) {
    win32::HMODULE module = win32::LoadLibraryA("msi.dll");
    if (module != nullptr) {
      MsiFunctions f;
      bool complete = true;
      auto bind = [&](auto& slot, const char* name) {
        win32::FARPROC address = win32::GetSystemProcAddress(module, name);
        if (address == nullptr) complete = false;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
      };
      bind(f.EnableLog, "MsiEnableLogW");
      bind(f.EnumPatches, "MsiEnumPatchesW");
      bind(f.GetPatchInfo, "MsiGetPatchInfoW");
      bind(f.SetInternalUI, "MsiSetInternalUI");
      bind(f.ApplyPatch, "MsiApplyPatchW");
      bind(f.OpenDatabase, "MsiOpenDatabaseW");
      bind(f.CreateRecord, "MsiCreateRecord");
      bind(f.GetLastErrorRecord, "MsiGetLastErrorRecord");
      bind(f.FormatRecord, "MsiFormatRecordW");
      bind(f.GetSummaryInformation, "MsiGetSummaryInformationW");
      bind(f.SummaryInfoGetProperty, "MsiSummaryInfoGetPropertyW");
      bind(f.DatabaseOpenView, "MsiDatabaseOpenViewW");
      bind(f.ViewExecute, "MsiViewExecute");
      bind(f.ViewFetch, "MsiViewFetch");
      bind(f.RecordGetInteger, "MsiRecordGetInteger");
      bind(f.RecordGetString, "MsiRecordGetStringW");
      bind(f.RecordSetInteger, "MsiRecordSetInteger");
      bind(f.RecordSetString, "MsiRecordSetStringW");
      bind(f.CloseHandle, "MsiCloseHandle");
      if (complete) {
        m_functions = f;
        m_module.store(module);
      } else {
        win32::FreeSystemLibrary(module);
      }
    }
  }
  if (m_module.load() != nullptr) {
    m_reboots_before_failure.Set(kNoFailure);
    return oru::sOk;
  }
  const uint32_t error = win32::GetLastError();
  const oru::result_t result = oru::windows::ResultFromWin32Error(error);
  const oru::string16_t text = Join({u"Failed to load msi.dll: error ", Decimal(error)});
  ORU_TRACE(tracer(), 300, << text);
  const uint32_t reboots = GetInterfaceLazy(m_reboots)->GetRebootsSinceInstall();
  const uint32_t first = m_reboots_before_failure.Get();
  if (first == kNoFailure) {
    m_reboots_before_failure.Set(reboots);
  } else if (reboots - first == kRebootsBeforeReport && m_report_armed.exchange(false)) {
    const oru::string8_t utf8 = oru::text::Utf16ToMultiByte(text);
    diagnostics_text::RaiseTextNotification(utf8.c_str());
  }
  return result;
}

void MsiApi::EnsureLoaded() {
  if (m_module.load(std::memory_order_acquire) != nullptr) return;
  const oru::result_t rc = TryLoad();
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kMsiApiSource, 120, rc);
}

uint32_t MsiApi::GetLastError() { return m_last_error.load(); }

oru::result_t MsiApi::SetLastError(uint32_t error) {
  m_last_error.store(error);
  return error == 0 ? oru::sOk : oru::windows::ResultFromWin32Error(error);
}

oru::result_t MsiApi::EnableLog(uint32_t mode, const oru::string16_t& path, uint32_t attributes) {
  EnsureLoaded();
  return SetLastError(m_functions.EnableLog(mode, path.c_str(), attributes));
}

oru::result_t MsiApi::EnumPatches(const oru::string16_t& product, uint32_t index, oru::string16_t& patch) {
  EnsureLoaded();
  char16_t code[39] = {};
  std::u16string transforms(kGrowBy, u'\0');
  uint32_t rc;
  for (;;) {
    win32::DWORD length = static_cast<win32::DWORD>(transforms.size());
    rc = m_functions.EnumPatches(product.c_str(), index, code, transforms.data(), &length);
    if (rc != kMoreData) break;
    transforms.resize(transforms.size() + kGrowBy);
  }
  if (rc == 0) patch = oru::string16_t(code, 38);
  return SetLastError(rc);
}

oru::string16_t MsiApi::GetPatchInfo(const oru::string16_t& patch, const oru::string16_t& property) {
  EnsureLoaded();
  std::u16string buffer(kGrowBy, u'\0');
  uint32_t rc;
  win32::DWORD length;
  for (;;) {
    length = static_cast<win32::DWORD>(buffer.size());
    rc = m_functions.GetPatchInfo(patch.c_str(), property.c_str(), buffer.data(), &length);
    if (rc != kMoreData) break;
    buffer.resize(buffer.size() + kGrowBy);
  }
  if (rc == 0) return oru::string16_t(buffer.data(), length);
  if (rc == kUnknownProduct) {
    ORU_TRACE(tracer(), 700, << "Patch " << patch << " is not installed.");
    return oru::string16_t();
  }
  throw oru::SystemException(
      kMsiApiSource, 170, SetLastError(rc),
      Join({u"Failed to read patch info property ", property, u" for patch ", patch}));
}

oru::result_t MsiApi::ApplyPatch(const oru::string16_t& package, const oru::string16_t&,
                                 const oru::string16_t& command_line) {
  EnsureLoaded();
  const int previous = m_functions.SetInternalUI(win32::kInstallUiLevelNone, nullptr);
  if (previous == 0) {
    ORU_TRACE(tracer(), 300, << "Failed to change UILevel");
    return kUnspecified;
  }
  const uint32_t rc = m_functions.ApplyPatch(package.c_str(), nullptr, 0, command_line.c_str());
  m_functions.SetInternalUI(previous, nullptr);
  return SetLastError(rc);
}

void MsiApi::OpenDatabase(IMsiDatabase** out, const oru::string16_t& path, uintptr_t persist) {
  EnsureLoaded();
  oru::objptr_t<MsiDatabase> database = Make<MsiDatabase>(&m_local_locator, tracer());
  database->SetTracer(tracer());
  const oru::result_t rc = SetLastError(m_functions.OpenDatabase(path.c_str(), persist, database->Replace()));
  if (rc != oru::sOk) {
    oru::string16_t last = kNoErrorRecordText;
    try {
      oru::objptr_t<MsiRecord> record = Make<MsiRecord>(&m_local_locator, tracer());
      record->Set(m_functions.GetLastErrorRecord());
      if (record->GetHandle() != 0) {
        win32::DWORD length = 0;
        char16_t empty[1] = {0};
        if (m_functions.FormatRecord(0, record->GetHandle(), empty, &length) == kMoreData) {
          std::u16string buffer(length + 1, u'\0');
          win32::DWORD size = length + 1;
          if (m_functions.FormatRecord(0, record->GetHandle(), buffer.data(), &size) == 0) {
            last = oru::string16_t(buffer.data(), size);
          }
        }
      }
    } catch (...) {
      last = kNoErrorRecordText;
    }
    throw oru::CheckResultFailedException(kMsiApiSource, 200, rc,
                                          Join({u"Failed to open msi image ", Quoted(path),
                                                u". LastErrorRecorrd: ", last}));
  }
  *out = database.detach();
}

void MsiApi::CreateRecord(IMsiRecord** out, uint32_t fields) {
  EnsureLoaded();
  oru::objptr_t<MsiRecord> record = Make<MsiRecord>(&m_local_locator, tracer());
  record->Set(m_functions.CreateRecord(fields));
  if (record->GetHandle() == 0) throw oru::CheckFailedException(kMsiApiSource, 210);
  *out = record.detach();
}

void MsiApi::OnProductStarted(bool armed) { m_report_armed.store(armed); }

constinit const product_platform::LogicRegistration kMsiApiRegistration =
    product_platform::DeclareLogic<MsiApi, product_platform::Requires<bl::IPersistentStorage, IRebootCounters>,
                                   product_platform::ChecksSubscriptions<product_platform::RefusalFailsCreation>>(
        {.clsid = kMsiApiClassId});

}  // namespace updates

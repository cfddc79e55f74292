#include "diagnostics/error_reports_uploader.h"

#include <cstdio>
#include <cstring>

#include "core/lifecycle/product_info.h"
#include "diagnostics/error_report_sending.h"
#include "diagnostics/error_reports_sender.h"
#include "diagnostics/public/machine_id.h"
#include "platform_utils/http_client_factory.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/signature_check.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/object_impl.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/processes/handles.h"
#include "win32/system/crt_time.h"
#include "win32/system/guid.h"
#include "win32/system/guid_text.h"

namespace error_reporting {

namespace {

constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr uint32_t kConfigRequestLimit = 10000;

std::string Hex8(oru::result_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

std::string Utf8(const oru::string16_t& text) { return std::string(text_utils::Utf16ToUtf8(text).c_str()); }

oru::string16_t Widen(const oru::string8_t& text) { return text_utils::Utf8ToUtf16(text); }

// The configuration download's sink: an open file written from the start.
class WriteFile final : public oru::ObjectImpl<oru::IIO> {
 public:
  explicit WriteFile(::win32::HANDLE handle) noexcept : m_handle(handle) {}
  oru::result_t Read(void*, uint32_t, uint32_t*) override { return oru::eAccessDenied; }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    ::win32::DWORD done = 0;
    if (!::win32::WriteFile(m_handle, buffer, count, &done, nullptr)) return oru::windows::ResultFromLastError();
    if (written != nullptr) *written = done;
    return oru::sOk;
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    int64_t moved = 0;
    if (!::win32::SetFilePointerEx(m_handle, offset, &moved, origin)) return oru::windows::ResultFromLastError();
    if (position != nullptr) *position = static_cast<uint64_t>(moved);
    return oru::sOk;
  }
  oru::result_t Tell(uint64_t* position) override { return Seek(kCurrent, 0, position); }
  oru::result_t GetSize(uint64_t* size) override {
    int64_t bytes = 0;
    if (!::win32::GetFileSizeEx(m_handle, &bytes)) return oru::windows::ResultFromLastError();
    if (size != nullptr) *size = static_cast<uint64_t>(bytes);
    return oru::sOk;
  }
  oru::result_t SetSize(uint64_t size) override {
    if (Seek(kFromStart, static_cast<int64_t>(size), nullptr) < 0) return oru::windows::ResultFromLastError();
    if (!::win32::SetEndOfFile(m_handle)) return oru::windows::ResultFromLastError();
    return oru::sOk;
  }

 private:
  ~WriteFile() override { ::win32::CloseHandle(m_handle); }
  const ::win32::HANDLE m_handle;
};

// Deletes the temporary configuration on every way out of UploadDump.
class TempFileGuard {
 public:
  explicit TempFileGuard(const oru::string16_t& path) : m_path(path) {}
  ~TempFileGuard() { ::win32::DeleteFileW(m_path.c_str()); }
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  oru::string16_t m_path;
};

}  // namespace

oru::string16_t GuidBytesText(const uint8_t bytes[16]) {
  return ::win32::text::GuidText<oru::string16_t>(bytes, ::win32::text::HexCase::kUpper,
                                                  ::win32::text::GuidBraces::kNone);
}

bool IsHttpsUrl(const std::string& url) noexcept {
  constexpr const char* kScheme = "https://";
  if (url.size() < std::strlen(kScheme)) return false;
  for (size_t i = 0; kScheme[i] != '\0'; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

oru::result_t MakeTempFilePath(oru::string16_t& folder, oru::string16_t& path) {
  return MakeTempReportFilePath(folder, u"dw", path);
}

ErrorReportsUploader::ErrorReportsUploader(oru::IServiceLocator* locator, const char* name, IProductHotfix* hotfix)
    : PrefixedTracerHolder(
          oru::objptr_t<oru::ITracer>(oru::detail::CreatePrefixTracer(
              oru::GetInterfaceChecked<oru::ITracer>(locator).get(), name)),
          oru::objptr_t<oru::IServiceLocator>::share(locator)),
      m_http(std::make_unique<platform_util::HttpClient>(locator, kReportsHttpClientClass, true,
                                                         kReportsUploadOption)),
      m_hotfix(oru::objptr_t<IProductHotfix>::share(hotfix)) {}

ErrorReportsUploader::~ErrorReportsUploader() {
  m_hotfix.reset();
  m_http.reset();
}

oru::string16_t ErrorReportsUploader::Expand(const char16_t* text) {
  oru::objptr_t<IEnvironment> environment;
  if (oru::GetInterface(locator(), environment.put()) < 0 || !environment) return {};
  oru::string16_t out;
  if (environment->ExpandEnvironmentVars(text, &out) < 0) return {};
  if (!out.empty() && out[0] == u'%') return {};
  return out;
}

bool ErrorReportsUploader::Cancel() {
  std::lock_guard lock(m_lock);
  if (m_cancelled) return false;
  m_cancelled = true;
  ORU_TRACE(tracer(), 700, << "Cancel uploading");
  m_http->CancelRequest();
  return true;
}

ProductIdentity ErrorReportsUploader::GetProductIdentity() {
  ProductIdentity identity;
  identity.name = Utf8(GetDumpPrefix(platform::ProductInfo::GetInstance()));
  const std::string version = Utf8(Expand(u"%ProductVersion%"));
  unsigned short parts[4] = {};
  if (std::sscanf(version.c_str(), "%hu.%hu.%hu.%hu", &parts[0], &parts[1], &parts[2], &parts[3]) != 4) {
    throw oru::CheckFailedException(kErrorReportsUploadSource, 120);
  }
  for (size_t k = 0; k < 4; ++k) identity.version[k] = parts[k];
  oru::string16_t hotfix;
  if (m_hotfix && m_hotfix->GetHotfixVersion(hotfix) >= 0 && !hotfix.empty()) {
    identity.version[4] = HotfixToNumber(hotfix[0]);
  }
  return identity;
}

void ErrorReportsUploader::DownloadDumpServerConfig(const oru::string16_t& path) {
  const std::string url = Utf8(Expand(u"%DumpServerConfigUrl%"));
  // Reports leave only for a configuration served over https.
  if (url.empty() || !IsHttpsUrl(url)) {
    throw oru::CheckFailedException(kErrorReportsUploadSource, 160, oru::string16_t(u"Failed to get dumpserver config url"));
  }
  const ::win32::HANDLE handle = ::win32::CreateFileW(path.c_str(), ::win32::GENERIC_WRITE, ::win32::FILE_SHARE_READ,
                                                      nullptr, ::win32::CREATE_ALWAYS, 0, nullptr);
  if (handle == ::win32::INVALID_HANDLE_VALUE) {
    throw oru::CheckResultFailedException(kErrorReportsUploadSource, 165, oru::windows::ResultFromLastError());
  }
  const oru::objptr_t<oru::IIO> sink(new WriteFile(handle));
  const auto client =
      HttpClientFactory::GetHttpClientWithCertificateCheck(locator(), kReportsHttpClientClass, kConfigDownloadOption);
  HttpRequestOptions options;
  options.firstTimeout = kConfigRequestLimit;
  options.secondTimeout = kConfigRequestLimit;
  HttpResponse response;
  ORU_TRACE(tracer(), 700, << "Getting config from " << url);
  const uint32_t kind = kHttpRequestGet;
  const oru::result_t rc =
      client->Request(Widen(oru::string8_t(url.c_str())).c_str(), &options, &kind, sink.get(), nullptr, &response);
  if (rc < 0) throw oru::CheckResultFailedException(kErrorReportsUploadSource, 180, rc);
}

bool ErrorReportsUploader::UploadDump(const oru::string16_t& file, DumpServerReportType kind,
                                      platform_util::HttpCompletionCallback completion,
                                      platform_util::HttpProgressCallback progress) {
  ORU_TRACE(tracer(), 700, << "Ready to send \"" << file << "\" to DumpServer...");
  oru::string16_t folder;
  oru::string16_t temp;
  const oru::result_t made = MakeTempFilePath(folder, temp);
  if (made < 0) throw oru::CheckResultFailedException(kErrorReportsUploadSource, 60, made);
  const TempFileGuard guard(temp);
  DownloadDumpServerConfig(temp);
  DumpServerConfig config;
  const bool loaded = config.LoadFromFile(temp) >= 0;
  const ProductIdentity identity = GetProductIdentity();
  std::string url;
  oru::result_t rc = ChooseUploadTarget(config, loaded, identity, kind,
                                        static_cast<uint32_t>(::win32::_time64(nullptr)), url);
  // A target address that is not https is no address.
  if (rc == 0 && !IsHttpsUrl(url)) rc = 1;
  if (rc != 0) {
    ORU_TRACE(tracer(), 700, << "File will not be uploaded due to dump server config, code " << Hex8(rc));
    return false;
  }
  oru::string16_t target = Widen(oru::string8_t(url.c_str()));
  target.append(MakeUploadName(file, oru::string16_t(u"dump.zip")));
  UploadFile(file, target, std::move(completion), std::move(progress));
  return true;
}

void ErrorReportsUploader::UploadLog(const oru::string16_t& file, const oru::string8_t& traces_url,
                                     const oru::string16_t& srf_number,
                                     platform_util::HttpCompletionCallback completion,
                                     platform_util::HttpProgressCallback progress) {
  ORU_TRACE(tracer(), 700, << "Ready to send \"" << file << "\" to support...");
  const oru::string16_t name = MakeUploadName(file, oru::string16_t(u"log.zip"));
  oru::string16_t url = Widen(traces_url);
  url.push_back(u'/');
  url.append(srf_number);
  url.push_back(u'/');
  url.append(name);
  UploadFile(file, url, std::move(completion), std::move(progress));
}

void ErrorReportsUploader::UploadBetaFeedback(const oru::string16_t& file, const oru::string8_t& beta_url,
                                              platform_util::HttpCompletionCallback completion,
                                              platform_util::HttpProgressCallback progress) {
  ORU_TRACE(tracer(), 700, << "Ready to send beta feedback \"" << file << "\"");
  const oru::string16_t name = MakeUploadName(file, oru::string16_t(u"feedback.zip"));
  oru::string16_t url = Widen(beta_url);
  url.push_back(u'/');
  url.append(name);
  UploadFile(file, url, std::move(completion), std::move(progress));
}

oru::string16_t ErrorReportsUploader::MakeUploadName(const oru::string16_t& file, const oru::string16_t& extension) {
  uint64_t size = 0;
  const oru::result_t rc = oru::filesystem::GetFileSize(file, size);
  if (rc < 0) throw oru::CheckResultFailedException(kErrorReportsUploadSource, 300, rc);
  if (size == 0) throw oru::CheckFailedException(kErrorReportsUploadSource, 301);
  oru::string16_t machine_id;
  oru::objptr_t<diagnostics::IMachineId> service;
  if (oru::GetInterface(locator(), service.put()) >= 0 && service) {
    if (service->GetMachineIdString(machine_id, false) < 0) machine_id.clear();
  }
  char number[32];
  std::snprintf(number, sizeof number, "%u.", static_cast<uint32_t>(size));
  oru::string16_t base = Widen(oru::string8_t(number));
  base.append(machine_id);
  const oru::string16_t path = MakeArchivePath(base, extension);
  const char16_t* first = path.c_str();
  oru::string16_t name(oru::filesystem::FindFileName(first, first + path.size()));
  oru::string16_t cleaned;
  for (const char16_t c : name) {
    if (c != u'{' && c != u'}') cleaned.push_back(c);
  }
  return cleaned;
}

void ErrorReportsUploader::UploadFile(const oru::string16_t& file, const oru::string16_t& url,
                                      platform_util::HttpCompletionCallback completion,
                                      platform_util::HttpProgressCallback progress) {
  {
    std::lock_guard lock(m_lock);
    if (!m_cancelled) {
      ORU_TRACE(tracer(), 700, << "Uploading to \"" << url << "\"...");
      oru::objptr_t<oru::IIO> body;
      const oru::result_t rc = platform_utils::OpenReadOnlyFile(file.c_str(), body.put());
      if (rc < 0) throw oru::CheckResultFailedException(kErrorReportsUploadSource, 340, rc);
      m_http->Upload(url, body.get(), std::move(completion), std::move(progress));
      return;
    }
  }
  completion(kCancelled, oru::string8_t(), oru::string16_t());
}

}  // namespace error_reporting

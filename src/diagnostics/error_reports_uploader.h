// The uploading half of an error-report sending: a crash-dump archive goes to
// the dump server that a freshly downloaded configuration names for this
// product, version and kind of report; a log archive to the support traces
// address under the support request number; a beta-feedback archive to the
// beta-feedback address. Uploads start asynchronously through the module's
// HTTP client; their completion and progress reach the callbacks given.
//
// Only https addresses are used, for the configuration and for every target:
// the module's certificate check then judges the server.
//
// Threading: the entry points run on the sending thread; Cancel comes from
// any other. The lock makes "not cancelled, start the upload" atomic against
// "cancel, stop the upload in flight".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/lifecycle/product_information_provider.h"
#include "diagnostics/dump_server_config.h"
#include "platform_utils/http_client.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"
#include "runtime/prefix_tracer.h"
#include "runtime/service_locator.h"

namespace error_reporting {

inline constexpr const char* kErrorReportsUploadSource = "zad_platform/src/bl_lib/logic/error_report/error_reports_upload";
inline constexpr uint32_t kReportsHttpClientClass = 0x635AEB7D;
// The host client options of the uploads and of the configuration download.
inline constexpr uint32_t kReportsUploadOption = 1;
inline constexpr uint32_t kConfigDownloadOption = 2;

// The temp folder (when `folder` is empty) + "dw" + a new GUID text: 0,
// 0x80000044 for a path over 260 characters, 0x80010103 for a folder that is
// not one, another failure as it came.
oru::result_t MakeTempFilePath(oru::string16_t& folder, oru::string16_t& path);
// A GUID's 16 bytes in memory order, upper-case, grouped 8-4-4-4-12.
oru::string16_t GuidBytesText(const uint8_t bytes[16]);
// Whether the address starts with "https://" (any case).
bool IsHttpsUrl(const std::string& url) noexcept;

class ErrorReportsUploader : public oru::detail::PrefixedTracerHolder {
 public:
  ErrorReportsUploader(oru::IServiceLocator* locator, const char* name, IProductHotfix* hotfix);
  ~ErrorReportsUploader() override;
  ErrorReportsUploader(const ErrorReportsUploader&) = delete;
  ErrorReportsUploader& operator=(const ErrorReportsUploader&) = delete;

  // A path whose file name is the product's report name ending in
  // "<base>.<extension>".
  virtual oru::string16_t MakeArchivePath(const oru::string16_t& base_name, const oru::string16_t& extension) = 0;

  // True when an upload was started (or refused as cancelled); false when
  // the configuration names no target.
  bool UploadDump(const oru::string16_t& file, DumpServerReportType kind,
                  platform_util::HttpCompletionCallback completion, platform_util::HttpProgressCallback progress);
  void UploadLog(const oru::string16_t& file, const oru::string8_t& traces_url, const oru::string16_t& srf_number,
                 platform_util::HttpCompletionCallback completion, platform_util::HttpProgressCallback progress);
  void UploadBetaFeedback(const oru::string16_t& file, const oru::string8_t& url,
                          platform_util::HttpCompletionCallback completion,
                          platform_util::HttpProgressCallback progress);

  ProductIdentity GetProductIdentity();
  // "<size>.<machine id>" as the archive name for `extension`, its last
  // component without braces.
  oru::string16_t MakeUploadName(const oru::string16_t& file, const oru::string16_t& extension);

 protected:
  // Sets the cancelled flag once and stops the upload in flight; false when
  // it was already set.
  bool Cancel();
  // The expansion of a product variable; empty when it fails or is left as
  // written.
  oru::string16_t Expand(const char16_t* text);

 private:
  void DownloadDumpServerConfig(const oru::string16_t& path);
  void UploadFile(const oru::string16_t& file, const oru::string16_t& url,
                  platform_util::HttpCompletionCallback completion, platform_util::HttpProgressCallback progress);

  std::mutex m_lock;
  bool m_cancelled = false;
  std::unique_ptr<platform_util::HttpClient> m_http;
  oru::objptr_t<IProductHotfix> m_hotfix;
};

}  // namespace error_reporting

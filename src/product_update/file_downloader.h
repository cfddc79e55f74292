// Fetches one file over HTTP and accepts it only when it is a module signed
// by the product's maker. A partial download is kept beside the path
// ("<path>.part") and resumed with a range request; the program appears at
// its path only once it has verified. Cancel cuts the current transfer;
// Stop ends the downloader for good.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform_utils/public/http_client.h"
#include "runtime/objptr.h"
#include "win32/system/types.h"

namespace bl::product_update {

class FileDownloader {
 public:
  // The results of Download.
  static constexpr int32_t kStopped = -1;
  static constexpr int32_t kDone = 0;
  static constexpr int32_t kFailed = 1;
  static constexpr int32_t kNotFound = 2;
  static constexpr int32_t kBadSignature = 3;

  explicit FileDownloader(uintptr_t context);
  ~FileDownloader();
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;

  // 0 when the steps ran to their end, whatever *result says; else the code
  // of what stopped them (traced).
  oru::result_t Download(const std::u16string& url, const std::u16string& path, int32_t* result);
  void CancelDownloading();
  void Stop();

  // True when the file is a module of the maker: both signature bits and the
  // maker's exact organisation, else the module checker's word.
  static bool IsMakerModule(const std::u16string& path);

 private:
  void Transfer(const std::u16string& url, oru::IIO* file, int32_t* result);
  void ReleaseRequest();

  uintptr_t m_context;
  std::mutex m_lock;
  bool m_stopped = false;
  oru::objptr_t<IHttpClient> m_client;
  oru::objptr_t<IHttpRequestController> m_request;
  oru::objptr_t<IHttpRequestProgress> m_progress;
  win32::HANDLE m_request_ended = nullptr;
};

}  // namespace bl::product_update

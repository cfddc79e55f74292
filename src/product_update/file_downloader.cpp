/*
 * Downloads a file over HTTP, resumes an earlier partial transfer and puts the file in place only
 * after its signature was checked. Download prepares the folder, opens the ".part" file and calls
 * Transfer, which starts the asynchronous request and waits for a DownloadResponseSink to report
 * its end. IsMakerModule then decides whether the part is moved to its final path or deleted. Stop
 * and CancelDownloading may come from other threads meanwhile: m_lock guards the request, the
 * client and m_stopped, and m_request_ended tells Stop that the transfer has let its request go.
 */
#include "product_update/file_downloader.h"

#include <string>
#include <vector>

#include "core/components/module_checker.h"
#include "platform_utils/http_client_factory.h"
#include "platform_utils/lenient_utf8.h"
#include "platform_utils/signature_check.h"
#include "platform_utils/windows_version.h"
#include "product_update/public/module_information.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/file_factory.h"
#include "runtime/module_tracer.h"
#include "runtime/object_impl.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/file_trust.h"
#include "win32/files/files.h"
#include "win32/files/move_file.h"
#include "win32/processes/events.h"
#include "win32/processes/handles.h"
#include "win32/processes/named_pipes.h"
#include "win32/system/last_error.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/file_downloader";
// The one result of VerifySignature that sends IsMakerModule on to its second checker.
constexpr oru::result_t kNotInitialized = oru::MakeResult(0x8000006B);

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

std::string Utf8(const std::u16string& text) { return platform_utils::LenientUtf8(text); }

// Builds a failure code from the low 16 bits: error 5 becomes 0x80070005. Even error 0 gives a
// negative value, so a failed call that set no error still counts as a failure.
oru::result_t FromWin32(win32::DWORD error) { return static_cast<oru::result_t>(0x80070000u | (error & 0xFFFF)); }

void Check(bool ok, uint32_t line) {
  // The last error belongs to the latest system call, so nothing may come between the failed call
  // and this check.
  if (!ok) throw oru::CheckResultFailedException(kSource, line, FromWin32(win32::GetLastError()));
}

void CheckResult(oru::result_t rc, uint32_t line) {
  if (rc < 0) throw oru::CheckResultFailedException(kSource, line, rc);
}

void TraceFailed(oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, line, expression, rc);
}

// The file seen from the end of its present part: the HTTP layer writes from
// its offset 0 and the bytes land after what is already there.
class OffsetFileView final : public oru::ObjectImpl<oru::IIO> {
 public:
  // With a base of 1000, a seek to 0 from the start lands at 1000 and reports 0, a file of 1500
  // bytes shows a size of 500, and SetSize(200) leaves 1200 bytes.
  OffsetFileView(oru::IIO* file, uint64_t base) : m_file(oru::objptr_t<oru::IIO>::share(file)), m_base(base) {}

  // Reads and writes go straight through, as the view keeps no position of its own. It shares the
  // file's position, which Transfer therefore moves to the end before the request starts.
  oru::result_t Read(void* buffer, uint32_t count, uint32_t* read) override { return m_file->Read(buffer, count, read); }
  oru::result_t Write(const void* buffer, uint32_t count, uint32_t* written) override {
    return m_file->Write(buffer, count, written);
  }
  oru::result_t Seek(uint32_t origin, int64_t offset, uint64_t* position) override {
    uint64_t at = 0;
    const oru::result_t rc =
        m_file->Seek(origin, origin == kFromStart ? offset + static_cast<int64_t>(m_base) : offset, &at);
    if (rc >= 0 && position != nullptr) *position = at - m_base;
    return rc;
  }
  oru::result_t Tell(uint64_t* position) override {
    uint64_t at = 0;
    const oru::result_t rc = m_file->Tell(&at);
    if (rc >= 0) *position = at - m_base;
    return rc;
  }
  oru::result_t GetSize(uint64_t* size) override {
    uint64_t whole = 0;
    const oru::result_t rc = m_file->GetSize(&whole);
    if (rc >= 0) *size = whole - m_base;
    return rc;
  }
  oru::result_t SetSize(uint64_t size) override { return m_file->SetSize(size + m_base); }
  oru::result_t Flush() override { return m_file->Flush(); }

 private:
  oru::objptr_t<oru::IIO> m_file;
  uint64_t m_base;
};

// The outcome of one request.
class DownloadResponseSink final : public oru::ObjectImpl<IHttpRequestCallback> {
 public:
  // A manual-reset event stays set, so Wait returns at once when the answer came before the
  // waiting began.
  DownloadResponseSink() : m_done(win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr)) {}
  ~DownloadResponseSink() override { win32::CloseHandle(m_done); }

  oru::result_t OnResponse(const char16_t*, const HttpResponse* response, void*) override {
    {
      std::lock_guard lock(m_mutex);
      m_result = 0;
      m_status = response->statusCode;
      for (const HttpHeader& header : response->headers) {
        // Copied into own strings, because the response is only lent for this call and Transfer
        // reads the headers later on another thread.
        m_headers.emplace_back(std::string(header.name.data(), header.name.size()),
                               std::string(header.value.data(), header.value.size()));
      }
    }
    // Set only after the fields are stored, so a thread woken by Wait finds the whole outcome.
    win32::SetEvent(m_done);
    return 0;
  }
  oru::result_t OnError(const char16_t*, oru::result_t code) override {
    {
      std::lock_guard lock(m_mutex);
      // A code that is not negative would look like success to Transfer, so it is replaced by a
      // failure.
      m_result = code < 0 ? code : oru::MakeResult(0x8000004B);
    }
    win32::SetEvent(m_done);
    return 0;
  }

  // Has no time limit and ends only through OnResponse or OnError. Stop depends on this too: a
  // cancelled request has to report back through one of them.
  win32::DWORD Wait() { return win32::WaitForSingleObjectEx(m_done, win32::INFINITE, win32::kFalse); }
  oru::result_t result() {
    std::lock_guard lock(m_mutex);
    return m_result;
  }
  uint16_t status() {
    std::lock_guard lock(m_mutex);
    return m_status;
  }
  std::vector<std::pair<std::string, std::string>> headers() {
    std::lock_guard lock(m_mutex);
    return m_headers;
  }

 private:
  win32::HANDLE m_done;
  // Apart from the downloader's m_lock, so a callback made during Cancel, while m_lock is held,
  // does not block.
  std::mutex m_mutex;
  oru::result_t m_result = oru::MakeResult(0x8000004B);
  uint16_t m_status = 0;
  std::vector<std::pair<std::string, std::string>> m_headers;
};

std::u16string ParentOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"\\/");
  // "C:\a\b" gives "C:\a", and "C:" gives an empty string, which ends the recursion in
  // MakeOwnFolder.
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// Every missing folder is made the service's own; the folder that holds the
// download must be one that nobody else can write into.
void MakeOwnFolder(const std::u16string& folder) {
  if (folder.empty()) return;
  if (win32::GetFileAttributesW(folder.c_str()) == win32::INVALID_FILE_ATTRIBUTES) {
    // The parent is made first, so the chain grows from the outermost missing folder inwards.
    MakeOwnFolder(ParentOf(folder));
    // Somebody else may have created the folder since the attribute test. That is no error here,
    // because the check below judges the folder either way.
    if (!win32::CreatePrivateDirectoryW(folder.c_str()) && win32::GetLastError() != win32::kErrorAlreadyExists) {
      Check(false, __LINE__);
    }
  }
  // Applies to folders that were already there as well as to new ones. The added name makes the
  // path one of an entry inside the folder; a result other than 0 is a Win32 error and ends the
  // download.
  const win32::DWORD trust = win32::CheckTrustedFolder((folder + u"\\x").c_str());
  if (trust != 0) throw oru::CheckResultFailedException(kSource, __LINE__, FromWin32(trust));
}

// Besides the answer, `rc` tells how it came about: 0 for a match, 1 for a signature that was read
// but not accepted, negative when the file could not be judged.
bool VerifySignature(const std::u16string& filePath, IModuleInfoProvider& moduleInfoProvider, oru::result_t* rc) {
  oru::objptr_t<IModuleInfo> info;
  *rc = moduleInfoProvider.GetModuleInfoByPath(filePath.c_str(), info.put());
  if (*rc < 0 || !info) {
    // A call that succeeds without giving an object must not pass as success, so it becomes an
    // error.
    if (*rc >= 0) *rc = oru::eUnexpected;
    TraceFailed(*rc, __LINE__, "moduleInfoProvider.GetModuleInfoByPath(filePath.c_str(), info.Ref())");
    ORU_TRACE(ModuleTracer(), 300, << "VerifySignature - can't get item module info: " << Utf8(filePath).c_str());
    return false;
  }
  ModuleSignature signature;
  *rc = info->GetSignature(&signature);
  if (*rc < 0) {
    TraceFailed(*rc, __LINE__, "info->GetSignature(signature)");
    ORU_TRACE(ModuleTracer(), 300, << "VerifySignature - can't item signature " << Utf8(filePath).c_str());
    return false;
  }
  // Both bits, and the maker's own organisation exactly: a name that only
  // contains the maker's letters belongs to someone else.
  const uint32_t needed = ModuleSignature::kSigned | ModuleSignature::kTrustedRoot;
  if ((signature.flags & needed) == needed &&
      platform_utils::IsMakerSignatureSubject(std::u16string_view(signature.signer.c_str(), signature.signer.size()))) {
    ORU_TRACE(ModuleTracer(), 700, << "VerifySignature - module checked successfully: " << Utf8(filePath).c_str());
    *rc = 0;
    return true;
  }
  ORU_TRACE(ModuleTracer(), 300, << "VerifySignature - module have invalid signature: " << Utf8(filePath).c_str());
  *rc = 1;
  return false;
}

}  // namespace

bool FileDownloader::IsMakerModule(const std::u16string& path) {
  oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
  // Declared at this level so that an acquired guard is held until the function returns, across
  // both ways of checking.
  oru::objptr_t<oru::IObject> guard;
  if (locator != nullptr && platform_utils::IsOsVersionAtLeast6(1)) {
    oru::objptr_t<ISignatureCheckGuard> guards;
    if (locator->GetInterface(ISignatureCheckGuard::iid, 0, reinterpret_cast<void**>(guards.put())) == 0 && guards) {
      guards->AcquireGuard(0, guard.put());
    }
  }
  if (locator != nullptr) {
    oru::objptr_t<IModuleInfoProvider> provider;
    if (locator->GetInterface(IModuleInfoProvider::iid, 0, reinterpret_cast<void**>(provider.put())) == 0 && provider) {
      oru::result_t rc = 0;
      const bool verified = VerifySignature(path, *provider, &rc);
      // Any other outcome is final, a rejection and a read error included. Only a provider that is
      // not initialised leaves the decision to the module checker below.
      if (rc != kNotInitialized) return verified;
    }
  }
  oru::objptr_t<IModuleChecker> moduleChecker;
  const oru::result_t got =
      locator != nullptr
          ? locator->GetInterface(IModuleChecker::iid, 0, reinterpret_cast<void**>(moduleChecker.put()))
          : oru::MakeResult(0x80000001);
  if (got < 0 || !moduleChecker) {
    TraceFailed(got < 0 ? got : oru::eUnexpected, __LINE__, "oru::GetInterface(bv_oru::GetSL(), moduleChecker.Ref())");
    ORU_TRACE(ModuleTracer(), 300, << "IModuleChecker module is unavailable");
    // Without a checker nothing can be proved about the file, so it counts as not the maker's.
    return false;
  }
  const oru::result_t rc = moduleChecker->CheckModuleSign(oru::string16_t(path.c_str()));
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "moduleChecker->CheckModuleSign(filePath)");
    ORU_TRACE(ModuleTracer(), 300, << "Check module sign failed.");
    return false;
  }
  ORU_TRACE(ModuleTracer(), 700, << "Module Signature Ok.");
  return true;
}

FileDownloader::FileDownloader(uintptr_t context)
    : m_context(context), m_request_ended(win32::CreateEventA(nullptr, win32::kTrue, win32::kFalse, nullptr)) {
  if (m_request_ended == nullptr) throw oru::CheckResultFailedException(kSource, __LINE__, oru::eOutOfMemory);
}

FileDownloader::~FileDownloader() {
  // Waits for a running request to be released, so the event handle below is not closed while Stop
  // still waits on it.
  Stop();
  win32::CloseHandle(m_request_ended);
  std::lock_guard lock(m_lock);
  m_progress.reset();
  m_request.reset();
  m_client.reset();
}

// The returned code and `result` say different things: errors thrown on the way come back as the
// code, while a finished attempt returns 0 and has its outcome in `result`. Look at the code
// first, since a failed move leaves kDone in `result`.
oru::result_t FileDownloader::Download(const std::u16string& url, const std::u16string& path, int32_t* result) {
  *result = kStopped;
  // The framework's formatter takes 8-bit texts only: both go as UTF-8.
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tStart downloading %s to %s", Utf8(url).c_str(),
                                 Utf8(path).c_str());
  try {
    if (!path.empty()) MakeOwnFolder(ParentOf(path));
    // A file that is already in place and passes the check saves the transfer. One that does not
    // pass stays until a verified part replaces it.
    if (win32::GetFileAttributesW(path.c_str()) != win32::INVALID_FILE_ATTRIBUTES && IsMakerModule(path)) {
      *result = kDone;
      return 0;
    }
    // The transfer goes beside the path and takes its place only once it
    // verified, so nothing unchecked ever stands where setup is started from.
    const std::u16string part = path + u".part";
    const bool present = win32::GetFileAttributesW(part.c_str()) != win32::INVALID_FILE_ATTRIBUTES;
    {
      // The inner block lets go of the file before the part is checked, moved or deleted below.
      oru::objptr_t<oru::IFileFactory> files;
      oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
      CheckResult(locator != nullptr ? locator->GetInterface(oru::IFileFactory::iid, oru::IFileFactory::kClassId,
                                                             files.put_void())
                                     : oru::eNotFound,
                  __LINE__);
      // Read too: the size and the end are read back before the transfer.
      oru::objptr_t<oru::IIO> file;
      // When no part was found, CREATE_NEW makes the call fail if a file has turned up under that
      // name since, so foreign content is not taken for an earlier part.
      CheckResult(files->Open(part.c_str(), oru::IFileFactory::kRead | oru::IFileFactory::kWrite, 1,
                              present ? win32::OPEN_ALWAYS : win32::CREATE_NEW, win32::FILE_ATTRIBUTE_NORMAL,
                              file.put()),
                  __LINE__);
      Transfer(url, file.get(), result);
      CheckResult(file->Flush(), __LINE__);
    }
    // After any other outcome the part stays, and the next call goes on from its end.
    if (*result == kDone) {
      if (IsMakerModule(part)) {
        Check(win32::MoveFileExW(part.c_str(), path.c_str(), win32::MOVEFILE_REPLACE_EXISTING), __LINE__);
      } else {
        *result = kBadSignature;
        // A rejected part must go: if it stayed, the next call would ask only for the bytes after
        // it and build on the same bad content.
        Check(win32::DeleteFileW(part.c_str()), __LINE__);
      }
    }
    return 0;
  } catch (...) {
    return ManageExceptionWithHostTracer();
  }
}

void FileDownloader::Transfer(const std::u16string& url, oru::IIO* file, int32_t* result) {
  *result = kStopped;
  uint64_t size = 0;
  CheckResult(file->GetSize(&size), __LINE__);
  HttpRequestOptions options;
  if (size != 0) {
    // A part of 1000 bytes holds offsets 0 to 999, so "bytes=1000-" asks for the rest. An empty
    // part sends no range, and the whole file is then the expected answer.
    const std::string range = "bytes=" + std::to_string(size) + "-";
    options.headers.push_back(HttpHeader{oru::string8_t("Range"), oru::string8_t(range.c_str())});
  }
  CheckResult(file->Seek(oru::IIO::kFromEnd, 0, nullptr), __LINE__);
  {
    std::lock_guard lock(m_lock);
    // Made on first use and kept for later transfers.
    if (!m_client) m_client = HttpClientFactory::GetHttpClientWithCertificateCheck(bv_oru::GetHostServiceLocator(), 0, 2);
  }
  options.headers.push_back(HttpHeader{oru::string8_t("Cache-Control"), oru::string8_t("no-cache")});
  // The event is still set from an earlier transfer. Left so, Stop would return while the new
  // request is running.
  Check(win32::ResetEvent(m_request_ended), __LINE__);

  struct Release {
    FileDownloader* self;
    // Runs on each way out from here, throws included. Without it Stop would wait for ever on
    // m_request_ended.
    ~Release() { self->ReleaseRequest(); }
  } release{this};

  oru::objptr_t<DownloadResponseSink> sink(new DownloadResponseSink());
  // Held until the request has ended: the HTTP layer writes into it meanwhile.
  oru::objptr_t<oru::IIO> view(new OffsetFileView(file, size));
  {
    std::lock_guard lock(m_lock);
    // Tested under the same lock that covers the start of the request. Either Stop came first and
    // nothing is started, or Stop finds m_request set and can cancel it.
    if (m_stopped) return;
    const uint32_t kind = kHttpRequestGet;
    CheckResult(m_client->RequestAsync(url.c_str(), &options, &kind, view.get(), nullptr, sink.get(), m_request.put()),
                __LINE__);
    CheckResult(m_request->QueryInterface(IHttpRequestProgress::iid, reinterpret_cast<void**>(m_progress.put())),
                __LINE__);
  }
  // Waits without m_lock, since CancelDownloading and Stop need that lock to cancel the request.
  const win32::DWORD waited = sink->Wait();
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tWait result: %x", waited);
  bool stopped;
  {
    std::lock_guard lock(m_lock);
    stopped = m_stopped;
  }
  // Leaves kStopped in `result`. CancelDownloading does not set m_stopped, so a request that it
  // ends with an error comes out as kFailed below.
  if (stopped) return;
  if (sink->result() < 0) {
    *result = kFailed;
    return;
  }
  const uint16_t status = sink->status();
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tStatus code: %u", static_cast<unsigned>(status));
  for (const auto& [name, value] : sink->headers()) {
    bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tHeader: %s, value: %s", name.c_str(), value.c_str());
  }
  // The server kept to the range, so the new bytes already stand right after the old ones.
  if (status == 206) {
    *result = kDone;
  } else if (status == 200) {
    // A whole file answering a range request: what came is the file from its
    // first byte, written after the old part; it takes the old part's place.
    if (size != 0) {
      uint64_t total = 0;
      CheckResult(file->GetSize(&total), __LINE__);
      std::vector<uint8_t> chunk(64 * 1024);
      // With an old part of 1000 bytes and a new file of 5000, the total is 6000: the bytes from
      // 1000 on move down to 0 in chunks. Going from front to back is needed, as each write then
      // covers only bytes that were already read.
      for (uint64_t moved = 0; moved < total - size;) {
        // Reading and writing share one file position, so it is set anew before each of them.
        CheckResult(file->Seek(oru::IIO::kFromStart, static_cast<int64_t>(size + moved), nullptr), __LINE__);
        uint32_t read = 0;
        CheckResult(file->Read(chunk.data(), static_cast<uint32_t>(chunk.size()), &read), __LINE__);
        if (read == 0) break;
        CheckResult(file->Seek(oru::IIO::kFromStart, static_cast<int64_t>(moved), nullptr), __LINE__);
        uint32_t written = 0;
        CheckResult(file->Write(chunk.data(), read, &written), __LINE__);
        moved += read;
      }
      // Cuts off the tail that the move left behind: 6000 - 1000 leaves the 5000 bytes of the new
      // file.
      CheckResult(file->SetSize(total - size), __LINE__);
    }
    *result = kDone;
  } else if (status == 416) {
    // The range starts at or past the end of the file, as when an earlier run got all bytes but
    // did not finish. The answer's body is cut off again, and the signature check in Download
    // decides whether the part is really whole.
    CheckResult(file->SetSize(size), __LINE__);
    *result = kDone;
  } else if (status == 404) {
    *result = kNotFound;
    // The body of an error answer was written after the old part. Cutting back to the old size
    // keeps it from becoming part of the file on the next resume.
    CheckResult(file->SetSize(size), __LINE__);
  } else {
    *result = kFailed;
    CheckResult(file->SetSize(size), __LINE__);
  }
}

void FileDownloader::ReleaseRequest() {
  {
    std::lock_guard lock(m_lock);
    m_progress.reset();
    m_request.reset();
  }
  // Comes after the pointers are cleared, so when Stop wakes up the request is already released.
  win32::SetEvent(m_request_ended);
}

void FileDownloader::CancelDownloading() {
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tFileDownloader::CancelDownloading");
  std::lock_guard lock(m_lock);
  // Holding the lock keeps ReleaseRequest from clearing m_request during the call. This ends only
  // the current request and does not wait for it; a later Download can start a new one.
  if (!m_stopped && m_request) {
    const oru::result_t rc = m_request->Cancel();
    bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tFileDownloader::CancelDownloading request cancel res: %x",
                                   static_cast<unsigned>(rc));
  }
}

void FileDownloader::Stop() {
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tFileDownloader::Stop");
  std::unique_lock lock(m_lock);
  if (m_stopped) return;
  // Nothing here sets this back, so each later transfer ends before it sends a request.
  m_stopped = true;
  // Without a request nobody would set the event, so there must be no wait.
  if (!m_request) return;
  const oru::result_t rc = m_request->Cancel();
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tFileDownloader::Stop request cancel res: %x",
                                 static_cast<unsigned>(rc));
  // ReleaseRequest takes this lock before it sets the event. Waiting with the lock held would
  // block both threads for ever.
  lock.unlock();
  const win32::DWORD waited = win32::WaitForSingleObjectEx(m_request_ended, win32::INFINITE, win32::kFalse);
  bv_oru::CallBelvokRootFunction(nullptr, 500, "product update\tFileDownloader::Stop event wait res: %x", waited);
}

}  // namespace bl::product_update

// One sending of error reports, run on a thread of its own: the extra files
// a report needs join the settings' files (system information, the .NET
// debugging files of a full user-interface dump, the detection databases),
// all is packed into ZIP archives with a "metadata.json" entry, each archive
// is uploaded and waited for, the sent files are deleted, and the stage, an
// overall percentage and the result reach the observer.
//
// A sending that saves to the caller's own file (reportsFileName) acts on
// that path only as the caller: it needs the caller's impersonation token,
// deletes and creates the file impersonating it, and never writes through a
// link there.
//
// Threading: Run on the sending thread, once; Stop from any other thread,
// after Run was started; it returns when Run has ended. RequestStop, from
// any thread, the sending thread too, only asks. Upload callbacks
// come on host threads and only hand their progress and result to the
// waiting run, which tells the observer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/error_report_sending.h"
#include "diagnostics/error_reports_uploader.h"
#include "diagnostics/public/error_reports.h"
#include "platform_utils/user_token.h"
#include "platform_utils/zipper.h"
#include "runtime/basic_string.h"
#include "runtime/objptr.h"

namespace error_reporting {

inline constexpr const char* kErrorReportsSenderSource = "zad_platform/src/bl_lib/logic/error_report/error_reports_sender";
// The .NET framework folder and the limit of the detection databases'
// estimated packed size.
inline constexpr const char16_t* kDotNetFrameworkRegistryPath = u"%SystemRoot%\\Microsoft.NET\\Framework\\v4.0.30319\\";
inline constexpr uint64_t kMaximumPackedDetectsFilesSize = 0x180000;
inline constexpr const char* kDumpMarker = "Dump on non-critical (continuable) exception successfully created";

// The temp folder (when `folder` is empty) + name + a new GUID text: 0,
// 0x80000044 over 260 characters, 0x80010103 for a folder that is not one.
oru::result_t MakeTempReportFilePath(oru::string16_t& folder, const oru::string16_t& name, oru::string16_t& path);
// Whether `part` occurs in `text`, A-Z compared as a-z.
bool ContainsNoCaseAscii(const oru::string16_t& text, const char16_t* part) noexcept;

struct TraceChunk {
  uint64_t offset = 0;
  uint64_t size = 0;
};

class ErrorReportsSender final : public ErrorReportsUploader {
 public:
  // A sending to the caller's file (send types 0, 1 and 3) on a thread that
  // does not impersonate its caller throws
  // oru::CheckResultFailedException 0x80000045.
  ErrorReportsSender(oru::IServiceLocator* locator, IReportsSendingObserver* observer, IProductHotfix* hotfix,
                     const ErrorReportsSenderSettings& settings);
  ~ErrorReportsSender() override;

  void Run();
  void Stop();
  // The run ends at its next cancel test; nothing waits for it.
  void RequestStop();

  oru::string16_t MakeArchivePath(const oru::string16_t& base_name, const oru::string16_t& extension) override;
  bool IsStopRequested() const noexcept { return m_stop_requested.load() != 0; }
  bool HasFileType(uint32_t type) const noexcept { return error_reporting::HasFileType(m_settings, type); }
  const ErrorReportsSenderSettings& settings() const noexcept { return m_settings; }
  ErrorReportsSenderSettings& mutable_settings() noexcept { return m_settings; }

  // Extra files.
  void SaveSystemInfo();
  void AddClrDebugFiles();
  bool HasGuiFullDump() const;
  void AddClrInfoFile(const oru::string16_t& framework_folder);
  oru::result_t GetClrModuleInfo(const oru::string16_t& path, uint64_t& image_size, uint64_t& time_stamp,
                                 uint64_t& file_version);
  oru::result_t WriteClrInfoFile(const oru::string16_t& path, uint64_t image_size, uint64_t time_stamp,
                                 uint64_t file_version);
  void AddDetectsFiles();

  // Archives.
  std::vector<ReportArchive> PackReports();
  void PackFilesByMask(const oru::string16_t& path, uint32_t mask, bool impersonate);
  bool PackToArchive(const oru::string16_t& path, uint32_t mask, bool impersonate);
  bool PackFilesOfTypes(zipper::ZipWriter& archiver, uint32_t mask);
  bool AddAdditionalFiles(zipper::ZipWriter& archiver, const ReportFileToSend& file);
  std::vector<TraceChunk> SplitTraceFile(const oru::string16_t& path, uint64_t size);
  void AddTraceChunk(uint64_t start, uint64_t end, std::vector<TraceChunk>& chunks) const;
  void AddHeadAndTailChunks(uint64_t start, uint64_t end, std::vector<TraceChunk>& chunks) const;
  bool PackFeedbackFiles(zipper::ZipWriter& archiver);
  bool AddFeedbackFile(const ReportFileToSend& file, zipper::ZipWriter& archiver, uint64_t& total);
  std::string SerializeFeedbackMetadata();

  // Sending.
  bool SendArchive(const oru::string16_t& path, int32_t report_type);
  void RemoveSentFiles(uint32_t mask);

 private:
  void SetProgress(SendingStage stage, uint32_t percent) { m_progress.SetProgress(stage, percent); }
  void Finish(SendReportResult result);
  void OnUploadCompleted();
  void OnUploadFailed(oru::result_t code);
  void OnUploadProgress(uint64_t sent, uint64_t total);
  void SetUploadDone();
  // Until the upload in flight has ended, telling its progress meanwhile.
  void AwaitUpload();
  void AppendFile(uint32_t type, const oru::string16_t& path, const char16_t* name_in_archive);
  oru::string16_t Describe() const;

  bool m_has_process_dump_name = false;
  ::win32::UserToken m_caller_token;
  oru::objptr_t<IReportsSendingObserver> m_observer;
  ErrorReportsSenderSettings m_settings;
  SenderProgressModel m_progress;
  std::atomic<uint32_t> m_running{0};
  std::atomic<uint32_t> m_stop_requested{0};

  std::mutex m_events;
  std::condition_variable m_events_changed;
  bool m_upload_done = false;
  bool m_stopped = false;
  SendReportResult m_upload_error = SendReportResult::UploadFailed;
  bool m_upload_failed = false;
  bool m_progress_changed = false;
  uint64_t m_sent = 0;
  uint64_t m_total = 0;
};

}  // namespace error_reporting

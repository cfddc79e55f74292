#include "diagnostics/error_reports_sender.h"

#include <algorithm>
#include <cstdio>

#include "core/lifecycle/product_info.h"
#include "diagnostics/dump_names.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"

namespace error_reporting {

namespace {

constexpr oru::result_t kCancelledCode = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kAccessDenied = static_cast<oru::result_t>(0x80000045);

std::string Hex8(oru::result_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

std::string Utf8(const oru::string16_t& text) { return std::string(text_utils::Utf16ToUtf8(text).c_str()); }

bool KeptByTheSender(uint32_t type) noexcept {
  return type == report_file_type::ClrModule || type == report_file_type::ExtraSystemInfo ||
         type == report_file_type::DetectsDatabase || type == report_file_type::Kept;
}

}  // namespace

ErrorReportsSender::ErrorReportsSender(oru::IServiceLocator* locator, IReportsSendingObserver* observer,
                                       IProductHotfix* hotfix, const ErrorReportsSenderSettings& settings)
    : ErrorReportsUploader(locator, "ErrorReportsSender", hotfix),
      m_has_process_dump_name(HasProcessDumpName(std::span<const ReportFileToSend>(
          settings.files.data(), settings.files.size()))),
      m_observer(oru::objptr_t<IReportsSendingObserver>::share(observer)),
      m_settings(settings),
      m_progress(settings.shouldSendSystemInfo, observer) {
  oru::string16_t& folder = m_settings.dumpsFolder;
  if (!oru::filesystem::EndsWithSeparator(folder.c_str(), folder.c_str() + folder.size())) folder.push_back(u'\\');
  // The caller's own file is written only as the caller: without a caller
  // identity there is no one to write it as.
  const int32_t type = m_settings.sendType;
  if (!m_settings.reportsFileName.empty() && (type == 0 || type == 1 || type == 3)) {
    const oru::result_t rc = m_caller_token.OpenCurrentThreadToken();
    if (rc < 0) throw oru::CheckResultFailedException(kErrorReportsSenderSource, 60, kAccessDenied);
  }
  ORU_TRACE(tracer(), 700, << "Constructed with settings: " << Describe());
}

ErrorReportsSender::~ErrorReportsSender() {
  RemoveSentFiles(report_file_type::SystemInfo | report_file_type::ClrInfo);
}

oru::string16_t ErrorReportsSender::Describe() const {
  std::string text = "files to send";
  for (const ReportFileToSend& file : m_settings.files) {
    text += " [" + Utf8(file.info.path) + " of type " + std::to_string(file.info.type) + "], additional files";
    for (const oru::string16_t& extra : file.additionalFiles) text += " [" + Utf8(extra) + "]";
  }
  text += ", sendType " + std::to_string(m_settings.sendType);
  text += ", reportsFileName " + Utf8(m_settings.reportsFileName);
  text += ", srfNumber " + Utf8(m_settings.srfNumber);
  text += ", dumpsFolder " + Utf8(m_settings.dumpsFolder);
  text += ", tracesUrl " + std::string(m_settings.tracesUrl.c_str());
  text += ", betaFeedbackUploadUrl " + std::string(m_settings.betaFeedbackUploadUrl.c_str());
  text += ", problemDescription " + Utf8(m_settings.problemDescription);
  text += ", problemType " + std::string(m_settings.problemType.c_str());
  text += ", problemTitle " + Utf8(m_settings.problemTitle);
  text += std::string(", shouldSendSystemInfo ") + (m_settings.shouldSendSystemInfo ? "1" : "0");
  text += std::string(", removeCreatedArchives ") + (m_settings.removeCreatedArchives ? "1" : "0");
  text += ", traceFileChunkingSizeLimit " + std::to_string(m_settings.traceFileChunkingSizeLimit);
  text += ", traceFileChunkSize " + std::to_string(m_settings.traceFileChunkSize);
  return text_utils::Utf8ToUtf16(oru::string8_t(text.c_str()));
}

oru::string16_t ErrorReportsSender::MakeArchivePath(const oru::string16_t& base_name,
                                                    const oru::string16_t& extension) {
  return error_reporting::MakeArchivePath(platform::ProductInfo::GetInstance(), m_settings.dumpsFolder, base_name,
                                          extension);
}

void ErrorReportsSender::Finish(SendReportResult result) {
  SetProgress(SendingStage::Aborted, 100);
  if (m_observer) m_observer->OnSendingFinished(static_cast<int32_t>(result));
}

void ErrorReportsSender::Run() {
  try {
    if (m_running.exchange(1) == 1) throw oru::CheckFailedException(kErrorReportsSenderSource, 100);
    ORU_TRACE(tracer(), 700, << "Running");
    SetProgress(SendingStage::Preparing, 0);
    SaveSystemInfo();
    AddClrDebugFiles();
    AddDetectsFiles();
    std::vector<ReportArchive> archives = PackReports();
    // The archives made go with a run that fails, unless they are to stay.
    struct ArchiveGuard {
      ErrorReportsSender& sender;
      std::vector<ReportArchive>& list;
      bool armed = true;
      ~ArchiveGuard() {
        if (!armed || !sender.m_settings.removeCreatedArchives) return;
        for (const ReportArchive& a : list) error_report::DeleteFileSafely(a.path);
      }
    } guard{*this, archives};
    SetProgress(SendingStage::Sending, 0);
    for (size_t i = 0; i < m_settings.files.size(); ++i) {
      if (m_settings.files[i].info.type != report_file_type::Archive) continue;
      const oru::string16_t path = m_settings.files[i].info.path;
      SendArchive(path, 1);
    }
    for (const ReportArchive& archive : archives) {
      if (SendArchive(archive.path, archive.reportType)) RemoveSentFiles(archive.fileTypes);
    }
    RemoveSentFiles(0xFFFFFFFF);
    guard.armed = false;
    if (m_settings.removeCreatedArchives) {
      for (const ReportArchive& archive : archives) error_report::DeleteFileSafely(archive.path);
    }
    SetProgress(SendingStage::Done, 100);
    if (m_observer) m_observer->OnSendingFinished(static_cast<int32_t>(SendReportResult::Succeeded));
  } catch (const SendingReportException& e) {
    ORU_TRACE(tracer(), 700, << e.what() << ", code = " << static_cast<int32_t>(e.code()));
    Finish(e.code());
  } catch (const std::exception&) {
    oru::ManageException(tracer(), "ErrorReportsSender::Run");
    Finish(SendReportResult::Failed);
  }
  std::lock_guard lock(m_events);
  m_stopped = true;
  m_events_changed.notify_all();
}

void ErrorReportsSender::RequestStop() {
  ORU_TRACE(tracer(), 700, << "Stop reports sending");
  m_stop_requested.exchange(1);
  Cancel();
}

void ErrorReportsSender::Stop() {
  RequestStop();
  std::unique_lock lock(m_events);
  m_events_changed.wait(lock, [this] { return m_stopped; });
  // Auto-reset: a later Run sets it again.
  m_stopped = false;
}

void ErrorReportsSender::SetUploadDone() {
  std::lock_guard lock(m_events);
  m_upload_done = true;
  m_events_changed.notify_all();
}

void ErrorReportsSender::OnUploadCompleted() {
  ORU_TRACE(tracer(), 700, << "File upload completed");
  {
    std::lock_guard lock(m_events);
    m_upload_failed = false;
  }
  SetUploadDone();
}

void ErrorReportsSender::OnUploadFailed(oru::result_t code) {
  ORU_TRACE(tracer(), 500, << "File upload failed, code " << Hex8(code));
  {
    std::lock_guard lock(m_events);
    m_upload_error = code == kCancelledCode ? SendReportResult::Cancelled : SendReportResult::UploadFailed;
    m_upload_failed = true;
  }
  SetUploadDone();
}

bool ErrorReportsSender::SendArchive(const oru::string16_t& path, int32_t report_type) {
  ORU_TRACE(tracer(), 700, << "Ready to send \"" << path << "\"...");
  // Progress reports come on the client's thread; the observer is told on
  // the sending thread only, which waits for them.
  platform_util::HttpProgressCallback progress = [this](uint64_t sent, uint64_t total, uint32_t) {
    OnUploadProgress(sent, total);
  };
  platform_util::HttpCompletionCallback completion = [this](oru::result_t result, const oru::string8_t&,
                                                            const oru::string16_t&) {
    if (result < 0) {
      OnUploadFailed(result);
    } else {
      OnUploadCompleted();
    }
  };
  {
    std::lock_guard lock(m_events);
    m_upload_done = false;
    m_progress_changed = false;
  }
  switch (m_settings.sendType) {
    case 1:
      UploadLog(path, m_settings.tracesUrl, m_settings.srfNumber, completion, progress);
      break;
    case 3:
      UploadBetaFeedback(path, m_settings.betaFeedbackUploadUrl, completion, progress);
      break;
    default:
      if (!UploadDump(path, static_cast<DumpServerReportType>(report_type), completion, progress)) return false;
      break;
  }
  AwaitUpload();
  std::lock_guard lock(m_events);
  if (m_upload_failed) throw SendingReportException(m_upload_error);
  return true;
}

void ErrorReportsSender::OnUploadProgress(uint64_t sent, uint64_t total) {
  std::lock_guard lock(m_events);
  m_sent = sent;
  m_total = total;
  m_progress_changed = true;
  m_events_changed.notify_all();
}

void ErrorReportsSender::AwaitUpload() {
  std::unique_lock lock(m_events);
  for (;;) {
    m_events_changed.wait(lock, [this] { return m_upload_done || m_progress_changed; });
    // The last report comes before the completion: it is told first.
    if (m_progress_changed) {
      m_progress_changed = false;
      // A host may count past its announced total: the upload is then whole.
      const uint64_t sent = std::min(m_sent, m_total);
      const uint32_t percent = m_total == 0 ? 0 : static_cast<uint32_t>(sent * 100 / m_total);
      lock.unlock();
      SetProgress(SendingStage::Sending, percent);
      lock.lock();
      continue;
    }
    m_upload_done = false;
    return;
  }
}

void ErrorReportsSender::RemoveSentFiles(uint32_t mask) {
  for (const ReportFileToSend& file : m_settings.files) {
    if ((file.info.type & mask) == 0) continue;
    if (KeptByTheSender(file.info.type)) {
      ORU_TRACE(tracer(), 700, << "File " << file.info.path << " cannot be removed");
      continue;
    }
    const oru::result_t removed = error_report::DeleteFileSafely(file.info.path);
    ORU_TRACE(tracer(), 700, << "Removed file " << file.info.path << " with result " << Hex8(removed));
    const oru::string16_t folder = error_report::MakeCrashDataPath(m_settings.dumpsFolder, file.info.path);
    oru::string16_t extended;
    if (oru::filesystem::TryMakeExtendedLengthPath(folder, extended) >= 0) {
      const oru::result_t rc = error_report::RemoveDirectoryRecursive(extended);
      ORU_TRACE(tracer(), 700, << "Removed folder " << extended << " with result " << Hex8(rc));
    }
  }
}

}  // namespace error_reporting

// The records of error reporting that cross subsystems: report file types,
// one report file and its entry in a sending, the settings of a sending, the
// archives it makes, its stages and results, the observer a requester hands
// in, and the system-information saver (class 0xED49340A) that a sending
// asks for its system-information report.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace error_reporting {

// Bit flags: a file has one type, a mask may hold several.
namespace report_file_type {
inline constexpr uint32_t Dump = 0x1;
inline constexpr uint32_t Bsod = 0x2;
inline constexpr uint32_t Trace = 0x4;
inline constexpr uint32_t Archive = 0x8;
inline constexpr uint32_t DumpWriterLog = 0x10;
inline constexpr uint32_t TfuInstall = 0x20;
inline constexpr uint32_t TfuClean = 0x40;
inline constexpr uint32_t Etl = 0x80;
inline constexpr uint32_t Kept = 0x100;
inline constexpr uint32_t SystemInfo = 0x10000;
inline constexpr uint32_t ExtraSystemInfo = 0x20000;
inline constexpr uint32_t ClrModule = 0x40000;
inline constexpr uint32_t ClrInfo = 0x80000;
inline constexpr uint32_t CrashStatistics = 0x100000;
inline constexpr uint32_t DetectsDatabase = 0x200000;
}  // namespace report_file_type

// One report file. Records the sender adds itself keep the sizes and the
// time at 0.
struct ReportFileInfo {
  uint32_t type = report_file_type::Dump;
  oru::string16_t path;
  uint64_t size = 0;
  uint64_t estimatedPackedSize = 0;
  int32_t flag = 1;
  uint64_t lastWriteTime = 0;  // UTC file time
};

inline constexpr uint64_t kUnknownDumpTime = ~uint64_t{0};

// One entry of a sending's file list.
struct ReportFileToSend {
  ReportFileInfo info;
  uint64_t dumpTime = kUnknownDumpTime;  // creation time; all ones when unknown
  oru::string16_t nameInArchive;          // empty: the file's own name
  oru::vector_t<oru::string16_t> additionalFiles;
};

// 0 one archive (saved or sent), 1 technical support, 2 the dump server by
// report kind, 3 beta feedback.
inline constexpr int32_t kSendToDumpServerByKind = 2;

struct ErrorReportsSenderSettings {
  oru::vector_t<ReportFileToSend> files;
  int32_t sendType = kSendToDumpServerByKind;
  oru::string16_t reportsFileName;
  oru::string16_t srfNumber;
  oru::string16_t dumpsFolder;
  oru::string8_t tracesUrl;
  oru::string8_t betaFeedbackUploadUrl;
  oru::string16_t problemDescription;
  oru::string8_t problemType;
  oru::string16_t problemTitle;
  bool shouldSendSystemInfo = false;
  bool removeCreatedArchives = true;
  uint64_t traceFileChunkingSizeLimit = 0x40000000;
  uint64_t traceFileChunkSize = 0x6400000;
  uint64_t tracesTotalSizeLimit = 0x80000000;
};

// The serialisation id of the feedback record (description, type, title).
inline constexpr uint32_t kFeedbackRecordId = 0xBCCF297B;

// The feedback record of a sending, written as "metadata.json" into every
// archive; its descriptor (key names) comes from the host.
struct FeedbackMetadata {
  oru::string16_t problemDescription;
  oru::string8_t problemType;
  oru::string16_t problemTitle;
};
ORU_SER_OBJECT(FeedbackMetadata, kFeedbackRecordId);

// One archive of a sending; reportType 1 product, 2 system crash, 3 setup.
struct ReportArchive {
  oru::string16_t path;
  uint32_t fileTypes = 0;
  int32_t reportType = 0;
};

enum class SendingStage : int32_t {
  Done = 0,
  Preparing = 1,
  SystemInfo = 2,
  Packing = 3,
  Sending = 4,
  Aborted = 5,
  NotStarted = 6,
};

enum class SendReportResult : int32_t {
  Failed = 0,
  Cancelled = 1,
  PackingFailed = 3,
  UploadFailed = 4,
  Succeeded = 6,
};

class SendingReportException : public std::exception {
 public:
  explicit SendingReportException(SendReportResult code) noexcept : m_code(code) {}
  const char* what() const noexcept override { return "SendingReportException"; }
  SendReportResult code() const noexcept { return m_code; }

 private:
  SendReportResult m_code;
};

// The observer of one sending.
struct IReportsSendingObserver : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D5D87BF;

  virtual oru::result_t OnSendingFinished(int32_t result) = 0;    // slot 3
  virtual oru::result_t OnProgressChanged(uint32_t percent) = 0;  // slot 4
  virtual oru::result_t OnStageChanged(int32_t stage) = 0;        // slot 5

 protected:
  ~IReportsSendingObserver() = default;
};

inline constexpr oru::clsid_t kSystemInfoSaverClassId = 0xED49340A;

// Writes the system-information report to a file.
struct ISystemInfoSaver : oru::IObject {
  static constexpr oru::iid_t iid = 0xE776610E;

  // Blocks until the report is at `destination` (which must not exist) or
  // the run failed, timed out (0x80000221) or was stopped (0x80000051);
  // `stop` (may be empty) is asked once a second. `mode` goes to the tool.
  virtual oru::result_t SaveSystemInfoToFile(const char16_t* destination, uint32_t mode,
                                             const std::function<bool()>& stop) = 0;  // slot 3

 protected:
  ~ISystemInfoSaver() = default;
};

}  // namespace error_reporting

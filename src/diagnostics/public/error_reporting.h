// The error reporting logic (class 0xA1D03B45) as its clients see it: the
// settings a user-interface client initialises it with, the requests it
// sends, the callbacks that get report lists, the control of one sending,
// the setup error report, and the crash events it tells subscribers of.
//
// Callers may use every interface from any thread. Callbacks and crash
// sinks are called on the logic's threads, never under its locks.
#pragma once

#include <cstdint>

#include "diagnostics/public/error_reports.h"
#include "runtime/basic_string.h"
#include "runtime/event_sink_list.h"
#include "runtime/iobject.h"
#include "runtime/ser_descriptor.h"
#include "runtime/vector.h"

namespace error_reporting {

inline constexpr oru::clsid_t kErrorReportingLogicClassId = 0xA1D03B45;
inline constexpr oru::types::serid_t kErrorReportingSettingsId = 0x892324ED;
// The two nested parts of the settings record have ids of this system's own.
inline constexpr oru::types::serid_t kErrorReportingFilePrefixesId = 0x892324EE;
inline constexpr oru::types::serid_t kErrorReportingFoldersId = 0x892324EF;

struct ErrorReportingFilePrefixes {
  oru::string16_t logFilePrefix;
  oru::string16_t dumpFilePrefix;
};
ORU_SER_OBJECT(ErrorReportingFilePrefixes, kErrorReportingFilePrefixesId);

struct ErrorReportingFolders {
  oru::string16_t reportsFolder;
  oru::string16_t minidumpFolder;
  oru::string16_t systemDumpFile;
};
ORU_SER_OBJECT(ErrorReportingFolders, kErrorReportingFoldersId);

// Absent parts are filled by Init: the product type name and the product's
// dump prefix; the trace folder and the system's crash-dump settings.
struct ErrorReportingSettings {
  oru::vector_t<oru::string16_t> productModules;
  oru::types::optional_t<ErrorReportingFilePrefixes> filePrefixes;
  oru::types::optional_t<ErrorReportingFolders> reportFolders;
  uint64_t traceFileChunkingSizeLimit = 0x40000000;
  uint64_t traceFileChunkSize = 0x6400000;
  uint64_t tracesTotalSizeLimit = 0x80000000;
};
ORU_SER_OBJECT(ErrorReportingSettings, kErrorReportingSettingsId);

// What a client asks to send. Only files the logic itself lists count: any
// other entry is dropped, and type, size and times come from the disk.
struct ReportSendRequest {
  oru::vector_t<ReportFileInfo> files;
  bool shouldSendSystemInfo = false;
  oru::string16_t problemDescription;
  oru::string8_t tracesUrl;    // support: the upload address; beta feedback: the problem type
  oru::string16_t srfNumber;   // support: the request number; beta feedback: the problem title
};

// Answer kinds of IReportsCallback::OnReports.
inline constexpr uint32_t kNewReportsAnswer = 0;
inline constexpr uint32_t kAllReportsAnswer = 1;
inline constexpr uint32_t kLogsAnswer = 2;

// Made by the client; the logic holds it until it has answered.
struct IReportsCallback : oru::IObject {
  virtual oru::result_t OnReports(uint32_t answer_kind, const oru::vector_t<ReportFileInfo>& files) = 0;  // slot 3

 protected:
  ~IReportsCallback() = default;
};

// One running sending. Releasing the last reference stops it too and
// returns once its thread has ended.
struct IReportsSendingControl : oru::IObject {
  static constexpr oru::iid_t iid = 0xBB80B917;

  virtual oru::result_t Stop() = 0;  // slot 3

 protected:
  ~IReportsSendingControl() = default;
};

struct IErrorReportingInit : oru::IObject {
  static constexpr oru::iid_t iid = 0x47E66A70;

  // Null: 0x80000046, the settings held before kept.
  virtual oru::result_t Init(const ErrorReportingSettings* settings) = 0;  // slot 3

 protected:
  ~IErrorReportingInit() = default;
};

// Before Init the listing, removal and sending operations answer
// 0x80000063; a null callback answers 0x80000046.
struct IErrorReports : oru::IObject {
  static constexpr oru::iid_t iid = 0x5D1D87CE;

  // 1 when skipped (init mode, balloon silent mode); the callback is
  // answered once the Internet is available, and only when there are new
  // dumps.
  virtual oru::result_t CheckNewDumps(IReportsCallback* callback) = 0;  // slot 3
  virtual oru::result_t GetAllReports(IReportsCallback* callback) = 0;  // slot 4
  virtual oru::result_t SendReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                    IReportsSendingControl** control) = 0;  // slot 5
  virtual oru::result_t SendToTechnicalSupport(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                               IReportsSendingControl** control) = 0;  // slot 6
  // Only on a thread that impersonates its client (0x80000045 otherwise);
  // the file is written as that client.
  virtual oru::result_t SaveReports(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                    const oru::string16_t& file_name, IReportsSendingControl** control) = 0;  // slot 7
  virtual oru::result_t MarkReportsShown() = 0;   // slot 8
  virtual oru::result_t RemoveAllReports() = 0;   // slot 9

 protected:
  ~IErrorReports() = default;
};

struct IBetaFeedback : oru::IObject {
  static constexpr oru::iid_t iid = 0xA79AF860;

  virtual oru::result_t GetLogs(IReportsCallback* callback) = 0;  // slot 3
  virtual oru::result_t SendBetaFeedback(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                         IReportsSendingControl** control) = 0;  // slot 4
  // As SaveReports.
  virtual oru::result_t SaveBetaFeedback(IReportsSendingObserver* observer, const ReportSendRequest& request,
                                         const oru::string16_t& file_name, IReportsSendingControl** control) = 0;  // slot 5

 protected:
  ~IBetaFeedback() = default;
};

// The product update's failed installation or clean-up: one report per run
// of the product.
struct ISetupErrorReportSender : oru::IObject {
  static constexpr oru::iid_t iid = 0xFEDDB3CA;

  virtual oru::result_t SendSetupErrorReport(bool is_cleanup, const oru::string16_t& primary_log,
                                             const oru::string16_t& secondary_log) = 0;  // slot 3

 protected:
  ~ISetupErrorReportSender() = default;
};

struct ICrashStatistics : oru::IObject {
  static constexpr oru::iid_t iid = 0x01069729;

  virtual oru::result_t OnCrashFound(bool system_dump, const oru::string16_t& dump_path,
                                     const uint64_t& creation_time) = 0;  // slot 3

 protected:
  ~ICrashStatistics() = default;
};

// A crash the logic found: the crashed process's and module's file names
// (empty for a system crash) and the dump's creation time (UTC file time).
struct ICrashEvents : oru::IObject {
  static constexpr oru::iid_t iid = 0x9C8173CC;

  virtual void OnCrash(const oru::string16_t& first_name, const oru::string16_t& second_name, bool system_crash,
                       const uint64_t& creation_time) = 0;  // slot 3

 protected:
  ~ICrashEvents() = default;
};
using ICrashEventsSubscription = product_platform::ISinkSubscription<0x09602CA7>;

}  // namespace error_reporting

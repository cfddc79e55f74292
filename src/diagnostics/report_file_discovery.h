// How error reporting finds the report files of the product and of the
// system: the masks, folders and minimum sizes of each report file type, the
// files skipped (too small, too old, a system crash dump that does not
// involve the product), the packed-size estimate, the entry of a file in a
// sending (with a product dump's crash-data side files), the crash
// statistics beside a product dump, and the time from which files count.
//
// Threading: EnumerateReportFiles and MakeReportFileToSend run on any thread;
// the settings and the table change only in Init. The dump tester's lock
// serialises loading the dump writer; its export is called outside it.
#pragma once

#include <cstdint>
#include <mutex>

#include "common/service_context.h"
#include "diagnostics/public/error_reports.h"
#include "runtime/basic_string.h"
#include "runtime/iobject.h"
#include "runtime/vector.h"
#include "win32/system/types.h"

namespace error_reporting {

inline constexpr const char* kErrorReportingLogicSource = "zad_platform/src/bl_lib/logic/error_report/error_reporting_logic";
inline constexpr const char* kDumpTesterSource = "zad_platform/src/bl_lib/logic/error_report/dump_tester";
inline constexpr const char* kHasAnyModuleInDumpFaultStack = "HasAnyModuleInDumpFaultStack";

// The dump writer's export: whether any of the named modules is in the fault
// stack of the dump's crash; `modules` is null when `count` is 0.
using HasAnyModuleInDumpFaultStackProc = bool (*)(const char16_t* dump_path, const char16_t* const* modules,
                                                  size_t count);

// The settings discovery reads.
struct DiscoverySettings {
  oru::string16_t logFilePrefix;
  oru::string16_t dumpFilePrefix;
  oru::string16_t reportsFolder;
  oru::string16_t minidumpFolder;
  oru::string16_t systemDumpFile;
  oru::vector_t<oru::string16_t> productModules;
};

struct ReportFileTypeEntry {
  uint32_t type;
  oru::vector_t<oru::string16_t> masks;
  uint64_t minimumSize;
};
using ReportFileTypeTable = oru::vector_t<ReportFileTypeEntry>;

// The table in visiting order; `product_dump_prefix` is GetDumpPrefix's.
ReportFileTypeTable MakeReportFileTypeTable(const oru::string16_t& log_prefix, const oru::string16_t& dump_prefix,
                                            const oru::string16_t& product_dump_prefix);

// Dumps and system crash dumps size/4, event traces size/6, traces,
// dump-writer logs and setup reports size/8, the rest the size.
uint64_t EstimatePackedSize(uint32_t type, uint64_t size) noexcept;

// 1 February 2000 00:00 UTC as a file time: before any file that counts.
uint64_t FirstOfFebruary2000() noexcept;

// Reads the two file names of a crash statistics file and deletes it.
bool LoadCrashStatistics(oru::ITracer* tracer, const oru::string16_t& path, oru::string16_t& first,
                         oru::string16_t& second);

// The module "dumpwriter.dll" of the product folder, loaded once it answers.
class DumpTester {
 public:
  DumpTester(bl::ServiceContext& context, oru::ITracer* tracer) noexcept : m_context(context), m_tracer(tracer) {}
  ~DumpTester();
  DumpTester(const DumpTester&) = delete;
  DumpTester& operator=(const DumpTester&) = delete;

  // False (traced) while the module or its export cannot be had; the next
  // call tries again.
  bool HasProductModulesInFaultStack(const oru::string16_t& dump_path, const oru::vector_t<oru::string16_t>& modules);

 private:
  bl::ServiceContext& m_context;
  oru::ITracer* m_tracer;
  std::mutex m_mutex;
  ::win32::HMODULE m_module = nullptr;
  HasAnyModuleInDumpFaultStackProc m_export = nullptr;
};

class ReportFileDiscovery {
 public:
  // The tracer is the error reporting logic's; neither is owned.
  ReportFileDiscovery(bl::ServiceContext& context, oru::ITracer* tracer);

  // Takes the settings and builds the table; `product_dump_prefix` is
  // GetDumpPrefix's.
  void Init(const DiscoverySettings& settings, const oru::string16_t& product_dump_prefix);
  const DiscoverySettings& settings() const noexcept { return m_settings; }
  const ReportFileTypeTable& table() const noexcept { return m_table; }

  // The files of every table entry whose type has a bit in `types`, in table
  // order, last written at or after `since`.
  oru::vector_t<ReportFileInfo> EnumerateReportFiles(uint32_t types, uint64_t since);
  oru::vector_t<ReportFileInfo> CollectReportFiles(const ReportFileTypeEntry& entry, uint64_t since);
  ReportFileToSend MakeReportFileToSend(const ReportFileInfo& info, bool with_side_files);

  // "%InstallDate%" (seconds since 1970) as a file time less 7 days; without
  // a readable number (traced), 1 February 2000.
  uint64_t GetReportsThreshold();

 private:
  bl::ServiceContext& m_context;
  oru::ITracer* m_tracer;
  DiscoverySettings m_settings;
  ReportFileTypeTable m_table;
  DumpTester m_tester;
};

}  // namespace error_reporting

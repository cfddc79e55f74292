#include "diagnostics/report_file_discovery.h"

#include <limits>
#include <string>

#include "common/environment_variables.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"
#include "win32/system/system_time_to_file_time.h"

namespace error_reporting {

namespace {

using oru::detail::CheckLocation;
using oru::detail::HexValue32;

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr uint64_t kUnixEpochSeconds = 11644473600;  // 1601 to 1970
constexpr uint64_t kUnitsPerSecond = 10'000'000;
constexpr uint64_t kSevenDays = 6'048'000'000'000;

oru::string16_t Concat(const oru::string16_t& a, const char16_t* b) {
  oru::string16_t text(a);
  text.append(b);
  return text;
}

// The file-name part: after the last separator or a drive prefix.
oru::string16_t FileNamePart(const oru::string16_t& path) {
  const char16_t* first = path.c_str();
  return oru::string16_t(oru::filesystem::FindFileName(first, first + path.size()));
}

// An unsigned decimal number of seconds, leading blanks and a "+" allowed,
// what follows the digits ignored; false without digits or when the file time
// it gives does not fit 64 bits.
bool ParseSeconds(const oru::string16_t& text, uint64_t& seconds) noexcept {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  if (i < text.size() && text[i] == u'+') ++i;
  constexpr uint64_t kLimit = std::numeric_limits<uint64_t>::max() / kUnitsPerSecond - kUnixEpochSeconds;
  uint64_t value = 0;
  bool any = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > kLimit) return false;
    any = true;
  }
  if (!any) return false;
  seconds = value;
  return true;
}

}  // namespace

ReportFileTypeTable MakeReportFileTypeTable(const oru::string16_t& log_prefix, const oru::string16_t& dump_prefix,
                                            const oru::string16_t& product_dump_prefix) {
  ReportFileTypeTable table;
  auto add = [&table](uint32_t type, std::initializer_list<oru::string16_t> masks, uint64_t minimum) {
    ReportFileTypeEntry entry{type, {}, minimum};
    for (const oru::string16_t& mask : masks) entry.masks.push_back(mask);
    table.push_back(std::move(entry));
  };
  oru::string16_t product_dumps(product_dump_prefix);
  product_dumps.append(u"BH");
  add(report_file_type::Bsod, {oru::string16_t(u"*.dmp")}, 1024);
  add(report_file_type::CrashStatistics, {Concat(dump_prefix, u"*.stat")}, 0);
  add(report_file_type::Etl, {Concat(dump_prefix, u"*.etl")}, 1024);
  add(report_file_type::Archive, {Concat(dump_prefix, u"*.zip")}, 1024);
  add(report_file_type::DumpWriterLog, {Concat(dump_prefix, u"*dumpwriter.log")}, 0);
  add(report_file_type::Dump,
      {Concat(dump_prefix, u"*_??.??_??.??_*.dmp"), Concat(product_dumps, u"*_??.??_??.??_*.dmp")}, 1024);
  add(report_file_type::Trace,
      {Concat(log_prefix, u"*_??.??_??.??_*.log"), Concat(log_prefix, u"*_????" u"-??" u"-??T??????.log")}, 1);
  return table;
}

uint64_t EstimatePackedSize(uint32_t type, uint64_t size) noexcept {
  switch (type) {
    case report_file_type::Dump:
    case report_file_type::Bsod:
      return size / 4;
    case report_file_type::Etl:
      return size / 6;
    case report_file_type::Trace:
    case report_file_type::DumpWriterLog:
    case report_file_type::TfuInstall:
    case report_file_type::TfuClean:
      return size / 8;
    default:
      return size;
  }
}

bool LoadCrashStatistics(oru::ITracer* tracer, const oru::string16_t& path, oru::string16_t& first,
                         oru::string16_t& second) {
  const ::win32::HANDLE file = ::win32::CreateFileW(path.c_str(), ::win32::GENERIC_READ, ::win32::FILE_SHARE_READ,
                                                    nullptr, ::win32::OPEN_EXISTING, 0, nullptr);
  if (file == ::win32::INVALID_HANDLE_VALUE) {
    const ::win32::DWORD error = ::win32::GetLastError();
    ORU_TRACE(tracer, 500, << "Can't open crash statistics " << path << ", err = " << static_cast<uint32_t>(error));
    return false;
  }
  // Two lines, each up to the next line feed, read as characters; a line
  // ending in CR LF loses its CR as a text stream would drop it.
  oru::string16_t lines[2];
  size_t line = 0;
  char buffer[4096];
  ::win32::DWORD read = 0;
  while (line < 2 && ::win32::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    for (::win32::DWORD i = 0; i < read && line < 2; ++i) {
      if (buffer[i] == '\n') {
        ++line;
      } else {
        lines[line].push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[i])));
      }
    }
  }
  ::win32::CloseHandle(file);
  ::win32::DeleteFileW(path.c_str());
  for (oru::string16_t& text : lines) {
    if (!text.empty() && text[text.size() - 1] == u'\r') text.resize(text.size() - 1);
  }
  if (lines[0].empty() || lines[1].empty()) {
    ORU_TRACE(tracer, 500, << "Load crash statistics from " << path << " failed");
    return false;
  }
  first = FileNamePart(lines[0]);
  second = FileNamePart(lines[1]);
  return true;
}

DumpTester::~DumpTester() {
  if (m_module != nullptr) ::win32::FreeLibrary(m_module);
}

bool DumpTester::HasProductModulesInFaultStack(const oru::string16_t& dump_path,
                                               const oru::vector_t<oru::string16_t>& modules) {
  HasAnyModuleInDumpFaultStackProc has_any = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_export == nullptr) {
      oru::string16_t folder;
      environment::ExpandString(m_context, &folder, u"%ProductFolder%", u"");
      if (folder.empty()) {
        ORU_TRACE(m_tracer, 300,
                  << (CheckLocation{kDumpTesterSource, 31, "!modulePath.empty()", "bool"}) << "result = false");
        return false;
      }
      const oru::string16_t path = error_report::MakeDumpWriterPath(folder);
      if (m_module == nullptr) {
        m_module = ::win32::LoadLibraryW(path.c_str());
        if (m_module == nullptr) {
          const ::win32::DWORD error = ::win32::GetLastError();
          ORU_TRACE(m_tracer, 300,
                    << (CheckLocation{kDumpTesterSource, 34, "m_dumpWritedModule.Open(modulePath.c_str())", kSucceeded})
                    << "result = " << oru::detail::MakeResultFormatter(oru::windows::ResultFromWin32Error(error)));
          return false;
        }
      }
      auto found = reinterpret_cast<HasAnyModuleInDumpFaultStackProc>(
          ::win32::GetLibraryProcAddress(m_module, kHasAnyModuleInDumpFaultStack));
      if (found == nullptr) {
        const ::win32::DWORD error = ::win32::GetLastError();
        ORU_TRACE(m_tracer, 300,
                  << (CheckLocation{kDumpTesterSource, 35,
                                   "m_dumpWritedModule.GetSymbol(c_szHasAnyModuleInDumpFaultStack, "
                                   "m_hasAnyModuleInDumpFaultStack)",
                                   kSucceeded})
                  << "result = " << oru::detail::MakeResultFormatter(oru::windows::ResultFromWin32Error(error)));
        // Nothing stays after a failure: the next call loads afresh.
        ::win32::FreeLibrary(m_module);
        m_module = nullptr;
        return false;
      }
      m_export = found;
    }
    has_any = m_export;
  }
  std::vector<const char16_t*> names;
  names.reserve(modules.size());
  for (const oru::string16_t& module : modules) names.push_back(module.c_str());
  return has_any(dump_path.c_str(), names.empty() ? nullptr : names.data(), names.size());
}

ReportFileDiscovery::ReportFileDiscovery(bl::ServiceContext& context, oru::ITracer* tracer)
    : m_context(context), m_tracer(tracer), m_tester(context, tracer) {}

void ReportFileDiscovery::Init(const DiscoverySettings& settings, const oru::string16_t& product_dump_prefix) {
  m_settings = settings;
  m_table = MakeReportFileTypeTable(settings.logFilePrefix, settings.dumpFilePrefix, product_dump_prefix);
}

oru::vector_t<ReportFileInfo> ReportFileDiscovery::EnumerateReportFiles(uint32_t types, uint64_t since) {
  oru::vector_t<ReportFileInfo> files;
  for (const ReportFileTypeEntry& entry : m_table) {
    if ((entry.type & types) == 0) continue;
    for (ReportFileInfo& info : CollectReportFiles(entry, since)) files.push_back(std::move(info));
  }
  return files;
}

oru::vector_t<ReportFileInfo> ReportFileDiscovery::CollectReportFiles(const ReportFileTypeEntry& entry,
                                                                      uint64_t since) {
  const bool bsod = entry.type == report_file_type::Bsod;
  const oru::string16_t& folder = bsod ? m_settings.minidumpFolder : m_settings.reportsFolder;
  oru::vector_t<oru::string16_t> candidates = error_report::ListFolderFiles(folder, entry.masks);
  if (bsod && !m_settings.systemDumpFile.empty()) {
    uint32_t attributes = 0;
    if (oru::filesystem::GetFileAttributes(m_settings.systemDumpFile, attributes) >= 0) {
      candidates.push_back(m_settings.systemDumpFile);
    }
  }
  oru::vector_t<ReportFileInfo> found;
  for (const oru::string16_t& path : candidates) {
    uint64_t size = 0;
    const oru::result_t sized = oru::filesystem::GetFileSize(path, size);
    if (sized < 0) {
      ORU_TRACE(m_tracer, 500,
                << "Cannot get file size for " << path << " - size = " << size << " - error = " << HexValue32(sized));
      continue;
    }
    if (size < entry.minimumSize) {
      ORU_TRACE(m_tracer, 500, << "Skip " << path << " - size = " << size << " - error = " << HexValue32(sized));
      continue;
    }
    uint64_t creation = 0;
    uint64_t last_write = 0;
    uint64_t last_access = 0;
    const oru::result_t timed = error_report::GetFileTimes(path, creation, last_write, last_access);
    if (timed < 0) {
      ORU_TRACE(m_tracer, 500, << "Cannot get file time for " << path << " - error = " << HexValue32(timed));
      continue;
    }
    if (last_write < since) {
      ORU_TRACE(m_tracer, 700, << "File " << path << " is too old, skip");
      continue;
    }
    if (bsod && !m_tester.HasProductModulesInFaultStack(path, m_settings.productModules)) {
      ORU_TRACE(m_tracer, 700, << "Skip " << path << " - there are no MV modules");
      continue;
    }
    ORU_TRACE(m_tracer, 700, << "Found file " << path);
    ReportFileInfo info;
    info.type = entry.type;
    info.path = path;
    info.size = size;
    info.estimatedPackedSize = EstimatePackedSize(entry.type, size);
    info.flag = 1;
    info.lastWriteTime = last_write;
    found.push_back(std::move(info));
  }
  return found;
}

ReportFileToSend ReportFileDiscovery::MakeReportFileToSend(const ReportFileInfo& info, bool with_side_files) {
  ReportFileToSend entry;
  entry.info = info;
  uint64_t creation = 0;
  uint64_t last_write = 0;
  uint64_t last_access = 0;
  const oru::result_t timed = error_report::GetFileTimes(info.path, creation, last_write, last_access);
  if (timed >= 0) {
    entry.dumpTime = creation;
  } else {
    ORU_TRACE(m_tracer, 500, << "Cannot get file time for " << info.path << " - error = " << HexValue32(timed));
  }
  if (with_side_files && info.type == report_file_type::Dump) {
    error_report::PathList every;
    every.push_back(oru::string16_t(u"*"));
    entry.additionalFiles =
        error_report::ListFolderFiles(error_report::MakeCrashDataPath(m_settings.reportsFolder, info.path), every);
  }
  return entry;
}

uint64_t ReportFileDiscovery::GetReportsThreshold() {
  oru::string16_t install_date;
  environment::ExpandString(m_context, &install_date, u"%InstallDate%", u"");
  uint64_t seconds = 0;
  if (!install_date.empty() && ParseSeconds(install_date, seconds)) {
    return (seconds + kUnixEpochSeconds) * kUnitsPerSecond - kSevenDays;
  }
  if (install_date.empty()) {
    ORU_TRACE(m_tracer, 300,
              << (CheckLocation{kErrorReportingLogicSource, 412, "!installDate.empty()", "bool"}) << "result = false");
  } else {
    // Not a number: taken as no date at all, so the logic can still be made.
    ORU_TRACE(m_tracer, 300,
              << (CheckLocation{kErrorReportingLogicSource, 414, "ParseInstallDate(installDate, seconds)", "bool"})
              << "result = false");
  }
  return FirstOfFebruary2000();
}

uint64_t FirstOfFebruary2000() noexcept {
  ::win32::SYSTEMTIME first_of_february{};
  first_of_february.wYear = 2000;
  first_of_february.wMonth = 2;
  first_of_february.wDay = 1;
  ::win32::FILETIME time{};
  ::win32::SystemTimeToFileTime(&first_of_february, &time);
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace error_reporting

// The files a report needs that the caller did not name: system
// information, the .NET debugging files of a full user-interface dump with
// "clr.ini", and the product's detection databases.
#include <cstdio>
#include <cstring>

#include "diagnostics/error_reports_sender.h"
#include "platform_utils/environment_expansion.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/report_files.h"
#include "platform_utils/win32_utils.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/crt_files.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/files/pe_image.h"
#include "win32/processes/handles.h"
#include "win32/system/guid.h"

namespace error_reporting {

namespace {

using oru::detail::CheckLocation;
using oru::detail::MakeResultFormatter;

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr oru::result_t kBufferTooSmall = static_cast<oru::result_t>(0x80000044);
constexpr oru::result_t kPathNotFound = static_cast<oru::result_t>(0x80010103);
constexpr oru::result_t kOutOfMemory = static_cast<oru::result_t>(0x80000041);
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr size_t kMaxPath = 260;

std::string Hex8(oru::result_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code));
  return text;
}

char16_t LowerAscii(char16_t c) noexcept { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EndsWithNoCase(const oru::string16_t& text, const char16_t* suffix) {
  const size_t n = std::char_traits<char16_t>::length(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (LowerAscii(text[text.size() - n + i]) != LowerAscii(suffix[i])) return false;
  }
  return true;
}

// The packed-size estimate of a detection database file.
uint64_t DetectsEstimate(const oru::string16_t& path, uint64_t size) {
  const char16_t* first = path.c_str();
  const oru::string16_t name(oru::filesystem::FindFileName(first, first + path.size()));
  size_t dot = name.size();
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == u'.') dot = i;
  }
  const bool wal = dot + 7 == name.size() && EndsWithNoCase(name, u".db-wal");
  return wal ? size / 4 : size / 6;
}

}  // namespace

bool ContainsNoCaseAscii(const oru::string16_t& text, const char16_t* part) noexcept {
  const size_t n = std::char_traits<char16_t>::length(part);
  if (n == 0) return true;
  if (text.size() < n) return false;
  for (size_t at = 0; at + n <= text.size(); ++at) {
    size_t i = 0;
    while (i < n && LowerAscii(text[at + i]) == LowerAscii(part[i])) ++i;
    if (i == n) return true;
  }
  return false;
}

oru::result_t MakeTempReportFilePath(oru::string16_t& folder, const oru::string16_t& name, oru::string16_t& path) {
  try {
    if (folder.empty()) {
      const oru::result_t rc = oru::win32::CallWithGrowingBuffer(
          folder, [](uint32_t size, char16_t* buffer) { return ::win32::GetTempPathW(size, buffer); });
      if (rc < 0) return rc;
    }
    if (folder.size() > kMaxPath) return kBufferTooSmall;
    const ::win32::DWORD attributes = ::win32::GetFileAttributesW(folder.c_str());
    if (attributes == ::win32::INVALID_FILE_ATTRIBUTES || (attributes & ::win32::FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & ::win32::FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return kPathNotFound;
    }
    ::win32::GUID guid{};
    ::win32::CoCreateGuid(&guid);
    uint8_t bytes[16];
    std::memcpy(bytes, &guid, sizeof bytes);
    path = folder;
    if (!oru::filesystem::EndsWithSeparator(path.c_str(), path.c_str() + path.size())) path.push_back(u'\\');
    path.append(name);
    path.append(GuidBytesText(bytes));
    return path.size() > kMaxPath ? kBufferTooSmall : 0;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

void ErrorReportsSender::AppendFile(uint32_t type, const oru::string16_t& path, const char16_t* name_in_archive) {
  ReportFileToSend file;
  file.info.type = type;
  file.info.path = path;
  if (name_in_archive != nullptr) file.nameInArchive = oru::string16_t(name_in_archive);
  m_settings.files.push_back(std::move(file));
}

void ErrorReportsSender::SaveSystemInfo() {
  if (!m_settings.shouldSendSystemInfo) return;
  SetProgress(SendingStage::SystemInfo, 0);
  oru::string16_t folder;
  oru::string16_t path;
  const oru::result_t made = MakeTempReportFilePath(folder, oru::string16_t(u"sysinfo.txt"), path);
  if (made < 0) throw oru::CheckResultFailedException(kErrorReportsSenderSource, 200, made);
  const auto saver = oru::GetInterfaceChecked<ISystemInfoSaver>(locator());
  const oru::result_t rc = saver->SaveSystemInfoToFile(path.c_str(), m_settings.sendType == 2 ? 1 : 2,
                                                       [this] { return IsStopRequested(); });
  ORU_TRACE(tracer(), 700, << "SaveSystemInfoToFile finished with code " << Hex8(rc));
  if (rc == kCancelled) throw SendingReportException(SendReportResult::Cancelled);
  AppendFile(report_file_type::SystemInfo, path, u"sysinfo.txt");
  SetProgress(SendingStage::SystemInfo, 100);
  const oru::string16_t extra = Expand(u"%WexSysInfo%");
  if (!extra.empty() && ::win32::GetFileAttributesW(extra.c_str()) != ::win32::INVALID_FILE_ATTRIBUTES) {
    AppendFile(report_file_type::ExtraSystemInfo, extra, nullptr);
  }
}

bool ErrorReportsSender::HasGuiFullDump() const {
  for (const ReportFileToSend& file : m_settings.files) {
    if (ContainsNoCaseAscii(file.info.path, u".GUI") && ContainsNoCaseAscii(file.info.path, u".FULL")) return true;
  }
  return false;
}

void ErrorReportsSender::AddClrDebugFiles() {
  if (!HasGuiFullDump()) return;
  oru::string16_t folder;
  const oru::result_t rc =
      win32_utils::ExpandSystemEnvironmentStrings(oru::string16_t(kDotNetFrameworkRegistryPath), folder);
  if (rc < 0) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kErrorReportsSenderSource, 240,
                               "win32_utils::ExpandSystemEnvironmentStrings(DotNetFrameworkRegistryPath, "
                               "expNetFrameworkPath)",
                               kSucceeded})
              << "result = " << MakeResultFormatter(rc));
    return;
  }
  AddClrInfoFile(folder);
  for (const char16_t* name : {u"sos.dll", u"mscordacwks.dll"}) {
    oru::string16_t path = folder;
    path.append(name);
    AppendFile(report_file_type::ClrModule, path, nullptr);
  }
}

oru::result_t ErrorReportsSender::GetClrModuleInfo(const oru::string16_t& path, uint64_t& image_size,
                                                   uint64_t& time_stamp, uint64_t& file_version) {
  ::win32::LOADED_IMAGE image{};
  if (!::win32::MapAndLoad(text_utils::Utf16ToUtf8(path).c_str(), nullptr, &image, 1, 1)) {
    const ::win32::DWORD error = ::win32::GetLastError();
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kErrorReportsSenderSource, 270, "oru::sOk",
                               "(::MapAndLoad(oru::text::Cast<std::string>(path).c_str(), nullptr, &loadedImage, 1, "
                               "1))"})
              << "result = " << static_cast<uint32_t>(error));
    return oru::windows::ResultFromWin32Error(error);
  }
  image_size = image.SizeOfImage;
  time_stamp = image.TimeDateStamp;
  ::win32::UnMapAndLoad(&image);
  const oru::result_t rc = win32_utils::GetFileVersion(path.c_str(), &file_version);
  if (rc < 0) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kErrorReportsSenderSource, 280, "win32_utils::GetModuleVersion(path, moduleVersion)",
                               kSucceeded})
              << "result = " << MakeResultFormatter(rc));
    return rc;
  }
  return 0;
}

oru::result_t ErrorReportsSender::WriteClrInfoFile(const oru::string16_t& path, uint64_t image_size,
                                                   uint64_t time_stamp, uint64_t file_version) {
  // The name is new (a fresh GUID) in the process's own temporary folder.
  FILE* file = nullptr;
  const ::win32::errno_t error = ::win32::_wfopen_s(&file, path.c_str(), u"wt");
  if (error != 0) {
    ORU_TRACE(tracer(), 300, << "Failed to create file " << path << ", errno " << error);
    return kUnspecified;
  }
  const int printed = std::fprintf(
      file, "[clr_info]\nimageSize=%llx\ntimestamp=%llx\nversionString=%d.%d.%d.%d",
      static_cast<unsigned long long>(image_size), static_cast<unsigned long long>(time_stamp),
      static_cast<int>((file_version >> 48) & 0xFFFF), static_cast<int>((file_version >> 32) & 0xFFFF),
      static_cast<int>((file_version >> 16) & 0xFFFF), static_cast<int>(file_version & 0xFFFF));
  const bool closed = std::fclose(file) == 0;
  return printed >= 0 && closed ? 0 : kUnspecified;
}

void ErrorReportsSender::AddClrInfoFile(const oru::string16_t& framework_folder) {
  oru::string16_t module = framework_folder;
  oru::filesystem::PathAppend(module, u"clr.dll");
  uint64_t image_size = 0;
  uint64_t time_stamp = 0;
  uint64_t file_version = 0;
  const oru::result_t info = GetClrModuleInfo(module, image_size, time_stamp, file_version);
  if (info < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to get file info, path " << module << ", error " << Hex8(info));
    return;
  }
  oru::string16_t folder;
  oru::string16_t path;
  const oru::result_t made = MakeTempReportFilePath(folder, oru::string16_t(u"clr.ini"), path);
  if (made < 0) throw oru::CheckResultFailedException(kErrorReportsSenderSource, 300, made);
  const oru::result_t written = WriteClrInfoFile(path, image_size, time_stamp, file_version);
  if (written < 0) {
    ORU_TRACE(tracer(), 300, << "Failed to save clr info file, error " << Hex8(written));
    error_report::DeleteFileSafely(path);
    return;
  }
  AppendFile(report_file_type::ClrInfo, path, u"clr.ini");
}

void ErrorReportsSender::AddDetectsFiles() {
  if (!HasFileType(report_file_type::Dump)) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kErrorReportsSenderSource, 330, "HasFileType(report_file_type::Dump)", "bool"})
              << "result = false");
    return;
  }
  // Detection databases may name the user's files and addresses: they go
  // only with a sending that asks for system information.
  if (!m_settings.shouldSendSystemInfo) return;
  const oru::string16_t data = Expand(u"%Data%");
  const ::win32::DWORD attributes = data.empty() ? ::win32::INVALID_FILE_ATTRIBUTES
                                                 : ::win32::GetFileAttributesW(data.c_str());
  if (attributes == ::win32::INVALID_FILE_ATTRIBUTES) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kErrorReportsSenderSource, 340, "oru::sOk == oru::filesystem::IsExists(dataPath)",
                               "bool"})
              << "result = false");
    return;
  }
  error_report::PathList masks;
  masks.push_back(oru::string16_t(u"detects.db*"));
  const error_report::PathList files = error_report::ListFolderFiles(data, masks);
  uint64_t pack_size = 0;
  for (const oru::string16_t& path : files) {
    uint64_t size = 0;
    const oru::result_t rc = oru::filesystem::GetFileSize(path, size);
    if (rc < 0) {
      ORU_TRACE(tracer(), 300,
                << (CheckLocation{kErrorReportsSenderSource, 350,
                                 "oru::filesystem::GetFileSize(detectsFile, fileSize)", kSucceeded})
                << "result = " << MakeResultFormatter(rc) << "Cannot get file size for " << path);
      return;
    }
    ORU_TRACE(tracer(), 700, << path << " file has size " << size);
    pack_size += DetectsEstimate(path, size);
    if (pack_size > kMaximumPackedDetectsFilesSize) {
      ORU_TRACE(tracer(), 300,
                << (CheckLocation{kErrorReportsSenderSource, 360, "packSize <= MaximumPackedDetectsFilesSize", "bool"})
                << "result = false" << "Detects files sending skipped because potential pack size " << pack_size
                << " exceeds limits");
      return;
    }
  }
  for (const oru::string16_t& path : files) AppendFile(report_file_type::DetectsDatabase, path, nullptr);
}

}  // namespace error_reporting

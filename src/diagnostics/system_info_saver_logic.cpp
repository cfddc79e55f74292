#include "diagnostics/system_info_saver_logic.h"

#include <cstring>
#include <string>

#include "common/environment_variables.h"
#include "core/framework/logic_declaration.h"
#include "core/lifecycle/product_info.h"
#include "platform_utils/file_utils.h"
#include "platform_utils/path_helpers.h"
#include "platform_utils/win32_utils.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/text_utils.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/files.h"
#include "win32/files/known_folders.h"
#include "win32/files/move_file.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/system/clock.h"
#include "win32/system/guid.h"
#include "win32/system/hex_text.h"
#include "win32/system/last_error.h"

namespace error_reporting {

namespace {

using oru::detail::CheckLocation;
using oru::detail::MakeResultFormatter;

constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr oru::result_t kUnexpected = static_cast<oru::result_t>(0x80000040);
constexpr oru::result_t kCancelled = static_cast<oru::result_t>(0x80000051);
constexpr oru::result_t kTimeout = static_cast<oru::result_t>(0x80000221);
constexpr oru::result_t kUnspecified = static_cast<oru::result_t>(0x8000004B);
constexpr oru::result_t kAbandoned = static_cast<oru::result_t>(0x80010106);
constexpr ::win32::DWORD kTerminatedExitCode = 0xFFFFFFFF;

constexpr const char16_t* kModuleMasks[] = {u"*.dll", u"*.exe", u"*.qdl", u"*.qpx"};
constexpr const char16_t* kBasesMasks[] = {u"*.dll*", u"*.exe*", u"*.qdl*", u"*.qpx*"};

// Closes the process handle on every way out.
class ProcessHandle {
 public:
  explicit ProcessHandle(::win32::HANDLE handle) noexcept : m_handle(handle) {}
  ~ProcessHandle() { ::win32::CloseHandle(m_handle); }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ::win32::HANDLE get() const noexcept { return m_handle; }

 private:
  ::win32::HANDLE m_handle;
};

void AppendHex(oru::string16_t& text, uint8_t byte) {
  ::win32::text::AppendHexByte(text, byte, ::win32::text::HexCase::kUpper);
}

void AppendDecimal(std::string& text, uint64_t value) { text.append(std::to_string(value)); }

void AppendVersion(std::string& text, uint64_t version) {
  const uint32_t high = static_cast<uint32_t>(version >> 32);
  const uint32_t low = static_cast<uint32_t>(version);
  AppendDecimal(text, high >> 16);
  text.push_back('.');
  AppendDecimal(text, high & 0xFFFF);
  text.push_back('.');
  AppendDecimal(text, low >> 16);
  text.push_back('.');
  AppendDecimal(text, low & 0xFFFF);
}

bool WriteText(::win32::HANDLE file, const std::string& text) noexcept {
  ::win32::DWORD written = 0;
  return ::win32::WriteFile(file, text.data(), static_cast<::win32::DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

constinit const product_platform::LogicRegistration kSystemInfoSaverRegistration =
    product_platform::DeclareLogic<SystemInfoSaverLogic>({.clsid = kSystemInfoSaverClassId});

oru::string16_t MakeSystemInfoToolCommandLine(const oru::string16_t& tool_path, const oru::string16_t& output_base,
                                              uint32_t mode) {
  oru::string16_t command(u"\"");
  command.append(tool_path);
  command.append(u"\" YRLLAUNCH ");
  command.append(u"/filename=\"");
  command.append(output_base);
  command.append(u"\" /eula=1 /l=");
  for (char c : std::to_string(mode)) command.push_back(static_cast<char16_t>(c));
  return command;
}

SystemInfoSaverLogic::SystemInfoSaverLogic(product_platform::LogicContext* context)
    : LogicImpl(context, "SystemInfoSaverLogic") {}

oru::string16_t SystemInfoSaverLogic::Expand(const char16_t* variable) {
  oru::string16_t value;
  environment::ExpandString(*this, &value, variable, u"");
  return value;
}

oru::string16_t SystemInfoSaverLogic::MakeOutputBase() {
  oru::string16_t base;
  const oru::result_t rc = oru::win32::CallWithGrowingBuffer(
      base, [](uint32_t size, char16_t* buffer) { return ::win32::GetTempPathW(size, buffer); });
  if (rc < 0) throw oru::CheckResultFailedException(kSystemInfoSaverSource, 40, rc);
  // The name must not be guessable: a GUID that could not be drawn fails the
  // call rather than leave a predictable name.
  ::win32::GUID guid{};
  const ::win32::HRESULT made = ::win32::CoCreateGuid(&guid);
  if (made != 0) throw oru::CheckResultFailedException(kSystemInfoSaverSource, 41, static_cast<oru::result_t>(made));
  uint8_t bytes[16];
  static_assert(sizeof(guid) == sizeof(bytes));
  std::memcpy(bytes, &guid, sizeof(bytes));
  base.push_back(u'{');
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) base.push_back(u'-');
    AppendHex(base, bytes[i]);
  }
  base.append(u"}_~sysinfo");
  return base;
}

oru::result_t SystemInfoSaverLogic::SaveSystemInfoToFile(const char16_t* destination, uint32_t mode,
                                                         const std::function<bool()>& stop) {
  const oru::string16_t output_base = MakeOutputBase();
  oru::string16_t result_file(output_base);
  result_file.append(u".txt");
  // The temporary result never outlives the call.
  struct RemoveResult {
    const oru::string16_t& path;
    ~RemoveResult() { ::win32::DeleteFileW(path.c_str()); }
  } remove_result{result_file};

  oru::string16_t tool_path = Expand(u"%ProductFolder%");
  oru::filesystem::PathAppend(tool_path, platform::ProductInfo::GetInstance().record().executable_name_1.c_str());
  const oru::string16_t command_line = MakeSystemInfoToolCommandLine(tool_path, output_base, mode);

  const oru::result_t ran = RunYrlAndWaitForCompletion(tool_path, command_line, stop);
  if (ran < 0) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 60,
                               "RunYrlAndWaitForCompletion(productExePath, productArguments, needToStop)", kSucceeded})
              << "result = " << MakeResultFormatter(ran));
    return ran;
  }
  WriteProductFilesInfo(result_file);
  if (!::win32::MoveFileW(result_file.c_str(), destination)) {
    const oru::result_t rc = oru::windows::ResultFromWin32Error(::win32::GetLastError());
    if (rc < 0) {
      ORU_TRACE(tracer(), 300,
                << "Failed to rename YRL result from " << result_file << " to " << destination << " : "
                << MakeResultFormatter(rc));
      return rc;
    }
  }
  return oru::sOk;
}

oru::result_t SystemInfoSaverLogic::RunYrlAndWaitForCompletion(const oru::string16_t& tool_path,
                                                               const oru::string16_t& command_line,
                                                               const std::function<bool()>& stop) {
  ORU_TRACE(tracer(), 700, << "YRL exe path: [" << tool_path << "], arguments: [" << command_line << "]");
  oru::string16_t writable(command_line);
  ::win32::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ::win32::PROCESS_INFORMATION started{};
  if (!::win32::CreateProcessW(tool_path.c_str(), writable.begin(), nullptr, nullptr, ::win32::kFalse, 0, nullptr,
                               nullptr, &startup, &started)) {
    const ::win32::DWORD error = ::win32::GetLastError();
    const oru::result_t rc = oru::windows::ResultFromWin32Error(error);
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 80,
                               "oru::windows::CreateProcessAsCurrentUser(yrlExePath.c_str(), yrlArguments.c_str(), "
                               "process)",
                               kSucceeded})
              << "result = " << MakeResultFormatter(rc) << ", system result code: " << static_cast<uint32_t>(error));
    return rc;
  }
  ::win32::CloseHandle(started.hThread);
  const ProcessHandle process(started.hProcess);
  ORU_TRACE(tracer(), 700, << "YRL started successfully");

  const uint64_t deadline = ::win32::GetTickCount64() + kSystemInfoToolTimeoutMs;
  for (;;) {
    const ::win32::DWORD waited = ::win32::WaitForSingleObjectEx(process.get(), kSystemInfoPollMs, ::win32::kFalse);
    if (waited == ::win32::WAIT_OBJECT_0) break;
    if (waited != ::win32::WAIT_TIMEOUT) {
      const oru::result_t rc = waited == ::win32::WAIT_ABANDONED
                                   ? kAbandoned
                                   : oru::windows::ResultFromWin32Error(::win32::GetLastError());
      ORU_TRACE(tracer(), 300,
                << (CheckLocation{kSystemInfoSaverSource, 95, "waitResult", kSucceeded}) << "result = "
                << MakeResultFormatter(rc));
      return rc;
    }
    if (::win32::GetTickCount64() >= deadline) {
      ORU_TRACE(tracer(), 300, << "YRL execution timeout occured");
      ::win32::TerminateProcess(process.get(), kTerminatedExitCode);
      return kTimeout;
    }
    if (stop && stop()) {
      ORU_TRACE(tracer(), 300, << "YRL execution interrupted");
      ::win32::TerminateProcess(process.get(), kTerminatedExitCode);
      return kCancelled;
    }
  }
  ::win32::DWORD exit_code = 0;
  if (!::win32::GetExitCodeProcess(process.get(), &exit_code)) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 110, "::GetExitCodeProcess(process, &exitCode)", "bool"})
              << "result = false");
    return kUnexpected;
  }
  if (exit_code == 0) {
    ORU_TRACE(tracer(), 700, << "YRL exited normally");
    return oru::sOk;
  }
  ORU_TRACE(tracer(), 300, << "YRL exited with code " << static_cast<uint32_t>(exit_code));
  return kUnspecified;
}

void SystemInfoSaverLogic::WriteProductFilesInfo(const oru::string16_t& result_file) {
  const ::win32::HANDLE file =
      ::win32::CreateFileW(result_file.c_str(), ::win32::FILE_APPEND_DATA, ::win32::FILE_SHARE_READ, nullptr,
                           ::win32::OPEN_ALWAYS, ::win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ::win32::INVALID_HANDLE_VALUE) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 130, "fileStream.is_open()", "bool"}) << "result = false");
    return;
  }
  ::win32::SetFilePointerEx(file, 0, nullptr, ::win32::FILE_END);
  WriteText(file, "\n<ProductFilesInfo>\n");
  WriteFolderFilesInfo(file, Expand(u"%ProductFolder%"), false);
  WriteFolderFilesInfo(file, Expand(u"%Bases%"), true);
  WriteFolderFilesInfo(file, Expand(u"%Data%"), false);
  WriteText(file, "</ProductFilesInfo>\n");
  ::win32::CloseHandle(file);
}

void SystemInfoSaverLogic::WriteFolderFilesInfo(::win32::HANDLE file, const oru::string16_t& folder, bool bases) {
  uint32_t attributes = 0;
  if (folder.empty() || oru::filesystem::GetFileAttributes(folder, attributes) < 0) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 150, "oru::sOk == oru::filesystem::IsExists(folderPath)",
                               "bool"})
              << "result = false");
    return;
  }
  file_utils::PathList masks;
  for (const char16_t* mask : bases ? kBasesMasks : kModuleMasks) masks.push_back(oru::string16_t(mask));
  try {
    for (const oru::string16_t& path : file_utils::ListFolderTree(folder, masks)) WriteFileVersionLine(file, path);
  } catch (...) {
    // A folder that went away meanwhile, or a name that does not convert.
    ManageCurrentException();
  }
}

void SystemInfoSaverLogic::WriteFileVersionLine(::win32::HANDLE file, const oru::string16_t& path) {
  uint64_t file_version = 0;
  uint64_t product_version = 0;
  oru::result_t rc = win32_utils::GetFileVersion(path.c_str(), &file_version);
  const char* expression = "win32_utils::GetModuleVersion(path, fileVersion)";
  if (rc >= 0) {
    rc = win32_utils::GetProductVersion(path.c_str(), &product_version);
    expression = "win32_utils::GetProductVersion(path, productVersion)";
  }
  if (rc < 0) {
    ORU_TRACE(tracer(), 300,
              << (CheckLocation{kSystemInfoSaverSource, 170, expression, kSucceeded}) << "result = "
              << MakeResultFormatter(rc) << "File: " << path);
    return;
  }
  std::string line(text_utils::Utf16ToUtf8(path).c_str());
  line.append("\tFile Version: ");
  AppendVersion(line, file_version);
  line.append(" Product Version: ");
  AppendVersion(line, product_version);
  line.push_back('\n');
  WriteText(file, line);
}

}  // namespace error_reporting

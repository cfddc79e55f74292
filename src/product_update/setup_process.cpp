#include "product_update/setup_process.h"

#include <string>
#include <vector>

#include "core/public/self_defence_control.h"
#include "platform_utils/lenient_utf8.h"
#include "product_update/file_downloader.h"
#include "product_update/public/product_update_detail.h"
#include "runtime/belvok_root.h"
#include "runtime/exception.h"
#include "runtime/module_tracer.h"
#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "win32/files/files.h"
#include "win32/processes/handles.h"
#include "win32/processes/processes.h"
#include "win32/system/last_error.h"

namespace bl::product_update {
namespace {

constexpr const char* kSource = "zad_platform/src/product_update/setup_process";
constexpr oru::result_t kProhibited = oru::MakeResult(0x80000066);

// ERROR_INVALID_IMAGE_HASH: the file is not what its maker signed.
constexpr oru::result_t kBadImageSignature = oru::MakeResult(0x80070241);

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

oru::result_t FromWin32(win32::DWORD error) {
  return static_cast<oru::result_t>(0x80070000u | ((error != 0 ? error : 31) & 0xFFFF));
}

// The file opened for reading, sharing reading only; empty with the last
// error when it does not open.
HandleHolder OpenUnchangeable(const std::u16string& path) {
  win32::HANDLE file = win32::CreateFileW(path.c_str(), win32::GENERIC_READ, win32::FILE_SHARE_READ, nullptr,
                                          win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return nullptr;
  return MakeSharedHandle(file);
}

std::string Utf8(const std::u16string& text) { return platform_utils::LenientUtf8(text); }

void TraceFailed(oru::result_t rc, int32_t line, const char* expression) {
  oru::detail::TraceFailedSucceededCheck(ModuleTracer(), kSource, line, expression, rc);
}

}  // namespace

oru::result_t OpenCheckedSetupImage(const std::u16string& path, HandleHolder* image) {
  *image = OpenUnchangeable(path);
  oru::result_t rc = *image ? 0 : FromWin32(win32::GetLastError());
  if (rc < 0) {
    TraceFailed(rc, __LINE__, "OpenUnchangeable(exePath)");
  } else if (!FileDownloader::IsMakerModule(path)) {
    rc = kBadImageSignature;
    ORU_TRACE(ModuleTracer(), 300, << "product update\tSetup program is not signed by the maker: " << Utf8(path).c_str());
    image->reset();
  }
  return rc;
}

SetupProcess::SetupProcess(const std::u16string& path, const std::u16string& arguments,
                           const EnvironmentMap& environment, bool install)
    : m_pipe(std::make_shared<NamedPipeServer>()) {
  {
    oru::objptr_t<IPipeSecurityAttributes> attributes = CreatePipeSecurityAttributes(bv_oru::GetHostServiceLocator());
    m_pipe->Create(u"", attributes->Get());
  }
  EnvironmentMap variables = environment;
  variables[u"MV_SETUP_CH"] = m_pipe->Name();

  const std::u16string suffix = install ? u"" : u"/c";
  const std::u16string args = arguments.empty() ? suffix : arguments + u" " + suffix;
  const std::u16string command_line = u"\"" + path + u"\" " + args;
  ORU_TRACE(ModuleTracer(), 700,
            << "product update\tCreate process, path: " << Utf8(path).c_str() << ", args: " << Utf8(command_line).c_str());

  uint32_t process_id = 0;
  HandleHolder thread;
  HandleHolder image;
  oru::result_t rc = OpenCheckedSetupImage(path, &image);
  if (rc < 0) {
    // Refused before anything was started.
  } else if (rc = detail::CreateProcessW(path, command_line, variables, &process_id, &m_process, &thread); rc < 0) {
    TraceFailed(rc, __LINE__, "detail::CreateProcessW( exePath, args, processId, m_process, threadHandle, envVars, 0 )");
  } else {
    m_process_id = process_id;
    oru::objptr_t<ISelfDefenceControl> selfdefenceControl;
    oru::IServiceLocator* locator = bv_oru::GetHostServiceLocator();
    if (locator != nullptr &&
        locator->GetInterface(ISelfDefenceControl::iid, 0, reinterpret_cast<void**>(selfdefenceControl.put())) == 0 &&
        selfdefenceControl && selfdefenceControl->IsAvailable() == 0) {
      const uint32_t pids[] = {process_id};
      rc = selfdefenceControl->SetProcessesProtection(pids, 1, true);
      if (rc < 0) {
        TraceFailed(rc, __LINE__,
                    "selfdefenceControl->SetProcessesProtection(vector_t<process_id_t>(1, "
                    "static_cast<process_id_t>(processId)), true)");
      } else {
        rc = selfdefenceControl->RegisterInvisibleProcess(process_id);
        if (rc < 0) TraceFailed(rc, __LINE__, "selfdefenceControl->RegisterInvisibleProcess(processId)");
      }
    }
    if (rc >= 0 && win32::ResumeThread(*thread) == 0xFFFFFFFF) {
      rc = static_cast<oru::result_t>(0x80070000u | (win32::GetLastError() & 0xFFFF));
      TraceFailed(rc, __LINE__, "detail::ResumeThread(threadHandle)");
    }
    // A child that cannot run protected must not be left waiting behind its
    // gate: it is ended before the failure is reported.
    if (rc < 0) win32::TerminateProcess(*m_process, 1);
  }
  thread.reset();
  if (rc < 0) {
    m_pipe->Close();
    throw oru::CheckResultFailedException(kSource, __LINE__, rc);
  }
  ORU_TRACE(ModuleTracer(), 700, << "product update\tProcess with id " << process_id << " started.");
}

SetupProcess::~SetupProcess() {
  m_process.reset();
  m_pipe.reset();
}

uint32_t SetupProcess::GetProcessId() {
  std::lock_guard lock(m_lock);
  return m_process_id;
}

std::shared_ptr<NamedPipeServer> SetupProcess::GetPipe() {
  std::shared_ptr<NamedPipeServer> pipe;
  {
    std::lock_guard lock(m_lock);
    if (m_process && win32::WaitForSingleObjectEx(*m_process, 0, win32::kFalse) != win32::WAIT_TIMEOUT) {
      m_process.reset();
      m_process_id = 0;
    }
    if (!m_process) throw oru::RuntimeError(kSource, __LINE__, oru::string16_t(u"product update\tNo process running"));
    if (!m_pipe) throw oru::RuntimeError(kSource, __LINE__, oru::string16_t(u"product update\tNo pipe available"));
    pipe = m_pipe;
  }
  // One caller waits for the client; the others wait for it to finish.
  std::lock_guard connection(m_connection_lock);
  if (!m_connected) {
    CheckClient(*pipe);
    m_connected = true;
  }
  return pipe;
}

void SetupProcess::CheckClient(NamedPipeServer& pipe) {
  ORU_TRACE(ModuleTracer(), 700, << "product update\tWait connection");
  pipe.Connect();
  const uint32_t client = pipe.GetClientProcessId();
  ORU_TRACE(ModuleTracer(), 700, << "product update\tClient connected with id: " << client);
  uint32_t own;
  {
    std::lock_guard lock(m_lock);
    own = m_process_id;
  }
  if (client == own) return;
  ORU_TRACE(ModuleTracer(), 300, << "product update\tIncorrect client process id " << client);
  // A foreign client would hold the one instance and lock the setup out:
  // it is dropped, so the next GetPipe can take the real one.
  pipe.Disconnect();
  throw oru::ResultCodeException(kSource, __LINE__, kProhibited);
}

void SetupProcess::ClosePipe() {
  std::shared_ptr<NamedPipeServer> pipe;
  {
    std::lock_guard lock(m_lock);
    pipe = m_pipe;
  }
  if (pipe) pipe->Close();
}

}  // namespace bl::product_update

#include "core/components/test_facade_loader.h"

#include <ios>

#include "core/components/test_environment_checker.h"
#include "platform_utils/path_helpers.h"
#include "runtime/belvok_root.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/prefix_tracer.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"
#include "runtime/win32_result.h"
#include "win32/files/file_version.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace platform::bl {

namespace {

oru::objptr_t<oru::ITracer> MakeLoaderTracer(oru::IServiceLocator* locator) {
  oru::objptr_t<oru::ITracer> host;
  const oru::result_t rc = locator != nullptr ? oru::GetInterface<oru::ITracer>(locator, host.put()) : oru::eUnexpected;
  if (oru::Failed(rc) || !host) {
    throw oru::CheckResultFailedException(kTestFacadeLoaderSource, 27, oru::Failed(rc) ? rc : oru::eUnexpected);
  }
  oru::objptr_t<oru::ITracer> prefixed;
  prefixed.attach(oru::detail::CreatePrefixTracer(host.get(), "bl\tTestFacadeLoader"));
  return prefixed;
}

#ifdef ZTR_TEST_FACADE
// An address inside this module, to find the module by.
void ModuleAnchor() {}

void WriteVersion(oru::detail::TraceStream& s, const win32::WORD parts[4]) {
  s << static_cast<uint32_t>(parts[0]) << "." << static_cast<uint32_t>(parts[1]) << "."
    << static_cast<uint32_t>(parts[2]) << "." << static_cast<uint32_t>(parts[3]);
}
#endif

}  // namespace

TestFacadeLoader::TestFacadeLoader(oru::IServiceLocator* locator)
    : m_facade_name(kTestFacadeFileName),
      m_reference_name(kTestFacadeReferenceFileName),
      m_tracer(MakeLoaderTracer(locator)) {}

TestFacadeLoader::~TestFacadeLoader() { Unload(); }

#ifdef ZTR_TEST_FACADE

oru::result_t TestFacadeLoader::Load(product_platform::LogicContext* context) {
  if (!bl_lib::IsAutotestEnvironment()) return oru::eNotSupported;

  win32::HMODULE self = nullptr;
  if (!win32::GetModuleHandleExFromAddressW(
          win32::GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | win32::GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<const void*>(&ModuleAnchor), &self)) {
    return oru::windows::ResultFromLastError();
  }
  oru::string16_t folder;
  const oru::result_t folder_rc = oru::win32::GetModuleFolder(self, folder);
  if (oru::Failed(folder_rc)) return folder_rc;
  oru::string16_t facade_path = folder;
  oru::filesystem::PathAppend(facade_path, m_facade_name.c_str());
  oru::string16_t reference_path = folder;
  oru::filesystem::PathAppend(reference_path, m_reference_name.c_str());

  win32::WORD facade_version[4] = {};
  win32::WORD reference_version[4] = {};
  if (win32::GetFileVersionFromSection(facade_path.c_str(), facade_version) &&
      win32::GetFileVersionFromSection(reference_path.c_str(), reference_version) &&
      win32::PackFileVersion(facade_version) != win32::PackFileVersion(reference_version)) {
    oru::detail::Trace(m_tracer.get(), 300, [&](oru::detail::TraceStream& s) {
      s << m_facade_name << " version (";
      WriteVersion(s, facade_version);
      s << ") doesn't match bl.dll version";
    });
    return kTestFacadeVersionMismatch;
  }

  win32::HMODULE module = win32::LoadLibraryW(facade_path.c_str());
  if (module == nullptr) {
    const oru::result_t rc = oru::windows::ResultFromWin32Error(win32::GetLastError());
    oru::TraceIfFailed(m_tracer.get(), rc,
                       oru::detail::CheckLocation{kTestFacadeLoaderSource, 64,
                                                  "m_testFacadeModule.Open(testFacadeLibPath.c_str())",
                                                  "ORU_SUCCEEDED(_result)"});
    return rc;
  }
  m_module = module;
  ORU_TRACE(m_tracer.get(), 700,
            << "loaded at 0x" << std::hex << static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_module)));
  const auto initialize =
      reinterpret_cast<TestFacadeInitialize>(win32::GetLibraryProcAddress(m_module, "Initialize"));
  if (initialize == nullptr) {
    throw oru::CheckResultFailedException::FromWindowsError(kTestFacadeLoaderSource, 70, win32::GetLastError());
  }
  initialize(context, bv_oru::GetBelvokRoot());
  return oru::sOk;
}

void TestFacadeLoader::Unload() noexcept {
  if (m_module == nullptr) return;
  ORU_TRACE(m_tracer.get(), 700, << "Unloading " << m_facade_name);
  try {
    const auto uninitialize =
        reinterpret_cast<TestFacadeUninitialize>(win32::GetLibraryProcAddress(m_module, "Uninitialize"));
    if (uninitialize == nullptr) {
      throw oru::CheckResultFailedException::FromWindowsError(kTestFacadeLoaderSource, 86, win32::GetLastError());
    }
    uninitialize();
  } catch (...) {
    oru::ManageException(m_tracer.get(), nullptr);
  }
  m_module = nullptr;
}

#else  // no facade in this build

oru::result_t TestFacadeLoader::Load(product_platform::LogicContext*) { return oru::eNotSupported; }

void TestFacadeLoader::Unload() noexcept { m_module = nullptr; }

#endif

}  // namespace platform::bl

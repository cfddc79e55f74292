#include "platform_utils/remote_services.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "platform_utils/trusted_library.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/interface_helpers.h"
#include "runtime/module_tracer.h"
#include "runtime/trace_stream.h"
#include "win32/processes/library_loader.h"
#include "win32/system/guid_text.h"
#include "win32/system/hex_text.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/remote_services.cpp";
constexpr const char* kSucceeded = "ORU_SUCCEEDED(_result)";
constexpr const char* kTaskManagerName = "TaskManager";
constexpr int32_t kAnySession = -1;

oru::string16_t JoinedPath(const oru::string16_t& folder, const char16_t* file) {
  oru::string16_t path = folder;
  if (!path.empty() && path[path.size() - 1] != u'\\' && path[path.size() - 1] != u'/') path.append(u"\\");
  path.append(file);
  return path;
}

win32::HMODULE LoadOrThrow(const oru::string16_t& path, uint32_t line) {
  const win32::HMODULE module = LoadTrustedLibrary(path.c_str());
  if (module == nullptr) throw oru::CheckResultFailedException::FromWindowsError(kSource, line, win32::GetLastError());
  return module;
}

template <class F>
F ResolveOrThrow(win32::HMODULE module, const char* name, uint32_t line) {
  const win32::FARPROC proc = win32::GetLibraryProcAddress(module, name);
  if (proc == nullptr) throw oru::CheckResultFailedException::FromWindowsError(kSource, line, win32::GetLastError());
  return reinterpret_cast<F>(proc);
}

oru::ITracer* ModuleTracer() { return oru::detail::GetModuleTracerHolder().get(); }

// Traces a failed step of the tracer alignment; true when it succeeded.
bool Succeeded(oru::result_t rc, int32_t line, const char* expression) {
  if (rc >= 0) return true;
  oru::TraceIfFailed(ModuleTracer(), rc, oru::detail::CheckLocation{kSource, line, expression, kSucceeded});
  return false;
}

}  // namespace

std::array<uint8_t, 16> ParseProductGuid(const char* text) {
  const std::runtime_error invalid("Invalid GUID.");
  if (text == nullptr) throw invalid;
  uint8_t read[16];
  if (!::win32::text::ParseGuidText(std::string_view(text), read)) throw invalid;
  std::array<uint8_t, 16> bytes{};
  std::copy(std::begin(read), std::end(read), bytes.begin());
  return bytes;
}

RemoteServices::RemoteServices(oru::IServiceLocator* product_locator, const oru::string16_t& folder,
                               const void* authorization_data, const char* product_guid_text) {
  try {
    const std::array<uint8_t, 16> guid =
        ParseProductGuid(product_guid_text != nullptr ? product_guid_text : kDefaultProductGuidText);
    m_loaderLibrary = LoadOrThrow(JoinedPath(folder, u"remote_oru_belvok_loader.dll"), 40);
    const auto get_loader = ResolveOrThrow<GetRemoteOruLoaderFunc>(m_loaderLibrary, "GetRemoteOruLoader", 42);
    oru::CheckResult(get_loader(&folder, guid.data(), m_loader.put()), kSource, 44);
    if (m_loader.get() == nullptr) throw oru::CheckResultFailedException(kSource, 44, static_cast<oru::result_t>(0x80000046));
    SyncTracer(product_locator, GetLoaderServiceLocator().get());

    m_remoteLibrary = LoadOrThrow(JoinedPath(folder, u"bvremote.dll"), 50);
    const auto set_authorization =
        ResolveOrThrow<SetAuthorizationDataFunc>(m_remoteLibrary, "BVSetAuthorizationData", 52);
    set_authorization(authorization_data);

    oru::objptr_t<IRemoteConnectionSource> source;
    if (m_loader->QueryInterface(IRemoteConnectionSource::iid, source.put_void()) >= 0 && source.get() != nullptr) {
      oru::CheckResult(source->GetConnectionByPublishedObjectName(kTaskManagerName, m_taskManager.put()), kSource,
                       60);
    } else {
      m_getConnectionByPublishedObjectName = ResolveOrThrow<GetConnectionByPublishedObjectNameFunc>(
          m_remoteLibrary, "BVGetConnectionByPublishedObjectName", 64);
    }
  } catch (...) {
    Release();
    throw;
  }
}

RemoteServices::~RemoteServices() { Release(); }

void RemoteServices::Release() noexcept {
  // The objects came from the libraries: they go before their code does.
  m_taskManager.reset();
  m_loader.reset();
  m_getConnectionByPublishedObjectName = nullptr;
  if (m_remoteLibrary != nullptr) win32::FreeLibrary(m_remoteLibrary);
  if (m_loaderLibrary != nullptr) win32::FreeLibrary(m_loaderLibrary);
  m_remoteLibrary = nullptr;
  m_loaderLibrary = nullptr;
}

oru::objptr_t<oru::IServiceLocator> RemoteServices::GetLoaderServiceLocator() const {
  oru::objptr_t<oru::IServiceLocator> locator;
  oru::CheckResult(m_loader->GetServiceLocator(locator.put()), kSource, 80);
  return locator;
}

bool RemoteServices::RefreshConnection() noexcept {
  if (m_getConnectionByPublishedObjectName != nullptr && m_taskManager.get() == nullptr) {
    m_getConnectionByPublishedObjectName(kAnySession, kTaskManagerName, m_taskManager.put());
  }
  if (m_taskManager.get() == nullptr) return false;
  const oru::result_t rc = m_taskManager->Refresh();
  if (rc < 0) {
    ORU_TRACE(ModuleTracer(), 300, << "Refresh connection failed, rc = " << oru::detail::HexValue32(rc));
    return false;
  }
  return true;
}

void RemoteServices::SyncTracer(oru::IServiceLocator* product_locator, oru::IServiceLocator* loader_locator) noexcept {
  if (product_locator == nullptr) return;
  oru::objptr_t<oru::ITracer> target_tracer;
  if (!Succeeded(oru::GetInterface(loader_locator, target_tracer.put()), 101,
                 "oru::GetInterface(loaderSl, targetTracer.Ref())")) {
    return;
  }
  oru::objptr_t<ITracerConfigurator> target_configurator;
  if (target_tracer->QueryInterface(ITracerConfigurator::iid, target_configurator.put_void()) < 0 ||
      target_configurator.get() == nullptr) {
    ORU_TRACE(ModuleTracer(), 600, << "Remote service does not support tracer configuration");
    return;
  }
  oru::objptr_t<oru::ITracer> product_tracer;
  if (!Succeeded(oru::GetInterface(product_locator, product_tracer.put()), 110,
                 "oru::GetInterface(productSl, productTracer.Ref())")) {
    return;
  }
  oru::objptr_t<ITracerConfigurator> product_configurator;
  if (!Succeeded(product_tracer->QueryInterface(ITracerConfigurator::iid, product_configurator.put_void()), 112,
                 "oru::QueryInterface(productTracer, productTracerConfigurator.Ref())")) {
    return;
  }
  uint32_t level = 0;
  if (!Succeeded(product_configurator->GetTraceLevel(&level), 115,
                 "productTracerConfigurator->GetTraceLevel(productTracerLevel)")) {
    return;
  }
  oru::objptr_t<oru::IObject> channel;
  if (!Succeeded(product_configurator->GetTracerChannel(channel.put()), 117,
                 "productTracerConfigurator->GetTracerChannel(productTracerChannel.Ref())")) {
    return;
  }
  if (!Succeeded(target_configurator->SetTracerChannel(channel.get()), 119,
                 "targetTracerConfigurator->SetTracerChannel(productTracerChannel)")) {
    return;
  }
  Succeeded(target_configurator->SetTraceLevel(level), 121, "targetTracerConfigurator->SetTraceLevel(productTracerLevel)");
}

}  // namespace platform_utils

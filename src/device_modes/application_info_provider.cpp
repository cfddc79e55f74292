#include "device_modes/application_info_provider.h"

#include <cstdio>
#include <string>

#include "runtime/exception.h"
#include "runtime/result.h"
#include "runtime/trace_stream.h"

namespace product_platform {

namespace {

constexpr const char* kFromProcess = "product_platform::ApplicationInfoProvider::GetApplicationInfoFromProcess";
constexpr const char* kFromApplication =
    "product_platform::ApplicationInfoProvider::GetApplicationInfoFromApplicaton";
constexpr const char* kFromModule = "product_platform::ApplicationInfoProvider::GetApplicationInfoFromModuleInfo";
constexpr int32_t kApplicationLine = 40;
constexpr int32_t kIdLine = 52;
constexpr int32_t kModuleLine = 56;
constexpr int32_t kPathLine = 72;
constexpr int32_t kVersionLine = 88;

void Check(oru::result_t rc, int32_t line) {
  if (oru::Failed(rc)) throw oru::CheckResultFailedException(kApplicationInfoProviderSource, line, rc);
}

std::string Hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

oru::string16_t FileNameOf(const oru::string16_t& path) {
  const std::u16string_view text(path.c_str(), path.size());
  const size_t at = text.find_last_of(u"\\/:");
  return oru::string16_t(at == std::u16string_view::npos ? text : text.substr(at + 1));
}

ApplicationInfoProvider::ApplicationInfoProvider(oru::IServiceLocator* locator)
    : m_locator(oru::objptr_t<oru::IServiceLocator>::share(locator)) {
  void* raw = nullptr;
  if (locator != nullptr && oru::Succeeded(locator->GetInterface(oru::ITracer::iid, 0, &raw))) {
    m_tracer.attach(static_cast<oru::ITracer*>(raw));
  }
  ORU_TRACE(m_tracer.get(), 700, << "product_platform::ApplicationInfoProvider::ApplicationInfoProvider");
}

ApplicationInfo ApplicationInfoProvider::GetApplicationInfoFromProcess(app_ctrl::IProcess& process) const {
  ORU_TRACE(m_tracer.get(), 700, << kFromProcess);
  app_ctrl::IApplication* raw = nullptr;
  Check(process.GetApplication(&raw), kApplicationLine);
  const oru::objptr_t<app_ctrl::IApplication> application(raw);
  if (!application) Check(oru::eUnexpected, kApplicationLine);
  return GetApplicationInfoFromApplicaton(*application);
}

ApplicationInfo ApplicationInfoProvider::GetApplicationInfoFromApplicaton(app_ctrl::IApplication& application) const {
  ApplicationInfo info;
  Check(application.GetId(&info.applicationId), kIdLine);
  ORU_TRACE(m_tracer.get(), 700, << kFromApplication << " appId: " << Hex64(info.applicationId));
  app_ctrl::IModuleInfo* raw = nullptr;
  Check(application.GetExecutableModule(&raw), kModuleLine);
  const oru::objptr_t<app_ctrl::IModuleInfo> module(raw);
  if (!module) Check(oru::eUnexpected, kModuleLine);
  GetApplicationInfoFromModuleInfo(*module, info);
  ORU_TRACE(m_tracer.get(), 700, << "Got application info for applicationId: " << Hex64(info.applicationId)
                                 << " , path: [" << info.path << "], description: [" << info.description
                                 << "], name: [" << info.name << "]");
  return info;
}

void ApplicationInfoProvider::GetApplicationInfoFromModuleInfo(app_ctrl::IModuleInfo& module,
                                                               ApplicationInfo& info) const {
  ORU_TRACE(m_tracer.get(), 700, << kFromModule);
  Check(module.GetPath(&info.path), kPathLine);
  app_ctrl::ModuleVersionInfo version;
  const oru::result_t rc = module.GetVersion(&version);
  if (rc == oru::eNotFound || rc == oru::eFileNotFound) {
    ORU_TRACE(m_tracer.get(), 700, << kFromModule << " GetVersion returen oru::eNotFound or oru::eFileNotFound");
    version = app_ctrl::ModuleVersionInfo();
  } else if (rc == oru::eAccessDenied) {
    ORU_TRACE(m_tracer.get(), 500,
              << "GetVersion returned accessDenied, trying to fill appInfo fields without ModuleVersionInfo");
    version = app_ctrl::ModuleVersionInfo();
  } else {
    Check(rc, kVersionLine);
  }
  const oru::string16_t file = info.path.empty() ? oru::string16_t() : FileNameOf(info.path);
  const oru::string16_t& v1 = version.texts[0];
  const oru::string16_t& v4 = version.texts[3];
  info.description = !v4.empty() ? v4 : file;
  info.name = !v4.empty() ? v4 : !v1.empty() ? v1 : file;
  ORU_TRACE(m_tracer.get(), 700, << kFromModule << " applicationName: " << info.name
                                 << ", description: " << info.description);
}

}  // namespace product_platform

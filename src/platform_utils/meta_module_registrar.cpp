#include "platform_utils/meta_module_registrar.h"

#include <string>

#include "platform_utils/trusted_library.h"
#include "runtime/exception.h"
#include "runtime/objptr.h"
#include "runtime/wide_string_formatter.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace platform_utils {
namespace {

constexpr const char* kSource = "zad_platform/src/common/platform_utils/oru_meta_module_registrar.cpp";

[[noreturn]] void ThrowWindowsError(uint32_t line, const char16_t* text, const char16_t* path) {
  oru::CheckResultFailedException e = oru::CheckResultFailedException::FromWindowsError(kSource, line, win32::GetLastError());
  oru::string16_t message = e.message();
  message.append(u". ");
  message.append(text);
  message.append(path);
  e.SetMessageFromRange(message.c_str(), static_cast<uint32_t>(message.size()));
  throw e;
}

void CheckStep(oru::result_t rc, uint32_t line, const char16_t* text, oru::clsid_t clsid) {
  if (rc >= 0) return;
  oru::string16_t message(text);
  oru::detail::WideStringFormatter f(message);
  f << clsid;
  throw oru::CheckResultFailedException(kSource, line, rc, static_cast<oru::string16_t&&>(message));
}

void RegisterOne(GetObjectFactoryFunc get_factory, oru::IServiceLocator* locator, oru::clsid_t clsid,
                 oru::iid_t object_iid, oru::iid_t registry_iid) {
  oru::objptr_t<oru::IObjectFactory> factory;
  CheckStep(get_factory(locator, clsid, factory.put()), 30, u"getObjectFactoryFunc fail. classId: ", clsid);
  oru::objptr_t<oru::IObject> object;
  CheckStep(factory->CreateInstance(locator, object_iid, object.put_void()), 33, u"Creating Registry fail. classId: ",
            clsid);
  oru::objptr_t<IGlobalRegistry> registry;
  CheckStep(locator->GetInterface(registry_iid, 0, registry.put_void()), 36,
            u"Getting IGlobalRegistry fail. classId: ", clsid);
  CheckStep(registry->Register(object.get()), 38, u"Register fail. classId: ", clsid);
}

}  // namespace

OruMetaModule::OruMetaModule(oru::IServiceLocator* locator, const char16_t* path,
                             const std::vector<oru::clsid_t>& first_ids, const std::vector<oru::clsid_t>& second_ids) {
  m_module = LoadTrustedLibrary(path);
  if (m_module == nullptr) ThrowWindowsError(50, u"Module open failed. Filename: ", path != nullptr ? path : u"");
  try {
    const auto get_factory =
        reinterpret_cast<GetObjectFactoryFunc>(win32::GetLibraryProcAddress(m_module, "oruGetObjectFactory"));
    if (get_factory == nullptr) {
      ThrowWindowsError(55, u"Module GetSymbol ORU_GET_OBJECT_FACTORY_FUNC_NAME failed. Filename: ", path);
    }
    for (const oru::clsid_t clsid : first_ids) {
      RegisterOne(get_factory, locator, clsid, kStructureRegistryObjectIid, kStructureGlobalRegistryIid);
    }
    for (const oru::clsid_t clsid : second_ids) {
      RegisterOne(get_factory, locator, clsid, kClassRegistryObjectIid, kClassGlobalRegistryIid);
    }
  } catch (...) {
    win32::FreeLibrary(m_module);
    throw;
  }
}

OruMetaModule::~OruMetaModule() { win32::FreeLibrary(m_module); }

void OruMetaModuleRegistrar::AddModule(oru::IServiceLocator* locator, const char16_t* path,
                                       const std::vector<oru::clsid_t>& first_ids,
                                       const std::vector<oru::clsid_t>& second_ids) {
  m_modules.push_back(std::make_shared<OruMetaModule>(locator, path, first_ids, second_ids));
}

}  // namespace platform_utils

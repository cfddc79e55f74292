#include "runtime/module_loader.h"

#include "runtime/objptr.h"
#include "runtime/result.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace oru {

namespace {
using GetObjectFactoryFn = result_t (*)(IServiceLocator* locator, uint32_t class_id, IObjectFactory** factory);
constexpr const char* kGetObjectFactoryExport = "oruGetObjectFactory";
}  // namespace

result_t ModuleLoader::CallGetObjectFactory(::win32::HMODULE module, IServiceLocator* locator, iid_t iid,
                                            clsid_t class_id, void** out) noexcept {
  const auto get_object_factory =
      reinterpret_cast<GetObjectFactoryFn>(::win32::GetLibraryProcAddress(module, kGetObjectFactoryExport));
  if (get_object_factory == nullptr) {
    const ::win32::DWORD error = ::win32::GetLastError();
    return error == 0 ? eNotFound : windows::ResultFromWin32Error(error);
  }
  objptr_t<IObjectFactory> factory;
  if (const result_t rc = get_object_factory(locator, class_id, factory.put()); Failed(rc)) return rc;
  if (!factory) return eUnexpected;
  return factory->CreateInstance(locator, iid, out);
}

}  // namespace oru

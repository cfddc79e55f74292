#include "edition/base_product_info_library.h"

#include "platform_utils/trusted_library.h"
#include "runtime/boundary.h"
#include "runtime/exception.h"
#include "runtime/win32_result.h"
#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace edition {
namespace {

constexpr const char16_t* kLibraryFile = u"product_info.so";
constexpr const char* kExport = "CreateSetupProductInfo3";
constexpr uint32_t kBufferSize = 256;

[[noreturn]] void FailedWithLastError(uint32_t line) {
  const win32::DWORD error = win32::GetLastError();
  throw oru::CheckResultFailedException(kBaseProductInfoLibrarySource, line,
                                        oru::windows::ResultFromWin32Error(error != 0 ? error : 5));
}

}  // namespace

oru::string16_t BaseProductInfoLibrary::LibraryPath(const oru::string16_t& install_location) {
  oru::string16_t path = install_location;
  if (!path.empty() && path.view().back() != u'\\' && path.view().back() != u'/') path.push_back(u'\\');
  path += kLibraryFile;
  return path;
}

std::shared_ptr<BaseProductInfoLibrary> BaseProductInfoLibrary::Load(const oru::string16_t& install_location) {
  const oru::string16_t path = LibraryPath(install_location);
  std::shared_ptr<BaseProductInfoLibrary> library(new BaseProductInfoLibrary());
  library->m_module = platform_utils::LoadTrustedLibrary(path.c_str());
  if (library->m_module == nullptr) FailedWithLastError(40);
  const auto create =
      reinterpret_cast<CreateSetupProductInfoFunction>(win32::GetLibraryProcAddress(library->m_module, kExport));
  if (create == nullptr) FailedWithLastError(43);
  const int32_t created = create(&library->m_info);
  if (created != 0 || library->m_info == nullptr) {
    throw oru::CheckResultFailedException(kBaseProductInfoLibrarySource, 46,
                                          created < 0 ? created : oru::eUnexpected);
  }
  return library;
}

BaseProductInfoLibrary::~BaseProductInfoLibrary() {
  if (m_info != nullptr) m_info->Release();
  if (m_module != nullptr) win32::FreeLibrary(m_module);
}

oru::string16_t BaseProductInfoLibrary::GetValue(BaseProductValue id) const {
  oru::Check(m_info != nullptr, kBaseProductInfoLibrarySource, 58);
  char16_t buffer[kBufferSize] = {};
  oru::Check(m_info->GetValue(static_cast<uint32_t>(id), buffer, kBufferSize) == 0, kBaseProductInfoLibrarySource,
             60);
  buffer[kBufferSize - 1] = 0;
  return oru::string16_t(buffer);
}

oru::string16_t BaseProductInfoLibrary::ExpandVariable(const char16_t* name) const {
  oru::Check(m_info != nullptr, kBaseProductInfoLibrarySource, 66);
  char16_t buffer[kBufferSize] = {};
  if (m_info->ExpandVariable(name, buffer, kBufferSize) != 0) return oru::string16_t();
  buffer[kBufferSize - 1] = 0;
  return oru::string16_t(buffer);
}

}  // namespace edition

#include "runtime/windows_library.h"

#include "win32/processes/library_loader.h"
#include "win32/system/last_error.h"

namespace oru::windows {

uint32_t LoadLibrary(const string16_t& path, ::win32::HMODULE* module) noexcept {
  *module = ::win32::LoadLibraryW(path.c_str());
  if (*module != nullptr) return 0;
  return ::win32::GetLastError();
}

}  // namespace oru::windows

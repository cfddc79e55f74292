#include "runtime/windows_library.h"

#include "win32/last_error.h"
#include "win32/library_loader.h"

namespace oru::windows {

uint32_t LoadLibrary(const string16_t& path, ::win32::HMODULE* module) noexcept {
  *module = ::win32::LoadLibraryW(path.c_str());
  if (*module != nullptr) return 0;
  return ::win32::GetLastError();
}

}  // namespace oru::windows

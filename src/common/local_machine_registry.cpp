#include "common/local_machine_registry.h"

#include <cstring>

#include "runtime/result.h"
#include "runtime/win32_result.h"

namespace win32 {
namespace {

constexpr DWORD kNotEnoughMemory = 8;
constexpr DWORD kErrorMoreData = 234;
constexpr DWORD kErrorDatatypeMismatch = 1629;
// Characters read at the first attempt.
constexpr uint32_t kFirstReadChars = 64;

}  // namespace

void RegistryKeyHolder::Close() noexcept {
  if (m_key == nullptr) return;
  RegCloseKey(m_key);
  m_key = nullptr;
}

oru::result_t OpenLocalMachineKey(RegistryKeyHolder& holder, const char16_t* sub_key, REGSAM access) noexcept {
  if (holder.m_key != nullptr) return oru::eAlreadyDone;
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub_key, 0, access, &key);
  if (status != 0) return oru::windows::ResultFromWin32Error(static_cast<uint32_t>(status));
  holder.m_key = key;
  return oru::sOk;
}

void QueryRegistryString(DWORD* error, const RegistryKeyHolder& key, const char16_t* name,
                         oru::string16_t* out) noexcept {
  out->clear();
  try {
    char16_t local[kFirstReadChars];
    // The output's own buffer when it is large enough, so a short value needs
    // no second copy.
    const bool into_output = out->capacity() >= kFirstReadChars;
    BYTE* buffer = into_output ? reinterpret_cast<BYTE*>(out->data()) : reinterpret_cast<BYTE*>(local);
    DWORD size = kFirstReadChars * sizeof(char16_t);
    DWORD type = REG_NONE;
    DWORD status = static_cast<DWORD>(RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size));
    bool in_output = into_output;
    DWORD offered = kFirstReadChars * sizeof(char16_t);
    while (status == kErrorMoreData) {
      // A store that asks for no more than it was given would never end the loop.
      if (size <= offered) break;
      // Room for what Windows reported (rounded up to whole characters).
      out->resize_no_fill((size + 1) / sizeof(char16_t));
      buffer = reinterpret_cast<BYTE*>(out->data());
      size = out->size() * static_cast<DWORD>(sizeof(char16_t));
      offered = size;
      status = static_cast<DWORD>(RegQueryValueExW(key.get(), name, nullptr, &type, buffer, &size));
      in_output = true;
    }
    if (status == 0 && type != REG_SZ) status = kErrorDatatypeMismatch;
    if (status != 0) {
      out->clear();
      *error = status;
      return;
    }
    uint32_t chars = size / sizeof(char16_t);
    const char16_t* text = in_output ? out->data() : local;
    if (chars != 0 && text[chars - 1] == u'\0') --chars;
    if (in_output) {
      out->resize_no_fill(chars);
    } else {
      out->assign(local, chars);
    }
    *error = 0;
  } catch (...) {
    out->clear();
    *error = kNotEnoughMemory;
  }
}

}  // namespace win32

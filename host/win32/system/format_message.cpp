#include "win32/system/format_message.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "win32/security/acl.h"
#include "win32/system/call_faults.h"
#include "win32/system/last_error.h"

namespace win32 {
namespace {

struct SystemText {
  DWORD id;
  const char16_t* text;
};

// Sorted by id.
constexpr SystemText kTexts[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {111, u"The file name is too long.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {234, u"More data is available.\r\n"},
    {259, u"No more data is available.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {995, u"The I/O operation has been aborted because of either a thread exit or an application request.\r\n"},
    {1008, u"An attempt was made to reference a token that does not exist.\r\n"},
    {1150, u"The specified program requires a newer version of Windows.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1300, u"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1313, u"A specified privilege does not exist.\r\n"},
    {1332, u"No mapping between account names and security IDs was done.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {1722, u"The RPC server is unavailable.\r\n"},
};

struct Overrides {
  std::mutex mutex;
  std::map<DWORD, std::u16string> texts;
};

Overrides& TestTexts() {
  static Overrides* overrides = new Overrides;  // calls may run while statics are destroyed
  return *overrides;
}

// The text of `id`, else false.
bool FindText(DWORD id, std::u16string* text) {
  {
    Overrides& overrides = TestTexts();
    std::lock_guard lock(overrides.mutex);
    const auto it = overrides.texts.find(id);
    if (it != overrides.texts.end()) {
      *text = it->second;
      return true;
    }
  }
  // An HRESULT wrapping a Win32 error reads as the error.
  if ((id & 0xFFFF0000) == 0x80070000) id &= 0xFFFF;
  const auto it =
      std::lower_bound(std::begin(kTexts), std::end(kTexts), id, [](const SystemText& t, DWORD k) { return t.id < k; });
  if (it == std::end(kTexts) || it->id != id) return false;
  *text = it->text;
  return true;
}

constexpr DWORD kInsufficientBuffer = 122;

DWORD Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language_id, char16_t* buffer, DWORD size,
                     void*) noexcept {
  if (FailOnDemand("FormatMessageW")) return 0;
  constexpr DWORD kKnownFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kKnownFlags) != 0 || source != nullptr ||
      buffer == nullptr) {
    return Fail(kErrorInvalidParameter);
  }
  if (language_id != 0 && language_id != kLanguageEnglishUs) return Fail(kErrorLanguageNotFound);
  std::u16string text;
  try {
    if (!FindText(message_id, &text)) return Fail(kErrorMessageNotFound);
  } catch (...) {
    return Fail(kErrorNotEnoughMemory);
  }
  const DWORD length = static_cast<DWORD>(text.size());
  if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
    const size_t units = std::max<size_t>(length + 1, size);
    auto* block = static_cast<char16_t*>(LocalAlloc(LMEM_ZEROINIT, units * sizeof(char16_t)));
    if (block == nullptr) return Fail(kErrorNotEnoughMemory);
    std::memcpy(block, text.data(), length * sizeof(char16_t));
    *reinterpret_cast<char16_t**>(buffer) = block;
    return length;
  }
  if (size < length + 1) return Fail(kInsufficientBuffer);
  std::memcpy(buffer, text.data(), length * sizeof(char16_t));
  buffer[length] = u'\0';
  return length;
}

ScopedSystemMessage::ScopedSystemMessage(DWORD message_id, std::u16string text) : m_id(message_id) {
  Overrides& overrides = TestTexts();
  std::lock_guard lock(overrides.mutex);
  overrides.texts[message_id] = std::move(text);
}

ScopedSystemMessage::~ScopedSystemMessage() {
  Overrides& overrides = TestTexts();
  std::lock_guard lock(overrides.mutex);
  overrides.texts.erase(m_id);
}

}  // namespace win32

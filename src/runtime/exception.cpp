#include "runtime/exception.h"

#include <algorithm>
#include <iterator>

#include "runtime/format_spec.h"
#include "runtime/result.h"
#include "runtime/result_describe.h"
#include "runtime/text_conversion.h"
#include "runtime/wide_string_formatter.h"
#include "runtime/win32_result.h"
#include "win32/security/acl.h"
#include "win32/system/format_message.h"

namespace oru {

Exception::Exception(const char* file, uint32_t line, string16_t message) noexcept
    : m_file(file), m_line(line), m_message(static_cast<string16_t&&>(message)) {}

Exception::Exception(const Exception& other)
    : std::exception(other),
      m_file(other.m_file),
      m_line(other.m_line),
      m_reserved(other.m_reserved),
      m_message(other.m_message),
      m_nested(other.m_nested != nullptr ? other.m_nested->Clone() : nullptr) {}

Exception& Exception::operator=(const Exception& other) {
  if (this == &other) return *this;
  Exception* nested = other.m_nested != nullptr ? other.m_nested->Clone() : nullptr;
  delete m_nested;
  m_nested = nested;
  m_file = other.m_file;
  m_line = other.m_line;
  m_reserved = other.m_reserved;
  m_message = other.m_message;
  return *this;
}

Exception::~Exception() { delete m_nested; }

string16_t Exception::GetMessageText() const { return m_message; }

void Exception::SetNested(const Exception& inner) {
  Exception* copy = inner.Clone();
  delete m_nested;
  m_nested = copy;
}

Exception& Exception::SetMessageFromRange(const char16_t* text, uint32_t length) {
  string16_t message;
  if (text != nullptr) message.assign(text, length);
  m_message = static_cast<string16_t&&>(message);
  return *this;
}

string16_t ResultCodeException::GetMessageText() const {
  string16_t text = m_message;
  if (!text.empty()) text.append(u": ", 2);
  detail::WideStringFormatter f(text);
  f << "0x" << detail::HexFormat(static_cast<uint32_t>(m_result)) << u" (";
  text.append(text::ResultTextToUtf16(m_result));
  text.push_back(u')');
  return text;
}

CheckResultFailedException CheckResultFailedException::FromWindowsError(const char* file, uint32_t line,
                                                                         uint32_t error) {
  CheckResultFailedException e(file, line, windows::ResultFromWin32Error(error));
  detail::WideStringFormatter f(e.m_message);
  f << "system result code: " << error;
  return e;
}

string16_t GetInterfaceException::GetMessageText() const {
  string16_t text = ResultCodeException::GetMessageText();
  detail::WideStringFormatter f(text);
  f << ": iid:" << detail::HexFormat(m_iid);
  return text;
}

namespace detail {

string16_t GetExceptionDisplayText(const Exception& e) {
  string16_t text;
  WideStringFormatter f(text);
  for (const Exception* link = &e; link != nullptr; link = link->nested()) {
    if (link != &e) text.push_back(u';');
    text.append(text::Cast<string16_t>(link->what()));
    text.append(u" - ", 3);
    text.append(link->GetMessageText());
    text.append(u". At ", 5);
    text.append(text::Cast<string16_t>(link->file()));
    f << u"(" << link->line() << u")";
  }
  return text;
}

}  // namespace detail
}  // namespace oru

namespace app_core::helpers {

template <class Derived, class Base>
oru::string16_t ExceptionBase<Derived, Base>::GetMessageText() const {
  oru::string16_t text(u"\"", 1);
  text.append(this->m_message);
  text.append(u"\" ", 2);
  text.append(Subject());
  text.append(u": ", 2);
  oru::detail::WideStringFormatter f(text);
  oru::detail::DescribeResult(f, this->m_result);
  return text;
}

NamedObjectError::NamedObjectError(const char16_t* message, const char16_t* name, oru::result_t result,
                                   const char* file, uint32_t line)
    : ExceptionBase(file, line, result, oru::string16_t(message)), m_name(name) {}

oru::string16_t NamedObjectError::Subject() const {
  oru::string16_t s(u"'", 1);
  s.append(m_name);
  s.push_back(u'\'');
  return s;
}

TaskError::TaskError(const char16_t* message, const char16_t* task, oru::result_t result, const char* file,
                     uint32_t line)
    : ExceptionBase(file, line, result, oru::string16_t(message)), m_task(task) {}

oru::string16_t TaskError::Subject() const {
  oru::string16_t s(u"{task '");
  s.append(m_task);
  s.append(u"'}", 2);
  return s;
}

SerializableObjectError::SerializableObjectError(const char16_t* message, uint32_t serid, oru::result_t result,
                                                 const char* file, uint32_t line)
    : ExceptionBase(file, line, result, oru::string16_t(message)), m_serid(serid) {}

oru::string16_t SerializableObjectError::Subject() const {
  oru::string16_t s;
  oru::detail::WideStringFormatter f(s);
  f << "{serid:0x" << oru::detail::HexFormat(m_serid) << "}";
  return s;
}

template class ExceptionBase<NamedObjectError, oru::ResultCodeException>;
template class ExceptionBase<TaskError, oru::ResultCodeException>;
template class ExceptionBase<SerializableObjectError, oru::ResultCodeException>;

}  // namespace app_core::helpers

namespace windows_helpers {
namespace {

struct StatusEntry {
  uint32_t error;
  uint32_t result;
};

// Sorted by error.
constexpr StatusEntry kStatuses[] = {
    {0x00000102, 0x80000221}, {0x0000045B, 0x8000006A}, {0x000005DF, 0xA0160001}, {0x80000005, 0x80000044},
    {0x8000000A, 0x80000063}, {0x80310000, 0x8000004F}, {0x80310068, 0x8000005C}, {0x80310080, 0x8000005C},
    {0x803100B5, 0x80000001}, {0xC0000008, 0x80010101}, {0xC000000D, 0x80000046}, {0xC0000017, 0x80000041},
    {0xC0000022, 0x80000045}, {0xC0000023, 0x80000044}, {0xC0000043, 0x80010104}, {0xC0000055, 0x80010104},
    {0xC000007F, 0x80000062}, {0xC00000A6, 0x80010110}, {0xC00000BB, 0x80000042}, {0xC00002D1, 0x80010113},
    {0xC000090B, 0x80000046}, {0xC0150002, 0x80010108},
};

constexpr bool StatusesAscending() {
  for (size_t i = 1; i < std::size(kStatuses); ++i) {
    if (kStatuses[i - 1].error >= kStatuses[i].error) return false;
  }
  return true;
}
static_assert(StatusesAscending());

constexpr win32::DWORD kSystemMessageFlags =
    win32::FORMAT_MESSAGE_ALLOCATE_BUFFER | win32::FORMAT_MESSAGE_IGNORE_INSERTS | win32::FORMAT_MESSAGE_FROM_SYSTEM;

// The system's English text of the error without its trailing stops and line
// ends; empty when the system has none.
oru::string16_t SystemDescription(uint32_t error) {
  char16_t* buffer = nullptr;
  const win32::DWORD length = win32::FormatMessageW(kSystemMessageFlags, nullptr, error, win32::kLanguageEnglishUs,
                                             reinterpret_cast<char16_t*>(&buffer), 0, nullptr);
  oru::string16_t text;
  if (length != 0 && buffer != nullptr) {
    size_t end = length;
    while (end > 0 && (buffer[end - 1] == u'\r' || buffer[end - 1] == u'\n' || buffer[end - 1] == u'.')) --end;
    try {
      text.append(buffer, static_cast<uint32_t>(end));
    } catch (...) {
      win32::LocalFree(buffer);
      throw;
    }
  }
  if (buffer != nullptr) win32::LocalFree(buffer);
  return text;
}

oru::string16_t SystemErrorMessage(uint32_t error, const char* expression) {
  oru::string16_t text;
  oru::detail::WideStringFormatter f(text);
  f << "System error: 0x" << oru::detail::HexFormat(error) << ". ";
  // The description is already 16-bit text: there is nothing to convert.
  text.append(SystemDescription(error));
  text.append(u". Expression: '");
  text.append(oru::text::Cast<oru::string16_t>(expression != nullptr ? expression : ""));
  text.push_back(u'\'');
  return text;
}

}  // namespace

oru::result_t ResultFromSystemError(uint32_t error) noexcept {
  if (error == 0) return 0;
  const auto it = std::lower_bound(std::begin(kStatuses), std::end(kStatuses), error,
                                   [](const StatusEntry& e, uint32_t k) { return e.error < k; });
  if (it != std::end(kStatuses) && it->error == error) return oru::MakeResult(it->result);
  return oru::windows::ResultFromWin32Error(error);
}

WindowsErrorException::WindowsErrorException(uint32_t error, const char* expression)
    : ExceptionBase(nullptr, 0, ResultFromSystemError(error), SystemErrorMessage(error, expression)),
      m_error(error) {}

WindowsErrorException::WindowsErrorException(const char* file, uint32_t line, uint32_t error, const char* expression)
    : ExceptionBase(file, line, ResultFromSystemError(error), SystemErrorMessage(error, expression)), m_error(error) {}

}  // namespace windows_helpers

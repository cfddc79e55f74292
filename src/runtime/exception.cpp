#include "runtime/exception.h"

#include "runtime/format_spec.h"
#include "runtime/result.h"
#include "runtime/result_describe.h"
#include "runtime/text_conversion.h"
#include "runtime/wide_string_formatter.h"
#include "runtime/win32_result.h"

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

WindowsErrorException::WindowsErrorException(const char* file, uint32_t line, uint32_t error,
                                             oru::string16_t message)
    : ExceptionBase(file, line, oru::windows::ResultFromWin32Error(error), static_cast<oru::string16_t&&>(message)),
      m_error(error) {}

}  // namespace windows_helpers

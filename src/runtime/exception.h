// The framework's exceptions. Inside the module failures travel as these;
// at every boundary ManageException (boundary.h) turns them into a result
// code and one trace line. Each class names itself in what(), builds its
// message text on demand, and can rethrow or clone itself as its most derived
// class, so a nested exception survives copies of the one that wraps it.
#pragma once

#include <cstdint>
#include <exception>

#include "runtime/basic_string.h"
#include "runtime/iobject.h"

namespace oru {

class Exception : public std::exception {
 public:
  Exception() noexcept = default;
  Exception(const char* file, uint32_t line, string16_t message = string16_t()) noexcept;
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  // The message text: the message as given, or the class's own format.
  virtual string16_t GetMessageText() const;
  [[noreturn]] virtual void Rethrow() const = 0;
  // A heap copy as the most derived class; the caller owns it.
  virtual Exception* Clone() const = 0;

  const char* file() const noexcept { return m_file; }
  uint32_t line() const noexcept { return m_line; }
  const string16_t& message() const noexcept { return m_message; }
  const Exception* nested() const noexcept { return m_nested; }
  // Wraps a copy of `inner`.
  void SetNested(const Exception& inner);
  // Replaces the message by a copy of the range (a null text is empty);
  // std::bad_alloc, message unchanged, when memory runs out.
  Exception& SetMessageFromRange(const char16_t* text, uint32_t length);

 protected:
  const char* m_file = nullptr;  // static text of the throw site, not owned
  uint32_t m_line = 0;
  uint32_t m_reserved = 0;
  string16_t m_message;
  Exception* m_nested = nullptr;  // owned
};

// Supplies rethrow, clone and fluent setters for Derived.
template <class Derived, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;

  [[noreturn]] void Rethrow() const override { throw static_cast<const Derived&>(*this); }
  Exception* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }

  Derived& SetFile(const char* file) noexcept {
    this->m_file = file;
    return static_cast<Derived&>(*this);
  }
  Derived& SetLine(uint32_t line) noexcept {
    this->m_line = line;
    return static_cast<Derived&>(*this);
  }
};

class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  ResultCodeException(const char* file, uint32_t line, result_t result, string16_t message = string16_t()) noexcept
      : ExceptionBase(file, line, static_cast<string16_t&&>(message)), m_result(result) {}

  const char* what() const noexcept override { return "ResultCodeException"; }
  // message, ": " when there is one, then the code and its text.
  string16_t GetMessageText() const override;

  result_t result() const noexcept { return m_result; }
  void SetResult(result_t result) noexcept { m_result = result; }

 protected:
  result_t m_result = 0;
};

class CheckFailedException : public ExceptionBase<CheckFailedException, Exception> {
 public:
  CheckFailedException(const char* file, uint32_t line, string16_t message = string16_t()) noexcept
      : ExceptionBase(file, line, static_cast<string16_t&&>(message)) {}
  const char* what() const noexcept override { return "CheckFailedException"; }
};

class CheckResultFailedException : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  CheckResultFailedException(const char* file, uint32_t line, result_t result) noexcept
      : ExceptionBase(file, line, result) {}
  CheckResultFailedException(const char* file, uint32_t line, result_t result, string16_t message) noexcept
      : ExceptionBase(file, line, result, static_cast<string16_t&&>(message)) {}
  // The check of a failed Windows call: the error converted to a result code,
  // with the message "system result code: " and the error number.
  static CheckResultFailedException FromWindowsError(const char* file, uint32_t line, uint32_t error);
  const char* what() const noexcept override { return "CheckResultFailedException"; }
};

class GetInterfaceException : public ExceptionBase<GetInterfaceException, ResultCodeException> {
 public:
  GetInterfaceException(iid_t iid, const char* file, uint32_t line, result_t result) noexcept
      : ExceptionBase(file, line, result), m_iid(iid) {}
  const char* what() const noexcept override { return "GetInterfaceException"; }
  // The result-code text, then ": iid:" and the id as eight hex digits.
  string16_t GetMessageText() const override;
  iid_t iid() const noexcept { return m_iid; }

 private:
  iid_t m_iid;
};

class SystemException : public ExceptionBase<SystemException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "SystemException"; }
};

// Throws SystemException with the four values.
[[noreturn]] inline void ThrowSystemException(const char* file, uint32_t line, result_t result, string16_t message) {
  throw SystemException(file, line, result, static_cast<string16_t&&>(message));
}

class InvalidArgumentException : public ExceptionBase<InvalidArgumentException, ResultCodeException> {
 public:
  InvalidArgumentException(const char* file, uint32_t line, string16_t message = string16_t()) noexcept
      : ExceptionBase(file, line, static_cast<result_t>(0x80000046), static_cast<string16_t&&>(message)) {}
  const char* what() const noexcept override { return "InvalidArgumentException"; }
};

class InvalidResultException : public ExceptionBase<InvalidResultException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "InvalidResultException"; }
};

class CreateInstanceException : public ExceptionBase<CreateInstanceException, ResultCodeException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "CreateInstanceException"; }
};

class RuntimeError : public ExceptionBase<RuntimeError, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "RuntimeError"; }
};

class BadQueryInterfaceException : public ExceptionBase<BadQueryInterfaceException, Exception> {
 public:
  BadQueryInterfaceException(const char* file, uint32_t line, iid_t value) noexcept
      : ExceptionBase(file, line), m_value(value) {}
  const char* what() const noexcept override { return "BadQueryInterfaceException"; }
  iid_t value() const noexcept { return m_value; }

 private:
  iid_t m_value;
};

namespace datetime {
class TimeSystemError : public ExceptionBase<TimeSystemError, SystemException> {
 public:
  using ExceptionBase::ExceptionBase;
  const char* what() const noexcept override { return "TimeSystemError"; }
};
}  // namespace datetime

namespace detail {
// Class name, " - ", message text, ". At ", file, "(", line, ")"; for a
// chain, each exception's text in turn, separated by ";".
string16_t GetExceptionDisplayText(const Exception& e);
}  // namespace detail

}  // namespace oru

namespace app_core::helpers {

// Errors about a named thing: "\"message\" <subject>: <result description>".
template <class Derived, class Base>
class ExceptionBase : public oru::ExceptionBase<Derived, Base> {
 public:
  using oru::ExceptionBase<Derived, Base>::ExceptionBase;
  oru::string16_t GetMessageText() const override;

 protected:
  virtual oru::string16_t Subject() const = 0;
};

class NamedObjectError : public ExceptionBase<NamedObjectError, oru::ResultCodeException> {
 public:
  NamedObjectError(const char16_t* message, const char16_t* name, oru::result_t result,
                   const char* file = "", uint32_t line = 0);
  const char* what() const noexcept override { return "NamedObjectError"; }
  const oru::string16_t& name() const noexcept { return m_name; }

 protected:
  oru::string16_t Subject() const override;

 private:
  oru::string16_t m_name;
};

class TaskError : public ExceptionBase<TaskError, oru::ResultCodeException> {
 public:
  TaskError(const char16_t* message, const char16_t* task, oru::result_t result, const char* file = "",
            uint32_t line = 0);
  const char* what() const noexcept override { return "TaskError"; }
  const oru::string16_t& task() const noexcept { return m_task; }

 protected:
  oru::string16_t Subject() const override;

 private:
  oru::string16_t m_task;
};

class SerializableObjectError : public ExceptionBase<SerializableObjectError, oru::ResultCodeException> {
 public:
  SerializableObjectError(const char16_t* message, uint32_t serid, oru::result_t result, const char* file = "",
                          uint32_t line = 0);
  const char* what() const noexcept override { return "SerializableObjectError"; }
  uint32_t serid() const noexcept { return m_serid; }

 protected:
  oru::string16_t Subject() const override;

 private:
  uint32_t m_serid;
};

}  // namespace app_core::helpers

namespace windows_helpers {

// The framework's result code for a Windows error, NTSTATUS or HRESULT as a
// failed call reported it: a fixed table of statuses, then
// oru::windows::ResultFromWin32Error.
oru::result_t ResultFromSystemError(uint32_t error) noexcept;

// A failed Windows call: the error as the call reported it, its result code
// (ResultFromSystemError) and the message "System error: 0x<8 lower-case
// hex digits>. <the system's description, trailing stops and line ends
// removed>. Expression: '<the failed call>'". A throw site sets file and
// line:
//
//   throw WindowsErrorException(status, "BCryptDestroyKey(key)").SetSourceFile(kSource).SetSourceLine(__LINE__);
//
// Building the message may throw std::bad_alloc.
class WindowsErrorException : public oru::ExceptionBase<WindowsErrorException, oru::ResultCodeException> {
 public:
  WindowsErrorException(uint32_t error, const char* expression);
  WindowsErrorException(const char* file, uint32_t line, uint32_t error, const char* expression = "");
  const char* what() const noexcept override { return "ResultCodeException"; }

  WindowsErrorException& SetSourceFile(const char* file) noexcept { return SetFile(file); }
  WindowsErrorException& SetSourceLine(uint32_t line) noexcept { return SetLine(line); }
  uint32_t error() const noexcept { return m_error; }

 private:
  uint32_t m_error;
};

}  // namespace windows_helpers

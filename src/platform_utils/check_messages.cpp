/*
 * Builds result-check exceptions with a message of their own. Small derived classes exist only to
 * reach the base's `m_message` while constructing, and the functions return them by value as the
 * base type.
 */
#include "platform_utils/check_messages.h"

#include "runtime/wide_string_formatter.h"

namespace platform_utils::detail {
namespace {

// Reaches the message of the exception it is sliced into.
class WithMessage : public oru::CheckResultFailedException {
 public:
  WithMessage(const char* file, uint32_t line, oru::result_t result, const char16_t* prefix, uint32_t error)
      : CheckResultFailedException(file, line, result) {
    m_message.append(prefix);
    oru::detail::WideStringFormatter f(m_message);
    // The formatter writes into `m_message` itself, so the prefix has to be appended first.
    f.WriteUnsigned(error);
  }
};

class WithText : public oru::CheckResultFailedException {
 public:
  WithText(const char* file, uint32_t line, oru::result_t result, const char16_t* message)
      : CheckResultFailedException(file, line, result) {
    m_message.append(message);
  }
};

}  // namespace

oru::CheckResultFailedException CheckResultFailedWithText(const char* file, uint32_t line, oru::result_t result,
                                                          const char16_t* message) {
  // The return copies just the base part. The text survives because it lives there; a member added
  // to the derived class would be lost.
  return WithText(file, line, result, message);
}

oru::CheckResultFailedException CheckResultFailedWithMessage(const char* file, uint32_t line, oru::result_t result,
                                                             const char16_t* prefix, uint32_t error) {
  return WithMessage(file, line, result, prefix, error);
}

}  // namespace platform_utils::detail

#include "platform_utils/raise_text_notification.h"

#include "win32/processes/raise_exception.h"

namespace diagnostics_text {

void RaiseTextNotification(const char* text) noexcept {
  const win32::ULONG_PTR argument = reinterpret_cast<win32::ULONG_PTR>(text);
  win32::RaiseException(kTextNotificationCode, 0, text != nullptr ? 1 : 0, text != nullptr ? &argument : nullptr);
}

}  // namespace diagnostics_text

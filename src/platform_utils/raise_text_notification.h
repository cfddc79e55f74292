// Hands a text to an attached debugger or monitor through a continuable
// software exception; the program goes on in every case.
#pragma once

#include <cstdint>

namespace diagnostics_text {

inline constexpr uint32_t kTextNotificationCode = 0x42849FC0;

// One argument, the text's address, when a text is given; none otherwise.
void RaiseTextNotification(const char* text) noexcept;

}  // namespace diagnostics_text

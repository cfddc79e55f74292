// Rules of the task-manager facade that remote clients reach the older
// framework's task manager through: how the task manager's answers become
// result codes, and which requests run at lowered thread priority.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/iobject.h"
#include "runtime/service_locator.h"
#include "runtime/trace_stream.h"

namespace ui_bridge {

// 0x80000240..0x80000243 and codes of the older framework's own facility
// (bits 16..30 equal 2) become 0x8000004B; the rest as the older
// framework's codes map.
oru::result_t MapTmResult(oru::result_t code) noexcept;

// "Updater" (exact) while the product's "FastUpdate" value, an unsigned
// decimal, is 0 (absent counts as 1): its requests run below normal
// priority.
bool IsSlowUpdaterProfile(std::string_view profile_name);

// The secure desktop's and the security controller's questions for a
// user-interface client: 0 approved, 0x80000066 refused. Approved only on
// the asked component's success with a yes; where the product offers no such
// component (0x80000001), only while the settings password protection is
// off; any other failure refuses.
inline constexpr int32_t kExitApprovalReason = 15;     // the user asks the product to exit
inline constexpr int32_t kSettingsApprovalReason = 2;  // a change of the settings
oru::result_t ApproveExit(oru::ITracer* tracer, oru::IServiceLocator* locator);
oru::result_t ApproveChangeSettings(oru::ITracer* tracer, oru::IServiceLocator* locator,
                                    std::string_view profile_name);

}  // namespace ui_bridge
